/*
 * Builds the rows, the scrolling tab frame and the check box that settings pages are put together
 * from. A control takes its text and state when it is made, and nothing here changes them later,
 * so a page shows a new value by calling clearRows and filling rows() again. Clicks leave through
 * the callbacks given at construction. Colours are read from ThemeUtil during painting or in its
 * follow callbacks instead of being stored.
 */
#include "widget/settings_list_item_widget.h"

#include "utils/text_measure_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/elided_text_view.h"
#include "widget/svg_asset_widget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace {
QLabel* titleLabel(const QString& text, int px, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPixelSize(px);
    f.setWeight(weight);
    label->setFont(f);
    ThemeUtil::follow(label, [label] {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, ThemeUtil::titleColor());
        label->setPalette(pal);
    });
    return label;
}

} // namespace

SettingsListItemWidget::SettingsListItemWidget(SettingsListItemArgs args, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settingsRow"));
    setAccessibleName(args.title);
    setFixedHeight(args.height);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    auto* title = titleLabel(args.title, 14, QFont::Medium, this);
    title->setObjectName(QStringLiteral("rowTitle"));
    // The fixed width lines up what follows the titles of different rows: with the default 80 and
    // the spacing of 10 it starts at x = 90. A title wider than the box is cut.
    title->setFixedWidth(args.titleWidth);
    row->addWidget(title);

    // A trailing view wins over a subtitle when both are given. Whichever branch runs also
    // supplies the row's stretch, which pushes the extra views and the button to the right end.
    if (args.trailing) {
        args.trailing->setParent(this);
        auto* area = new QHBoxLayout;
        area->setContentsMargins(0, 0, 0, 0);
        area->addWidget(args.trailing);
        // Takes the spare width inside the area, so the trailing view stays next to the title.
        area->addStretch(1);
        row->addLayout(area, 1);
    } else if (!args.subtitle.isEmpty()) {
        MeasuredTextStyle style;
        style.font = font();
        style.font.setPixelSize(12);
        auto* subtitle = new ElidedTextView(args.subtitle, style, ThemeUtil::subtitleColor(), 1, this);
        subtitle->setObjectName(QStringLiteral("rowSubtitle"));
        subtitle->setAccessibleName(args.subtitle);
        // Rounded up, since a height cut down to whole pixels could clip the bottom of the line.
        subtitle->setFixedHeight(static_cast<int>(std::ceil(style.lineHeightPx())));
        ThemeUtil::follow(subtitle, [subtitle] { subtitle->setColor(ThemeUtil::subtitleColor()); });
        row->addWidget(subtitle, 1);
    } else {
        row->addStretch(1);
    }
    // The extra views keep their list order and stand before the button. Entries must not be null.
    for (QWidget* view : args.extra) {
        view->setParent(this);
        row->addWidget(view);
    }
    if (args.buttonAction) {
        auto* b = button(args.buttonText, std::move(args.buttonAction));
        b->setObjectName(QStringLiteral("rowButton"));
        b->setParent(this);
        row->addWidget(b);
    }
}

// No parent is passed on, so the caller has to give the button one, as the row constructor does.
// The colour goes in as a function, not a value, so that it can be read again after a theme
// change.
MouseHover* SettingsListItemWidget::button(const QString& text, std::function<void()> action) {
    auto* b = DialogFrame::plainButton(text, &ThemeUtil::titleColor, std::move(action));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The text is fixed at creation, for the painter and for screen readers alike, so another choice
// needs a new box. The caller also has to give the box a parent.
MouseHover* SettingsListItemWidget::selectorBox(const QString& text, int width,
                                                std::function<void(QWidget* box)> onTap) {
    auto* box = new MouseHover();
    box->setAccessibleRole(QAccessible::ComboBox);
    box->setAccessibleValue(text);
    box->setCursor(Qt::PointingHandCursor);
    box->setFixedSize(width, 32);
    box->setPainter([box, text](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(hovering ? ThemeUtil::subtitleColor() : ThemeUtil::containerSeparatorColor(), 1));
        p.setBrush(Qt::NoBrush);
        // Half a pixel inwards puts the 1 px outline on whole pixels: in a box 100 wide the path
        // runs from 0.5 to 99.5 and fills the first and last columns.
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        QFont f = box->font();
        f.setPixelSize(13);
        p.setFont(f);
        p.setPen(ThemeUtil::titleColor());
        // The 30 on the right hold the arrow's margin of 12, its width of 10 and a gap of 8. In a
        // box 120 wide the text may run from 12 to 90 and the arrow starts at 98.
        p.drawText(r.adjusted(12, 0, -30, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
        const QString arrow = QStringLiteral("assets/svgs/arrow_down.svg");
        const QImage icon =
            SvgAssetWidget::render(arrow, QSizeF(10, SvgAssetWidget::heightFor(arrow, 10)),
                                   ThemeUtil::subtitleColor(), p.device()->devicePixelRatioF());
        // Placed by its device-independent size, because the pixel size would move the icon to the
        // left and up on a scaled screen.
        const QSizeF s = icon.deviceIndependentSize();
        p.drawImage(QPointF(r.width() - 12 - s.width(), (r.height() - s.height()) / 2), icon);
    });
    box->setOnTap([box, onTap = std::move(onTap)](QWidget*, QPoint) {
        if (onTap) {
            onTap(box);
        }
    });
    return box;
}

SettingsTabFrame::SettingsTabFrame(const QString& heading, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settingsTab"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(30, 0, 30, 20);
    column->setSpacing(0);
    auto* title = titleLabel(heading, 18, QFont::DemiBold, this);
    title->setObjectName(QStringLiteral("tabHeading"));
    PressControl::setHeading(title);
    column->addWidget(title);
    column->addSpacing(12);
    column->addWidget(new DialogSeparatorLine(this));
    column->addSpacing(6);
    // Below the height the rows need they scroll under the heading instead of squeezing
    // together.
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("settingsTabRows"));
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);
    // The rows have a layout of their own ahead of the stretch, so clearRows can empty it
    // completely and the stretch that keeps the rows at the top survives.
    _rows = new QVBoxLayout;
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(0);
    bodyColumn->addLayout(_rows);
    bodyColumn->addStretch(1);
    QScrollArea* scroll = DialogFrame::transparentScroll(body, this);
    scroll->setObjectName(QStringLiteral("settingsTabScroll"));
    // The rows' controls are the Tab stops; the area scrolls to the one that takes the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    // Lets the body fill the viewport, without which the stretch under the rows would have no
    // spare height to take.
    scroll->setWidgetResizable(true);
    column->addWidget(scroll, 1);
}

