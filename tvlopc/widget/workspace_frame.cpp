/*
 * Builds the workspace's top-bar controls by configuring MouseHover widgets with closures instead
 * of subclassing them. Each button gets a fixed size when it is created, a painter that reads
 * ThemeUtil colours as it draws, and a tap handler around the caller's callback. The tab row and
 * the back title are thin layouts around such buttons, and the back title gets its button from
 * WorkspaceToolButton::create. The status views are reached through one process-wide
 * std::function, which starts empty.
 */
#include "widget/workspace_frame.h"

#include "utils/theme_util.h"
#include "widget/choice_group.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QPainter>

namespace {
// Makes one tab. The font is chosen here and captured by the painter, so the measured width and
// the drawn text agree.
MouseHover* tabButton(const QString& title, bool current, std::function<void()> onTap) {
    auto* button = new MouseHover();
    QFont font;
    font.setPointSizeF(current ? 18 : 14);
    font.setWeight(current ? QFont::DemiBold : QFont::Normal);
    // The 20 extra pixels leave 10 on each side of the centred title: a title 54 wide gives a 74
    // by 40 button.
    const QSize size(QFontMetrics(font).horizontalAdvance(title) + 20, 40);
    button->setFixedContentSize(size);
    // The WorkspaceTopTabs constructor compares against this name to find the current tab, so
    // change both places together.
    button->setObjectName(current ? QStringLiteral("currentTopTab") : QStringLiteral("otherTopTab"));
    button->setAccessibleName(title);
    // Captures are by value because the painter runs long after this function's arguments are
    // gone.
    button->setPainter([title, current, font](QPainter& p, const QRect& rect, bool hovering) {
        if (!current && hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(ThemeUtil::pageBgColor());
            p.drawRoundedRect(rect, 6, 6);
        }
        p.setFont(font);
        p.setPen(current || hovering ? ThemeUtil::titleColor() : ThemeUtil::subtitleColor());
        p.drawText(rect, Qt::AlignCenter, title);
    });
    if (!current) {
        button->setCursor(Qt::PointingHandCursor);
        button->setOnTap([onTap](QWidget*, QPoint) {
            if (onTap) {
                onTap();
            }
        });
    }
    return button;
}
} // namespace

