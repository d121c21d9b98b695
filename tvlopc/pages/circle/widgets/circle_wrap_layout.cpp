/*
 * Lays items out left to right and starts a new line when the next one would cross the right edge.
 * One pass, arrange, serves both the height query and the real placement, so the two agree for the
 * same width. Items sit in a list that owns them until takeAt hands one out.
 */
#include "pages/circle/widgets/circle_wrap_layout.h"

#include <QWidget>

CircleWrapLayout::CircleWrapLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent)
    : QLayout(parent), _hSpacing(horizontalSpacing), _vSpacing(verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

CircleWrapLayout::~CircleWrapLayout() {
    // takeAt gives null once the list is empty, which ends the loop. Deleting a layout item leaves
    // its widget alone.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void CircleWrapLayout::addItem(QLayoutItem* item) { _items.append(item); }

QLayoutItem* CircleWrapLayout::takeAt(int index) {
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

QSize CircleWrapLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : _items) {
        if (item->isEmpty()) {
            continue;
        }
        // The hint is one unwrapped line: widths 40 and 30 with a spacing of 8 give 78.
        width += item->sizeHint().width() + (width > 0 ? _hSpacing : 0);
        height = std::max(height, item->sizeHint().height());
    }
    return {width, height};
}

QSize CircleWrapLayout::minimumSize() const {
    QSize size;
    for (QLayoutItem* item : _items) {
        size = size.expandedTo(item->minimumSize());
    }
    return size;
}

void CircleWrapLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int CircleWrapLayout::arrange(const QRect& rect, bool apply) const {
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    bool any = false;
    for (QLayoutItem* item : _items) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize hint = item->sizeHint().boundedTo(QSize(std::max(1, rect.width()), QWIDGETSIZE_MAX));
        // The first item of a line never wraps, however narrow the rect. With width 100 and
        // spacing 8, items of 60 and 40 split, since 68 + 40 passes 100.
        if (x > rect.x() && x + hint.width() > rect.x() + rect.width()) {
            x = rect.x();
            y += lineHeight + _vSpacing;
            lineHeight = 0;
        }
        if (apply) {
            item->setGeometry(QRect(QPoint(x, y), hint));
        }
        x += hint.width() + _hSpacing;
        lineHeight = std::max(lineHeight, hint.height());
        any = true;
    }
    return any ? y + lineHeight - rect.y() : 0;
}
