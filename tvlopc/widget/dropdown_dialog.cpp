/*
 * Opens a list of options attached to a field and reports the index of the one picked. show()
 * measures the list, has the overlay build a DropdownContent and supplies the function that keeps
 * the attach point inside the window. The content starts from the selected option; keys move a
 * separate highlight, which takes the focus along and scrolls into view. Clicks and confirm keys
 * end in select(), which closes the overlay and hands it the caller's callback. The size helpers
 * are shared by show() and the content, so placement and painting use the same formulas.
 */
#include "widget/dropdown_dialog.h"

#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

namespace {
// Room around the card for its shadow, and also the distance listWidth() keeps from each side of
// the window.
constexpr int margin = 10;
// Left of a row's text 15, right of it the check mark's 30.
constexpr int rowTextInsets = 45;

// Used for measuring in listWidth() and for drawing in paintRow(); a change made to only one of
// them would cut texts or leave a gap.
QFont rowFont(const QFont& base) {
    QFont f = base;
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    return f;
}
} // namespace

// The caller's width is the lower bound, even in a window too narrow for it. With a width of 120
// and a widest text of 100 the list becomes 146 wide; in a window of 150 it becomes 130. A window
// width of 0 or less sets no limit.
int DropdownDialog::listWidth(int windowWidth) const {
    // The caller's width, wider where an option would be cut ("上次输入…" in a 120 list), as far
    // as the window allows.
    const QFontMetrics fm(rowFont(QFont()));
    int widest = 0;
    for (const QString& item : items) widest = std::max(widest, fm.horizontalAdvance(item));
    // The extra pixel leaves the text box slightly wider than the widest text, so that text is not
    // elided.
    const int fitting = widest + rowTextInsets + 1;
    const int room = windowWidth > 0 ? windowWidth - 2 * margin : fitting;
    return std::max(width, std::min(fitting, room));
}

// With rows of 30 and at most 5 visible, 3 items give 90 and 12 items give 150; the rest is
// reached by scrolling.
int DropdownDialog::listHeight() const {
    return std::min(static_cast<int>(items.size()) * itemHeight, maxVisibleItems * itemHeight);
}

// Moves the point up until the list and 50 pixels below it fit. In a window of 600, a list of 200
// at y 400 would need 650, so y becomes 350. It never goes above 0, even when the window is too
// short.
QPointF DropdownDialog::correctAttachPoint(QPointF point, int listHeight, int windowHeight) {
    if (point.y() + listHeight + 50 > windowHeight) {
        point.setY(std::max(0.0, double(windowHeight - (listHeight + 50))));
    }
    return point;
}

