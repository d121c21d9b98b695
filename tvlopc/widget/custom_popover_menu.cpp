/*
 * Lays out, places and paints an anchored popup menu. Calling show fixes the width once and gives
 * the overlay manager two closures that share it: one builds the content, the other computes the
 * attach point from the anchor. Each item becomes a row whose tap closes the overlay and then runs
 * the item's action. The menu settings are copied into both closures, so the menu object can be a
 * local of the caller.
 */
#include "widget/custom_popover_menu.h"

#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace {
// Used for measuring as well as painting, so both work with the same size and weight; the family
// comes from the widget passed in.
QFont itemFont(const QWidget* context) {
    QFont f = context ? context->font() : QFont();
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    return f;
}

class PopoverContent : public QWidget {
public:
    PopoverContent(const CustomPopoverMenu& menu, int width) : _cardColor(menu.cardColor) {
        setObjectName(QStringLiteral("customPopoverMenu"));
        const int m = CustomPopoverMenu::margin;
        // The widget is larger than the card by the margin on each side, which leaves room to
        // paint the shadow.
        setFixedSize(width + 2 * m, menu.menuHeight() + 2 * m);
        _card = QRectF(m, m, width, menu.menuHeight());
        for (int i = 0; i < menu.items.size(); ++i) {
            const CustomPopoverMenuItem item = menu.items[i];
            auto* row = new MouseHover(this);
            row->setObjectName(QStringLiteral("popoverItem%1").arg(i));
            row->setAccessibleName(item.title);
            row->setAccessibleRole(QAccessible::MenuItem);
            if (item.toggled) row->setAccessibleChecked(*item.toggled);
            if (!item.enabled) row->setEnabled(false);
            _rows.append(row);
            // The 8.5 is half of the 17 that menuHeight adds, so the space above and below the
            // rows is about equal. Three items of 34 give a height of 119, with rows at 28.5, 62.5
            // and 96.5 before rounding.
            row->setGeometry(m, qRound(m + 8.5 + i * menu.itemHeight), width, menu.itemHeight);
            row->setPainter([item, f = itemFont(this), text = menu.textColor,
                             hover = menu.hoverColor](QPainter& p, const QRect& r, bool hovering) {
                if (hovering && item.enabled) p.fillRect(r, hover.value_or(ThemeUtil::pageBgColor()));
                // The item's own colour wins over the menu's text colour, which wins over the
                // theme's. The theme is asked at each paint, so a repaint picks up a changed
                // theme.
                QColor c = item.color.value_or(text.value_or(ThemeUtil::titleColor()));
                if (!item.enabled) c.setAlphaF(c.alphaF() * 0.38);
                int x = 15;
                if (!item.icon.isEmpty()) {
                    const double ih = SvgAssetWidget::heightFor(item.icon, 13);
                    p.drawImage(QPointF(x, (r.height() - ih) / 2),
                                SvgAssetWidget::render(item.icon, QSizeF(13, ih), c, p.device()->devicePixelRatioF()));
                    // The icon's 13 plus a gap of 10: the title starts at 38 with an icon and at
                    // 15 without.
                    x += 23;
                }
                p.setFont(f);
                p.setPen(c);
                const QRect box(x, 0, r.width() - x - 10, r.height());
                p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft,
                           QFontMetrics(f).elidedText(item.title, Qt::ElideRight, box.width()));
            });
            row->setOnTap([action = item.action](QWidget*, QPoint) {
                // The menu is the top-most overlay view: close it, then act.
                OverlayManager::instance().close({}, [action] {
                    if (action) action();
                });
            });
        }
    }

