#pragma once
// A layout that places its items left to right and starts a new line where the next one no
// longer fits: toolbars and button rows that wrap on narrow widths. Each line is aligned as
// the layout's horizontal alignment says: left (the default), centred, or justified (the free
// width spread between the line's items, a lone item at the left).
#include <QLayout>
#include <QList>
#include <QStyle>
#include <QWidget>
#include <algorithm>

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int hSpacing = 0, int vSpacing = 0)
        : QLayout(parent), _hSpacing(hSpacing), _vSpacing(vSpacing) {
        setContentsMargins(0, 0, 0, 0);
    }
    ~FlowLayout() override {
        while (QLayoutItem* item = takeAt(0)) delete item;
    }

    void setHorizontalSpacing(int spacing) { _hSpacing = spacing; invalidate(); }
    void setVerticalSpacing(int spacing) { _vSpacing = spacing; invalidate(); }
    int horizontalSpacing() const { return _hSpacing; }
    int verticalSpacing() const { return _vSpacing; }

    void addItem(QLayoutItem* item) override { _items.append(item); }
    int count() const override { return int(_items.size()); }
    QLayoutItem* itemAt(int index) const override { return _items.value(index); }
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    QSize sizeHint() const override {
        // One line of everything: the width it would like.
        const QMargins m = contentsMargins();
        int w = 0;
        int h = 0;
        int shown = 0;
        for (QLayoutItem* item : _items) {
            if (item->isEmpty()) continue;
            const QSize s = item->sizeHint();
            w += s.width() + (shown++ ? _hSpacing : 0);
            h = std::max(h, s.height());
        }
        return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
    }
    QSize minimumSize() const override {
        // The widest single item: below that nothing can wrap any more.
        const QMargins m = contentsMargins();
        QSize size;
        for (QLayoutItem* item : _items) {
            if (!item->isEmpty()) size = size.expandedTo(item->minimumSize().expandedTo(item->sizeHint()));
        }
        return size + QSize(m.left() + m.right(), m.top() + m.bottom());
    }

private:
    // Lays the items out within rect (placing them when `place`) and gives the height used.
    int arrange(const QRect& rect, bool place) const {
        const QMargins m = contentsMargins();
        const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
        const bool centred = alignment() & Qt::AlignHCenter;
        const bool justified = alignment() & Qt::AlignJustify;
        QList<QLayoutItem*> line;
        int lineWidth = 0;
        int lineHeight = 0;
        int y = area.y();
        auto flush = [&] {
            if (line.isEmpty()) return;
            const int free = std::max(0, area.width() - lineWidth);
            int x = area.x() + (centred ? free / 2 : 0);
            const int gaps = int(line.size()) - 1;
            for (int i = 0; i < line.size(); ++i) {
                QLayoutItem* item = line[i];
                const QSize s = item->sizeHint();
                if (place) item->setGeometry(QRect(QPoint(x, y + (lineHeight - s.height()) / 2), s));
                x += s.width() + _hSpacing;
                if (justified && gaps > 0) x += free / gaps + (i < free % gaps ? 1 : 0);
            }
            y += lineHeight + _vSpacing;
            line.clear();
            lineWidth = 0;
            lineHeight = 0;
        };
        for (QLayoutItem* item : _items) {
            if (item->isEmpty()) continue;
            const QSize s = item->sizeHint();
            const int grown = lineWidth + (line.isEmpty() ? 0 : _hSpacing) + s.width();
            if (!line.isEmpty() && grown > area.width()) flush();
            lineWidth += (line.isEmpty() ? 0 : _hSpacing) + s.width();
            lineHeight = std::max(lineHeight, s.height());
            line.append(item);
        }
        flush();
        const int used = y == area.y() ? 0 : y - area.y() - _vSpacing;
        return used + m.top() + m.bottom();
    }

    QList<QLayoutItem*> _items;
    int _hSpacing;
    int _vSpacing;
};