namespace {

// The card with its scrolled column of rows. The selected option carries the check mark and does
// not change here; the highlighted one follows the keyboard.
class DropdownContent : public QWidget {
public:
    explicit DropdownContent(const DropdownDialog& d)
        : _d(d), _width(d.listWidth(OverlayManager::instance().windowSize().width())) {
        setObjectName(QStringLiteral("dropdownDialog"));
        setFocusPolicy(Qt::StrongFocus);
        const int h = d.listHeight();
        setFixedSize(_width + 2 * margin, h + 2 * margin);
        _scroll = new QScrollArea(this);
        _scroll->setObjectName(QStringLiteral("dropdownScroll"));
        _scroll->setGeometry(margin, margin, _width, h);
        _scroll->setFrameShape(QFrame::NoFrame);
        _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _scroll->setFocusPolicy(Qt::NoFocus);
        // The bar is forced on or off by the item count, matching listHeight(), which stops
        // growing at the same number.
        const bool thumb = d.items.size() > d.maxVisibleItems;
        _scroll->setVerticalScrollBarPolicy(thumb ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        DialogFrame::styleThinScrollBar(_scroll->verticalScrollBar());
        _scroll->viewport()->setAutoFillBackground(false);
        auto* column = new QWidget;
        column->setAutoFillBackground(false);
        auto* l = new QVBoxLayout(column);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        for (int i = 0; i < d.items.size(); ++i) {
            auto* row = new MouseHover(column);
            row->setObjectName(QStringLiteral("dropdownRow%1").arg(i));
            row->setAccessibleName(d.items[i]);
            // A list of items, the chosen one selected; the keyboard's row has the focus.
            row->setAccessibleRole(QAccessible::ListItem);
            row->setAccessibleChecked(i == d.selectedIndex);
            // The focus sits on a row, so key presses arrive there first; the filter passes the
            // navigation keys to the list.
            row->installEventFilter(this);
            row->setFixedSize(_width, d.itemHeight);
            row->setPainter(
                [this, i](QPainter& p, const QRect& r, bool hovering) { paintRow(p, r, i, hovering); });
            row->setOnTap([this, i](QWidget*, QPoint) { select(i); });
            l->addWidget(row);
            _rows << row;
        }
        PressControl::setDeclaredRole(column, QAccessible::List);
        // The scroll area does not resize its content by default, so this full height is what
        // gives the bar its range.
        column->setFixedSize(_width, static_cast<int>(d.items.size()) * d.itemHeight);
        _scroll->setWidget(column);
        // setWidget turns the content's fill on, which would cover the card in the page colour.
        column->setAutoFillBackground(false);
        // With nothing selected, an index of -1 becomes 0 and the first row is highlighted. Only
        // an empty list keeps -1, and testing for it first avoids a clamp whose upper bound is
        // below 0.
        _highlighted =
            d.items.isEmpty() ? -1 : std::clamp(d.selectedIndex, 0, static_cast<int>(d.items.size()) - 1);
        // Focus and scrolling wait for the event loop, as the widget is not yet on screen in its
        // constructor. Without rows the list takes the focus itself, so Escape still works.
        QTimer::singleShot(0, this, [this] {
            if (!isVisible())
                return;
            if (_highlighted >= 0)
                _rows[_highlighted]->setFocus(Qt::OtherFocusReason);
            else
                setFocus(Qt::OtherFocusReason);
            scrollToHighlighted(false);
        });
    }

    int highlightedIndex() const { return _highlighted; }
    bool keyboardNavigation() const { return _keyboardNav; }

protected:
    // The rows' keys other than Enter and Space are the list's.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Down:
        case Qt::Key_Up:
        case Qt::Key_Home:
        case Qt::Key_End:
            keyPressEvent(key);
            // A key the list ignored, such as an auto-repeat, goes on to the row.
            return key->isAccepted();
        default:
            return false;
        }
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF card(margin, margin, _width, _d.listHeight());
        paintCardShadow(p, card, 5, ThemeUtil::containerShadowColor(), 8, 2.5);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::containerColor());
        p.drawRoundedRect(card, 5, 5);
    }

    void keyPressEvent(QKeyEvent* e) override {
        // Holding a key down moves the highlight by one row only.
        if (e->isAutoRepeat()) {
            e->ignore();
            return;
        }
        const int n = static_cast<int>(_d.items.size());
        switch (e->key()) {
        case Qt::Key_Escape:
            // Closes without a callback, so the caller hears of no choice.
            OverlayManager::instance().close(_d.tag);
            break;
        case Qt::Key_Down:
            if (n == 0)
                return e->ignore();
            // The highlight stops at the ends and does not wrap round.
            setHighlighted(std::clamp(_highlighted + 1, 0, n - 1));
            break;
        case Qt::Key_Up:
            if (n == 0)
                return e->ignore();
            setHighlighted(std::clamp(_highlighted - 1, 0, n - 1));
            break;
        case Qt::Key_Home:
            if (n == 0)
                return e->ignore();
            setHighlighted(0);
            break;
        case Qt::Key_End:
            if (n == 0)
                return e->ignore();
            setHighlighted(n - 1);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (n == 0)
                return e->ignore();
            select(_highlighted);
            break;
        default:
            e->ignore();
            return;
        }
        e->accept();
    }