protected:
    // Up and Down move through the items, round at the ends; Enter and Escape are the items'
    // and the overlay's.
    void keyPressEvent(QKeyEvent* e) override {
        if ((e->key() != Qt::Key_Up && e->key() != Qt::Key_Down) || _rows.isEmpty()) {
            QWidget::keyPressEvent(e);
            return;
        }
        // Gives -1 when the focus is on none of the rows; Down then starts at the first item and
        // Up at the last.
        qsizetype at = _rows.indexOf(static_cast<MouseHover*>(QApplication::focusWidget()));
        const qsizetype n = _rows.size();
        const bool down = e->key() == Qt::Key_Down;
        // Disabled items are passed over.
        for (qsizetype tried = 0; tried < n; ++tried) {
            // Up adds n - 1 instead of subtracting 1, which keeps the remainder from going
            // negative: with three items, Up from 0 gives (0 + 2) % 3 = 2.
            at = at < 0 ? (down ? 0 : n - 1) : (at + (down ? 1 : n - 1)) % n;
            if (_rows[at]->isEnabled()) {
                _rows[at]->setFocus(Qt::TabFocusReason);
                break;
            }
        }
        e->accept();
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintCardShadow(p, _card, 5, ThemeUtil::containerShadowColor(), 8, 2.5);
        p.setPen(Qt::NoPen);
        p.setBrush(_cardColor.value_or(ThemeUtil::containerColor()));
        p.drawRoundedRect(_card, 5, 5);
    }

private:
    QList<MouseHover*> _rows;
    QRectF _card;
    std::optional<QColor> _cardColor;
};
}  // namespace

// The fixed width applies unless autoWidth is set and there is a widget to take the font from. The
// 25 is the painter's left 15 and right 10, the 23 its icon step, and the 4 is spare. A title 40
// wide with an icon needs 92; without one it needs 69 and gets the minimum of 85. The window cap
// leaves 40 free but does not go below 85.
double CustomPopoverMenu::resolvedWidth() const {
    const QWidget* context = measuringContext ? measuringContext.data() : anchorContext.data();
    if (!autoWidth || !context) return width;
    const QFontMetricsF fm(itemFont(context));
    double result = 85;
    for (const auto& item : items) {
        double w = fm.horizontalAdvance(item.title) + 25;
        if (!item.icon.isEmpty()) w += 23;
        w = std::ceil(w + 4);
        result = std::max(result, w);
    }
    const double windowWidth = OverlayManager::instance().windowSize().width();
    return std::min(result, std::max(85.0, windowWidth - 40));
}

QPointF CustomPopoverMenu::attachPoint(QPointF anchorOffset, QSizeF anchorSize, double menuWidth) const {
    QPointF point = anchorOffset;
    if (positionFunction) {
        // positionFunction returns the left edge, while the overlay centres the menu on x, so half
        // the width is added.
        point = positionFunction(anchorOffset, anchorSize) + QPointF(menuWidth / 2, 0);
    }
    const double needed = menuHeight() + 34;
    const double windowHeight = OverlayManager::instance().windowSize().height();
    // Moves the menu up when it would pass the bottom. In a window 600 high, a menu of 119 needs
    // 153, so a y of 500 becomes 447. A menu too tall for the window starts at 0.
    if (point.y() + needed > windowHeight) {
        point.setY(std::max(0.0, windowHeight - needed));
    }
    return point;
}

void CustomPopoverMenu::placeAtGlobalPoint(QPoint globalPos) {
    positionFunction = [globalPos](QPointF, QSizeF) {
        const QWidget* host = OverlayManager::instance().host();
        return host ? QPointF(host->mapFromGlobal(globalPos)) : QPointF(globalPos);
    };
}

void CustomPopoverMenu::show() const {
    const double w = resolvedWidth();
    const CustomPopoverMenu copy = *this;
    OverlayOptions o;
    o.maskColor = Qt::transparent;
    // The content carries a margin of 20 round the menu: shift so that the menu itself sits
    // below the attach point.
    OverlayManager::instance().showAttached(
        [copy, w] { return new PopoverContent(copy, qRound(w)); }, anchorContext, std::move(o),
        [copy, w](QPointF offset, QSizeF size) {
            return copy.attachPoint(offset, size, w) - QPointF(0, CustomPopoverMenu::margin);
        });
}