void SettingsTabFrame::clearRows() {
    // Noted before the rows go, since the name is all that links the old control to its successor.
    // Focus outside this tab, or on a control without an object name, is left alone.
    QWidget* focused = QApplication::focusWidget();
    if (focused && isAncestorOf(focused) && !focused->objectName().isEmpty()) {
        const QString name = focused->objectName();
        QPointer<SettingsTabFrame> self(this);
        auto refocus = [self, name] {
            if (!self) return;
            // The first match takes the focus, so controls that share a name lead to the first one
            // found. The visibility test also passes over old rows that are hidden but not yet
            // deleted.
            for (QWidget* w : self->findChildren<QWidget*>(name)) {
                if (w->isVisible() && w->focusPolicy() != Qt::NoFocus) {
                    w->setFocus(Qt::OtherFocusReason);
                    return;
                }
            }
        };
        // After the rebuild that called this has made the new rows, and they were shown (the
        // layout shows them in a turn of the loop of their own).
        QTimer::singleShot(0, this, [self, refocus] {
            if (self) QTimer::singleShot(0, self, refocus);
        });
    }
    // Deleting a layout item does not delete its widget, so both are handled. The widget is hidden
    // at once to keep it from showing among the new rows, and deleted later because this may run
    // inside the click handler of a control in that very row. Rows must be added as widgets: of a
    // nested layout only the layout itself would go.
    while (QLayoutItem* item = _rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

// Leaves the painter's pen and brush changed, so a caller sets its own before drawing on.
void SettingsCheckBox::paintBox(QPainter& p, const QRectF& square, bool checked) {
    p.setRenderHint(QPainter::Antialiasing);
    if (checked) {
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::accentColor());
        p.drawRoundedRect(square, 3, 3);
        const QImage tick = SvgAssetWidget::render(QStringLiteral("assets/svgs/check.svg"), QSizeF(12, 12),
                                                   Qt::white, p.device()->devicePixelRatioF());
        // Centres the 12 px tick in the 15 px square that the check box passes: (15 - 12) / 2 =
        // 1.5.
        p.drawImage(QPointF(square.x() + 1.5, square.y() + 1.5), tick);
    } else {
        p.setPen(QPen(ThemeUtil::subtitleColor(), 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(square, 3, 3);
    }
}

// A click does not flip _checked; it just runs the action, and the owner makes a new check box
// with the new state.
SettingsCheckBox::SettingsCheckBox(const QString& text, bool checked, std::function<void()> onClick,
                                   QWidget* parent)
    : MouseHover(parent), _checked(checked), _text(text) {
    setObjectName(QStringLiteral("settingsCheckBox"));
    setAccessibleName(text);
    setAccessibleRole(QAccessible::CheckBox);
    setAccessibleChecked(checked);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setPixelSize(13);
    setFont(f);
    constexpr int box = 16, gap = 6;
    // Measured with the font set just above, so the order matters. A text 52 wide gives 16 + 6 +
    // 52 + 2 = 76.
    setFixedSize(box + gap + QFontMetrics(f).horizontalAdvance(text) + 2, 30);
    setPainter([this](QPainter& p, const QRect& r, bool) {
        p.setRenderHint(QPainter::Antialiasing);
        // In the height of 30 the square starts at y = (30 - 16) / 2 + 0.5 = 7.5 and is 15 wide,
        // which leaves the outline half a pixel on either side.
        paintBox(p, QRectF(0.5, (r.height() - box) / 2.0 + 0.5, box - 1, box - 1), _checked);
        p.setPen(ThemeUtil::titleColor());
        p.setFont(font());
        p.drawText(QRect(box + gap, 0, r.width() - box - gap, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   _text);
    });
    setOnTap([onClick = std::move(onClick)](QWidget*, QPoint) {
        if (onClick)
            onClick();
    });
}
