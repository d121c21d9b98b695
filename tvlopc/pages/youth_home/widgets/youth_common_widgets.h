#pragma once
// The portal's view kit: text, icon and filter actions, the primary button, the frame of every
// portal dialog, tags, the state view, section titles and dividers. The pieces show only what
// they are given; a clickable one is disabled exactly when it has no tap action.
#include "pages/youth_home/widgets/youth_desktop_action.h"
#include "services/youth/youth_format.h"
#include "widget/cached_image.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QMargins>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class HudSpinner;
class QScrollArea;
class QLabel;
class QLayout;
class QVBoxLayout;

namespace YouthKit {
constexpr QRgb accent = 0xFF0099FF;
// The accent at the theme's opacity.
QColor accentAt(double darkOpacity, double lightOpacity);
QColor toneColor(YouthTagTone tone);
QFont font(double px, QFont::Weight weight = QFont::Normal);
// A label in the kit's style, transparent to the pointer.
QLabel* label(const QString& text, double px, const QColor& color, QFont::Weight weight = QFont::Normal,
              QWidget* parent = nullptr);
// The same in a theme colour, restyled at every theme switch.
using ThemeRole = QColor (*)();
QLabel* label(const QString& text, double px, ThemeRole role, QFont::Weight weight = QFont::Normal,
              QWidget* parent = nullptr);
// Shows plain text at a proportional line height (1.55 for 155 %); a plain QLabel lays out
// its lines at the font's own height.
void setSpacedText(QLabel* label, const QString& text, double lineHeight);
HudSpinner* spinner(int size, int stroke, QColor color, QWidget* parent);
// A vertical scroll area over the column, drawing no background of its own (setWidget would
// turn the column's on).
QScrollArea* scrollColumn(QWidget* column, Qt::ScrollBarPolicy vertical = Qt::ScrollBarAsNeeded);
// Opens a portal dialog under its tag, centred; completes when it has closed. The mask is
// black at 25 % unless another is given.
QCoro::Task<void> showDialog(QString tag, std::function<QWidget*()> builder, bool maskClickCloses = false,
                             std::optional<QColor> mask = std::nullopt, bool backCloses = true);
// Whether the overlay shows a dialog under the tag (not closing, not hidden).
bool isDialogOpen(const QString& tag);
// Whether the dialog holding the view is still open: false once it is closing or gone.
bool isOpenDialogContent(const QWidget* view);
// Deletes every item of the layout and its widget (a view rebuilt from its state).
void clearLayout(QLayout* layout);
// The same, deleting the widgets once control is back in the event loop: for a view rebuilt
// from inside a click on one of its own children.
void clearLayoutLater(QLayout* layout);
// A picture covering its box with the portal's state texts; emptyText for an empty address.
CachedImageOptions coverImage(const QString& url, const QString& emptyText);
} // namespace YouthKit

class YouthTextAction : public YouthDesktopAction {
    Q_OBJECT
public:
    YouthTextAction(const QString& text, std::function<void()> onTap = {}, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return _text; }
    void setTap(std::function<void()> onTap);
    void setSelected(bool selected);
    void setBusy(bool busy);
    bool isBusy() const { return _busy; }
    void setPadding(QMargins padding);
    QColor textColor() const;
    QColor fillColor() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    void refresh();
    QString _text;
    std::function<void()> _tap;
    bool _busy = false;
    QMargins _padding{12, 8, 12, 8};
    HudSpinner* _spinner = nullptr;
};

class YouthIconAction : public YouthDesktopAction {
public:
    explicit YouthIconAction(std::function<void()> onTap, QWidget* parent = nullptr);
};

class YouthFilterAction : public YouthDesktopAction {
public:
    YouthFilterAction(const QString& text, std::function<void()> onTap, bool selected, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return _text; }
    QSize sizeHint() const override;

private:
    QString _text;
};

class YouthPrimaryButton : public YouthDesktopAction {
    Q_OBJECT
public:
    YouthPrimaryButton(const QString& text, std::function<void()> onTap = {}, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return _text; }
    void setTap(std::function<void()> onTap);
    void setBusy(bool busy);
    bool isBusy() const { return _busy; }
    bool isActive() const { return isUsable() || _busy; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    void refresh();
    QString _text;
    std::function<void()> _tap;
    bool _busy = false;
    HudSpinner* _spinner = nullptr;
};

class YouthTag : public QWidget {
public:
    YouthTag(const QString& text, YouthTagTone tone, QWidget* parent = nullptr);
    QString text() const { return _text; }
    YouthTagTone tone() const { return _tone; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _text;
    YouthTagTone _tone;
};

// Loading, empty, signed-out and error states: a message and an optional action.
class YouthStateView : public QWidget {
public:
    YouthStateView(const QString& message, const QString& actionLabel = {}, std::function<void()> action = {},
                   bool loading = false, QWidget* parent = nullptr);
    QString message() const;
    YouthTextAction* action() const { return _action; }
    bool isLoading() const { return _loading; }

private:
    QLabel* _message;
    YouthTextAction* _action = nullptr;
    bool _loading;
};

class YouthSectionTitle : public QWidget {
public:
    YouthSectionTitle(const QString& title, YouthTextAction* trailing = nullptr, QWidget* parent = nullptr);
};

// A bordered box on the page background (sections, subjects, points statements).
class YouthPanel : public QWidget {
public:
    explicit YouthPanel(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override;
};

class YouthDivider : public QWidget {
public:
    explicit YouthDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// Children placed left to right, wrapping into rows.
class YouthWrapRow : public QWidget {
public:
    YouthWrapRow(int gap, int rowGap, QWidget* parent = nullptr);
    void add(QWidget* child);
    int count() const { return int(_children.size()); }
    QList<QWidget*> items() const { return _children; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    int place(int width, bool apply) const;
    int _gap, _rowGap;
    QList<QWidget*> _children;
};

// The frame of every portal dialog: a 54-high header with the title, the header actions and
// the close button, the body, and the footer. At most the window less 72 each way. Its parts
// paint no fill of their own, so the card's rounded corners stay clean without a mask.
class YouthDialogFrame : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString tag;
        QString title;
        QWidget* body = nullptr;
        QWidget* footer = nullptr;
        QList<QWidget*> headerActions;
        int width = 520;
        int minHeight = 0;
        std::function<void()> onClose; // none: dismiss the dialog under the tag
    };
    static constexpr int shadowMargin = 24;

    explicit YouthDialogFrame(Options options, QWidget* parent = nullptr);
    QString title() const { return _options.title; }
    void setTitle(const QString& title);
    QWidget* body() const { return _options.body; }
    QWidget* footer() const { return _options.footer; }
    YouthIconAction* closeAction() const { return _close; }
    // The card without the room for its shadow.
    QRect cardRect() const;
    // Recomputes the size for the window (also on the window's resize).
    void fitToWindow();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Options _options;
    QWidget* _header;
    QLabel* _title;
    YouthIconAction* _close;
};
