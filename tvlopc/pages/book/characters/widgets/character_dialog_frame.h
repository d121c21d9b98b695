#pragma once
// The look shared by every character and foreshadow dialog: a rounded card with a title bar
// and close control, the content inside a fixed inset and a right-aligned row of text buttons;
// its button, its section heading and the heading's pair of attribute-structure actions.
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"

#include <QMargins>
#include <QString>
#include <functional>
#include <optional>

class OverlayEntry;
class QLayout;
class QPainter;
class QVariantAnimation;

struct CharacterDialogGeometry {
    int width = 0;
    int maxHeight = 0;
    std::optional<int> height; // with a fixed height; else the content decides, up to maxHeight
};

class CharacterDialogFrame : public DialogCard {
public:
    struct Options {
        QString tag; // the close control dismisses this overlay
        QString title;
        QWidget* content = nullptr;
        // Right-aligned; a null entry stands for the free space (what comes before it sits at
        // the far left).
        QList<QWidget*> actions;
        int width = 350;
        std::optional<int> height;
        int maxHeight = 680;
        QMargins contentInset{30, 25, 30, 10};
    };

    explicit CharacterDialogFrame(Options options, QWidget* parent = nullptr);

    // Width within the window less 48 (never below 320); height within the requested maximum,
    // the screen's dialog limit and the window height less 48 (never below 320).
    static CharacterDialogGeometry geometryFor(QSize window, double screenLimit, int width,
                                               std::optional<int> height, int maxHeight);
    // The window the dialogs size against: the overlay host, else the recorded window.
    static QSize windowSize();

    // Opens a character dialog: centred, over a black mask at 25 % that does not close it.
    static OverlayEntry* showDialog(const QString& tag, std::function<QWidget*()> builder);
    static void dismiss(const QString& tag, std::function<void()> done = {});

    struct Confirmation {
        QString tag;
        QString title;
        QString text;
        QString confirmLabel;
        bool destructive = false; // else the confirm button is primary
        int width = 360;
        int maxHeight = 680;
        // Runs after the confirmation has closed; "取消" only closes it.
        std::function<void()> onConfirm;
    };
    static OverlayEntry* showConfirmation(Confirmation confirmation);

    // A dialog that grows or shrinks while open asks for its new size; the limits above apply.
    void setRequestedSize(int width, std::optional<int> height, int maxHeight);

    const QString& tag() const { return _options.tag; }
    const CharacterDialogGeometry& geometry() const { return _geometry; }
    QWidget* actionRow() const { return _actionRow; }
    QWidget* content() const { return _options.content; }

private:
    CharacterDialogFrame(const Options& options, CharacterDialogGeometry geometry, QWidget* parent);
    static CharacterDialogGeometry currentGeometry(const Options& options);
    Options _options;
    CharacterDialogGeometry _geometry;
    QWidget* _actionRow = nullptr;
    QWidget* _body = nullptr;
};

class CharacterDialogButton : public MouseHover {
    Q_OBJECT
public:
    static constexpr int standardWidth = 76;
    static constexpr int height = 30;

    CharacterDialogButton(const QString& label, std::function<void()> action, bool primary = false,
                          bool destructive = false, int width = standardWidth, QWidget* parent = nullptr);
    bool isActionEnabled() const { return static_cast<bool>(_action); }
    QString label() const { return _label; }
    // The opacity the button is drawn at (or moving towards).
    double targetOpacity() const;
    QColor fillColor() const;

private:
    void animateOpacity();
    QString _label;
    std::function<void()> _action;
    bool _primary;
    bool _destructive;
    double _opacity = 1;
    QVariantAnimation* _animation = nullptr;
};

// Two small text actions in the "自定义属性" heading; one without a callback is disabled.
class CharacterAttributeStructureActions : public QWidget {
public:
    CharacterAttributeStructureActions(std::function<void()> onCopy, std::function<void()> onApply,
                                       QWidget* parent = nullptr);
    MouseHover* copyAction() const { return _copy; }
    MouseHover* applyAction() const { return _apply; }

private:
    MouseHover* _copy;
    MouseHover* _apply;
};

class CharacterDialogSectionTitle : public QWidget {
public:
    CharacterDialogSectionTitle(const QString& title, const QString& description = {},
                                CharacterAttributeStructureActions* actions = nullptr,
                                QWidget* parent = nullptr);
};

// The shared red of destructive buttons and remove controls.
QColor characterDangerColor();
// A tap that runs the action; the action may close the dialog that holds the target.
void setCharacterTap(MouseHover* target, std::function<void()> action);
// One line of px-pixel text cut with an ellipsis, its colour following the theme.
class OverflowTooltipText;
OverflowTooltipText* characterOneLine(const QString& text, int px, std::function<QColor()> colour,
                                      QWidget* parent, bool medium = false);
// Empties a layout that a view rebuilds: its widgets leave the tree at once and are deleted
// later, as one of them may be delivering the tap that led here.
void clearCharacterLayout(QLayout* layout);
// The small muted spinner (18 px, stroke 2) the character views show while they first load.
QWidget* characterBusySpinner(QWidget* parent);
// A list row of the character dialogs: the page colour while hovered, a separator below.
void paintCharacterListRow(QPainter& painter, const QRect& rect, bool hovering);
