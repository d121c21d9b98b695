#pragma once
// The reference panel's small views, shared by its three tabs: the detail header, icon,
// filled and outline buttons, the points tag, a clickable row, the pager with its jump
// dialog, the busy indicators and the lazily painted list that keeps its scroll position
// per storage key while the panel lives.
#include "pages/learning/widgets/learning_buttons.h"
#include "data/http/response_entity.h"
#include "widget/painted_list_accessibility.h"
#include "widget/press_control.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPainter;
class QVariantAnimation;

// The colours every view of the panel paints with, read when it is built.
struct EditorReferenceColors {
    QColor divider;
    QColor hover;
    QColor secondaryText;
    QColor brandText;
    QColor title;
    QColor placeholder;
    QColor subtitle;
    QColor container;
    QColor pageBg;
    static EditorReferenceColors current();
};

namespace EditorReferenceIcons {
QString path(const char* name); // "assets/svgs/<name>.svg"
}

// The painting shared by the panel's rows.
namespace EditorReferencePaint {
QFont font(const QFont& base, int pixelSize, int weight = 400);
// An icon centred in the box at the width.
void icon(QPainter& p, const char* name, const QRectF& box, double size, const QColor& color);
// A 34 px group heading: folder icon, title, count at the right, on the hover colour.
void heading(QPainter& p, const QRect& r, const EditorReferenceColors& c, const QString& title, const QString& count,
             const QFont& titleFont, const QFont& countFont);
} // namespace EditorReferencePaint