WorkspaceTopTabs::WorkspaceTopTabs(WorkspaceTab current, std::function<void()> onBookshelf, std::function<void()> onMemo,
                                   QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* group = new ChoiceGroup(this, ChoiceGroup::Kind::tabs);
    for (MouseHover* tab : {tabButton(QStringLiteral("码字台"), current == WorkspaceTab::bookshelf, onBookshelf),
                            tabButton(QStringLiteral("备忘录"), current == WorkspaceTab::memo, onMemo)}) {
        // The layout makes each parentless tab a child of this widget, which then owns it.
        row->addWidget(tab);
        group->add(tab, tab->objectName() == QStringLiteral("currentTopTab"));
    }
    // Keeps the row at its size hint, so the stretch in topBar takes the spare width.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The returned bar has no parent, so the caller must place or own it. Its layout takes over the
// tabs and the trailing views as children, in list order.
QWidget* WorkspaceTopTabs::topBar(WorkspaceTopTabs* tabs, const QList<QWidget*>& trailing) {
    auto* top = new QWidget();
    top->setObjectName(QStringLiteral("workspaceTopBar"));
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(20, 8, 20, 8);
    row->addWidget(tabs);
    row->addStretch(1);
    for (QWidget* w : trailing) {
        row->addWidget(w);
    }
    return top;
}

WorkspaceBackTitle::WorkspaceBackTitle(QString title, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), _title(std::move(title)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    WorkspaceToolButton::Style style;
    style.pixelSize = 16;
    style.bold = true;
    style.iconSize = 18;
    // Reads _title because the title parameter was already moved from. The empty isActive makes
    // this button permanently active.
    auto* button = WorkspaceToolButton::create(_title, QStringLiteral("assets/svgs/arrow_left.svg"),
                                               &ThemeUtil::titleColor, {}, std::move(onTap), style);
    button->setObjectName(QStringLiteral("workspaceBackTitle"));
    row->addWidget(button);
    _button = button;
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

MouseHover* WorkspaceToolButton::create(const QString& title, const QString& icon, std::function<QColor()> color,
                                        std::function<bool()> isActive, std::function<void()> onTap, Style style) {
    auto* button = new MouseHover();
    button->setAccessibleName(title);
    QFont font;
    font.setPixelSize(style.pixelSize);
    if (style.bold) {
        font.setWeight(QFont::DemiBold);
    }
    // Left margin, icon, then gap: 8 + 16 + 6 = 30 with the default style, 32 with the back
    // title's 18 pixel icon. A further 10 pixels follow the text.
    const int textLeft = 8 + style.iconSize + 6;
    button->setFixedContentSize(QSize(QFontMetrics(font).horizontalAdvance(title) + textLeft + 10, 36));
    button->setPainter([title, icon, color, isActive, font, style, textLeft](QPainter& p, const QRect& rect,
                                                                             bool hovering) {
        // Asked again at every paint; an empty isActive counts as active. The colour function is
        // called only while active and must then not be empty.
        const bool active = !isActive || isActive();
        p.setRenderHint(QPainter::Antialiasing);
        if (active && hovering) {
            p.setPen(Qt::NoPen);
            p.setBrush(ThemeUtil::pageBgColor());
            p.drawRoundedRect(rect, 6, 6);
        }
        const QColor c = active ? color() : ThemeUtil::subtitleColor();
        // The device's pixel ratio goes to the SVG renderer along with the logical size, as the
        // icon is drawn for this particular screen.
        const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        const double side = style.iconSize;
        // Centres the icon vertically: a 16 pixel icon in a 36 pixel high rect starts at y = 10.
        p.drawImage(QRectF(8, (rect.height() - side) / 2.0, side, side),
                    SvgAssetWidget::render(icon, QSizeF(side, side), c, dpr));
        p.setFont(font);
        p.setPen(c);
        p.drawText(rect.adjusted(textLeft, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, title);
    });
    // isActive is copied, not moved, because the refresh call below still uses it. The state is
    // checked at the tap itself, so a change counts even before a repaint.
    button->setOnTap([isActive, onTap = std::move(onTap)](QWidget*, QPoint) {
        if ((!isActive || isActive()) && onTap) {
            onTap();
        }
    });
    refresh(button, !isActive || isActive());
    return button;
}

// The active value is not stored: painter and tap handler ask isActive themselves. Only the cursor
// depends on this call, so pass the same state that isActive reports.
void WorkspaceToolButton::refresh(MouseHover* button, bool active) {
    button->setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
    button->update();
}

QWidget* WorkspaceFrame::moreButton(std::function<void(QWidget*)> onTap) {
    auto* button = new MouseHover();
    button->setObjectName(QStringLiteral("moreActionsButton"));
    button->setAccessibleName(QStringLiteral("更多操作"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedContentSize(QSize(96, 32));
    button->setPainter([](QPainter& p, const QRect& rect, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        if (hovering) {
            p.setPen(Qt::NoPen);
            p.setBrush(ThemeUtil::pageBgColor());
            p.drawRoundedRect(rect, 6, 6);
        }
        p.setPen(ThemeUtil::titleColor());
        QFont font;
        font.setPointSizeF(12);
        p.setFont(font);
        p.drawText(rect, Qt::AlignCenter, QStringLiteral("⋯ 更多操作"));
    });
    // Unlike the other buttons' handlers, this one calls onTap without testing it, so the caller
    // must pass a non-empty function.
    button->setOnTap([button, onTap](QWidget*, QPoint) { onTap(button); });
    return button;
}

// Returns a reference to a static created on first use, so assigning through it sets the supplier
// for the whole program. Test it before calling, since calling an empty std::function throws.
WorkspaceFrame::StatusViews& WorkspaceFrame::statusViews() {
    static StatusViews views;
    return views;
}