private:
    void paintRow(QPainter& p, const QRect& r, int i, bool hovering) {
        // The keyboard's row is filled only once a navigation key has been used, so a freshly
        // opened list shows no highlight besides the hovered row.
        if (hovering || (_keyboardNav && i == _highlighted))
            p.fillRect(r, ThemeUtil::containerSeparatorColor());
        const QFont f = rowFont(font());
        p.setFont(f);
        p.setPen(ThemeUtil::titleColor());
        // In a list 146 wide the text runs from 15 to 116 and the check mark starts at 122, so the
        // two never meet.
        const QRect textBox(15, 0, _width - rowTextInsets, r.height());
        p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(f).elidedText(_d.items[i], Qt::ElideRight, textBox.width()));
        if (i == _d.selectedIndex) {
            // Rendered at the device's pixel ratio to stay sharp on dense screens.
            const QImage check =
                SvgAssetWidget::render(QStringLiteral("assets/svgs/check.svg"), QSizeF(14, 14),
                                       ThemeUtil::accentColor(), p.device()->devicePixelRatioF());
            p.drawImage(QPointF(r.width() - 10 - 14, (r.height() - 14) / 2.0), check);
        }
    }

    void setHighlighted(int i) {
        // Both conditions matter: Home on an already highlighted first row must still switch the
        // keyboard highlight on.
        if (i == _highlighted && _keyboardNav)
            return;
        _highlighted = i;
        _keyboardNav = true;
        for (auto* row : _rows)
            row->update();
        // The focus moves along only if it is already on the list or inside it, so a highlight
        // change never takes it from elsewhere.
        if (hasFocus() || isAncestorOf(QApplication::focusWidget()))
            _rows[i]->setFocus(Qt::TabFocusReason);
        // Reads _highlighted when it runs, so several changes before that all aim at the latest
        // row.
        QTimer::singleShot(0, this, [this] { scrollToHighlighted(true); });
    }

    // Scrolls by the least amount that shows the whole row, and not at all if it is already
    // visible. With rows of 30, 5 visible and the bar at 0, row 5 spans 150 to 180, so the target
    // is 30.
    void scrollToHighlighted(bool animated) {
        if (!isVisible() || _highlighted < 0)
            return;
        QScrollBar* bar = _scroll->verticalScrollBar();
        const double o = bar->value();
        const double top = _highlighted * _d.itemHeight;
        const double v = std::min(static_cast<int>(_d.items.size()), _d.maxVisibleItems) * _d.itemHeight;
        double target = o;
        if (top < o)
            target = top;
        else if (top + _d.itemHeight > o + v)
            target = top + _d.itemHeight - v;
        // Keeps the target within the bar's range, so the animation does not run on towards a
        // value the bar cannot reach.
        target = std::clamp(target, 0.0, double(bar->maximum()));
        if (std::abs(target - o) < 0.5)
            return;
        if (!animated) {
            bar->setValue(qRound(target));
            return;
        }
        // Starts from the current position and deletes itself when it stops.
        auto* anim = new QVariantAnimation(this);
        anim->setStartValue(o);
        anim->setEndValue(target);
        anim->setDuration(DropdownDialog::scrollAnimationMs);
        anim->setEasingCurve(QEasingCurve::OutCubic);
        connect(anim, &QVariantAnimation::valueChanged, bar,
                [bar](const QVariant& value) { bar->setValue(qRound(value.toDouble())); });
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    }

    // Reached from a row's tap and from the confirm keys; the range check also covers the -1 of an
    // empty list.
    void select(int i) {
        if (i < 0 || i >= _d.items.size())
            return;
        // The callback is copied and the index captured by value, so the function given to close()
        // needs nothing from this widget.
        auto cb = _d.onSelected;
        OverlayManager::instance().close(_d.tag, [cb, i] {
            if (cb)
                cb(i);
        });
    }

    // The content's own copy of the settings, which the row painters and key handling read for as
    // long as it lives.
    DropdownDialog _d;
    int _width;
    QScrollArea* _scroll;
    QList<MouseHover*> _rows;
    int _highlighted = -1;
    // Set by the first highlight change and never reset; until then the highlight is tracked but
    // not painted.
    bool _keyboardNav = false;
};
} // namespace

void DropdownDialog::show() const {
    OverlayOptions o;
    o.maskColor = Qt::transparent;
    o.tag = tag;
    const DropdownDialog copy = *this;
    const int h = listHeight();
    // The shadow room counts here because the whole widget, not just the card, is kept within the
    // window's sides.
    const int w = listWidth(OverlayManager::instance().windowSize().width()) + 2 * margin;
    OverlayManager::instance().showAttached(
        [copy] { return new DropdownContent(copy); }, anchor, std::move(o),
        [h, w](QPointF offset, QSizeF size) {
            // Read at each call, so the placement uses the window size of that moment.
            const QSize window = OverlayManager::instance().windowSize();
            // The middle of the field's lower edge. The x value is then treated as the list's
            // centre: 166 wide in a window of 400, it stays between 83 and 317. A window narrower
            // than the list is left out, since the clamp's bounds would cross.
            QPointF point = offset + QPointF(size.width() / 2, size.height());
            // A list widened past its field stays inside the window's sides.
            if (window.width() >= w) point.setX(std::clamp(point.x(), w / 2.0, window.width() - w / 2.0));
            return correctAttachPoint(point, h, window.height());
        });
}