class EditorReferenceIconButton : public PressableWidget {
    Q_OBJECT
public:
    // Without an action the button is disabled; an icon without a colour of its own is then
    // drawn in the disabled colour.
    EditorReferenceIconButton(const QString& icon, const QString& label, std::function<void()> action,
                              double iconSize, std::optional<QColor> color = std::nullopt, int padding = 8,
                              QWidget* parent = nullptr);
    QString icon() const { return _icon; }
    void click();
    bool canPress() const override { return static_cast<bool>(_action); }
    void press() override { click(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QString _icon;
    std::function<void()> _action;
    double _iconSize;
    std::optional<QColor> _color;
};

class EditorReferenceDetailHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 48;
    EditorReferenceDetailHeader(const QString& title, std::function<void()> onBack, QList<QWidget*> trailing = {},
                                QWidget* parent = nullptr);
    QString title() const { return _title; }
    EditorReferenceIconButton* backButton() const { return _back; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _title;
    EditorReferenceIconButton* _back = nullptr;
};

// A text button: filled (32 high, container-coloured text on the title colour) or outlined
// (27 high, a 70 % title-coloured frame).
class EditorReferenceTextButton : public PressableWidget {
    Q_OBJECT
public:
    enum class Kind { filled, outline };
    EditorReferenceTextButton(Kind kind, const QString& text, std::function<void()> action, QWidget* parent = nullptr);
    QString text() const { return _text; }
    void click();
    QSize sizeHint() const override;
    bool canPress() const override { return static_cast<bool>(_action); }
    void press() override { click(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    Kind _kind;
    QString _text;
    std::function<void()> _action;
};

class EditorReferenceFilledButton : public EditorReferenceTextButton {
    Q_OBJECT
public:
    EditorReferenceFilledButton(const QString& text, std::function<void()> action, QWidget* parent = nullptr)
        : EditorReferenceTextButton(Kind::filled, text, std::move(action), parent) {}
};

class EditorReferenceOutlineButton : public EditorReferenceTextButton {
    Q_OBJECT
public:
    EditorReferenceOutlineButton(const QString& text, std::function<void()> action, QWidget* parent = nullptr)
        : EditorReferenceTextButton(Kind::outline, text, std::move(action), parent) {}
};

// A lock icon and a short text on the learning style's soft background.
class EditorReferenceTag : public QWidget {
    Q_OBJECT
public:
    explicit EditorReferenceTag(const QString& text, QWidget* parent = nullptr);
    QString text() const { return _text; }
    QSize sizeHint() const override;
    // "<gold>积分", 0 when absent.
    static QString pointsText(std::optional<qint64> gold);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _text;
};

// A content view tapped as one button, announced with its label.
class EditorReferenceClickableItem : public PressableWidget {
    Q_OBJECT
public:
    EditorReferenceClickableItem(const QString& label, std::function<void()> action, QWidget* content,
                                 QWidget* parent = nullptr);
    void click();
    bool canPress() const override { return static_cast<bool>(_action); }
    void press() override { click(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    std::function<void()> _action;
    bool _hovered = false;
};

// A centred ring in the accent colour that turns while shown (still under reduced motion).
class EditorReferenceSpinner : public LearningSpinner {
public:
    explicit EditorReferenceSpinner(int size = 22, double stroke = 2, QWidget* parent = nullptr);
};

// The 1 px busy line above a list that is being reloaded.
class EditorReferenceProgressLine : public QWidget {
    Q_OBJECT
public:
    explicit EditorReferenceProgressLine(QWidget* parent = nullptr);
    ~EditorReferenceProgressLine() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    double _phase = 0;
    QVariantAnimation* _animation = nullptr;
};

class EditorReferencePager : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 52;
    using PageAction = std::function<void(int page)>;
    // Takes no space without a page or with none counted.
    EditorReferencePager(std::optional<PageEntity> page, bool loading, PageAction action, QWidget* parent = nullptr);

    EditorReferenceIconButton* previousButton() const { return _previous; }
    EditorReferenceIconButton* nextButton() const { return _next; }
    EditorReferenceClickableItem* jumpBlock() const { return _jump; }
    QString pageText() const;
    QString countText() const;
    // What the jump dialog does with the confirmed text.
    void jumpTo(const QString& text);
    static void applyJump(const PageEntity& page, const PageAction& action, const QString& text);
    static QString jumpUnfitText() { return QStringLiteral("请输入正确页码"); }

private:
    void _showJumpDialog();
    std::optional<PageEntity> _page;
    PageAction _action;
    EditorReferenceIconButton* _previous = nullptr;
    EditorReferenceIconButton* _next = nullptr;
    EditorReferenceClickableItem* _jump = nullptr;
};

// The centred icon, message, hint and retry button of an empty or failed list.
QWidget* editorReferenceCenterState(const QString& icon, const QString& message, const QString& hint = QString(),
                                    std::function<void()> retry = nullptr, QWidget* parent = nullptr);
QLabel* editorReferenceLabel(const QString& text, int pixelSize, const QColor& color, int weight = 400,
                             QWidget* parent = nullptr);

// Scroll offsets of the panel's lists by storage key.
using EditorReferenceScrollMemory = QHash<QString, int>;

struct EditorReferenceListRow {
    int height = 0;
    QString text;  // what the row reads, its lines joined by "|"
    QString label; // announced when it is tappable
    // Read after the label instead of the text, made when a reader asks (rows in view only).
    std::function<QString()> detail;
    std::function<void(QPainter&, const QRect&, bool hovered)> paint;
    std::function<void()> onTap;
};

class EditorReferenceLazyList : public QAbstractScrollArea, public PaintedListSource {
    Q_OBJECT
public:
    EditorReferenceLazyList(QString storageKey, EditorReferenceScrollMemory* memory, QWidget* parent = nullptr);
    ~EditorReferenceLazyList() override;

    void setRows(QList<EditorReferenceListRow> rows, int bottomSpace = 0);
    const QList<EditorReferenceListRow>& rows() const { return _rows; }
    QString storageKey() const { return _key; }
    int rowAt(QPoint viewportPos) const;
    QRect rowRect(int index) const;
    // The rows the last paint drew: first and one past the last.
    std::pair<int, int> paintedRange() const { return _painted; }
    void tapRow(int index);

    // The rows as a reader walks them; Up / Down move over the rows that take a tap.
    int paintedRowCount() const override { return int(_rows.size()); }
    PaintedListRow paintedRow(int index) const override;
    int paintedRowAt(QPoint viewPos) const override;
    int paintedCurrentRow() const override { return _current; }
    void pressPaintedRow(int index) override { tapRow(index); }

protected:
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    bool viewportEvent(QEvent*) override;

private:
    void _updateRange();
    int _indexAtY(int contentY) const;

    QString _key;
    EditorReferenceScrollMemory* _memory;
    QList<EditorReferenceListRow> _rows;
    QList<int> _tops; // running tops, one more than the rows
    int _bottomSpace = 0;
    int _hovered = -1;
    bool _restored = false;
    std::pair<int, int> _painted{0, 0};
    int _current = -1;
    void moveCurrent(int step);
    std::unique_ptr<PaintedListAccessibility> _accessibility;
};
