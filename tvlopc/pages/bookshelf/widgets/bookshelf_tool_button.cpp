/*
 * Makes an icon-and-title button out of a MouseHover. create measures the title once for the fixed
 * size, then installs a painter and a tap handler that each ask isActive anew when they run, so
 * the active state is not stored anywhere. The cursor and the repaint do not follow by themselves:
 * call refresh after the state changes.
 */
#include "pages/bookshelf/widgets/bookshelf_tool_button.h"

#include "utils/theme_util.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QPainter>

MouseHover* BookshelfToolButton::create(const QString& title, const QString& icon, std::function<QColor()> color,
                                        std::function<bool()> isActive, std::function<void()> onTap, Style style) {
    // Made without a parent, so the caller has to place it in a widget or layout that will own it.
    auto* button = new MouseHover();
    button->setAccessibleName(title);
    QFont font;
    font.setPixelSize(style.pixelSize);
    if (style.bold) {
        font.setWeight(QFont::DemiBold);
    }
    // Left margin, icon, gap: a 16-pixel icon puts the text at 30.
    const int textLeft = 8 + style.iconSize + 6;
    button->setFixedContentSize(QSize(QFontMetrics(font).horizontalAdvance(title) + textLeft + 10, 36));
    button->setPainter([title, icon, color, isActive, font, style, textLeft](QPainter& p, const QRect& rect,
                                                                             bool hovering) {
        // A missing isActive means permanently active.
        const bool active = !isActive || isActive();
        p.setRenderHint(QPainter::Antialiasing);
        if (active && hovering) {
            p.setPen(Qt::NoPen);
            p.setBrush(ThemeUtil::pageBgColor());
            p.drawRoundedRect(rect, 6, 6);
        }
        const QColor c = active ? color() : ThemeUtil::subtitleColor();
        const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        const double side = style.iconSize;
        p.drawImage(QRectF(8, (rect.height() - side) / 2.0, side, side),
                    SvgAssetWidget::render(icon, QSizeF(side, side), c, dpr));
        p.setFont(font);
        p.setPen(c);
        p.drawText(rect.adjusted(textLeft, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, title);
    });
    button->setOnTap([isActive, onTap = std::move(onTap)](QWidget*, QPoint) {
        // Taps arrive in the inactive state as well and are dropped here.
        if ((!isActive || isActive()) && onTap) {
            onTap();
        }
    });
    refresh(button, !isActive || isActive());
    return button;
}

void BookshelfToolButton::refresh(MouseHover* button, bool active) {
    button->setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
    button->update();
}
