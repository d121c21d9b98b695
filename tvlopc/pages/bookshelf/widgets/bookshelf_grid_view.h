#pragma once
// The scrolling grid of shelf cards with their names, laid out by BookshelfGridLayout, with
// an optional create tile in cell 0. A reorderable grid lets the writer drag a card: a press,
// a move past the drag distance, the other cards open a gap where it would land, and the
// release hands over the new position. Our own mouse handling, so tests drive it with QTest.
#include "pages/bookshelf/logics/bookshelf_grid_layout.h"
#include "pages/bookshelf/logics/bookshelf_logic.h"

#include <QScrollArea>
#include <functional>

class BookListItemWidget;

class BookshelfGridView : public QScrollArea {
    Q_OBJECT
public:
    explicit BookshelfGridView(QWidget* parent = nullptr);
    void setItems(QList<BookshelfItem> items, bool createTile);
    // More cells after the last (a next page), the cells shown kept.
    void appendItems(const QList<BookshelfItem>& items);
    const BookshelfGridMetrics& metrics() const { return _metrics; }
    QList<BookListItemWidget*> cards() const;
    QWidget* createTile() const { return _createTile; }

    std::function<void(const BookshelfItem&)> onItemClicked;
    std::function<void(const BookshelfItem&, QPoint globalPos)> onItemMenu;
    std::function<void()> onCreateClicked;

    // The text under a card (the item's name by default) and its look.
    struct Caption {
        std::function<QString(const BookshelfItem&)> text;
        bool subtitle = false; // subtitle colour instead of the title colour
        int pixelSize = 12;
        Qt::Alignment alignment = Qt::AlignHCenter;
    };
    void setCaption(Caption caption) { _caption = std::move(caption); }

    // Cells are named "book:<id>" or "group:<id>".
    static QString keyOf(const BookshelfItem& item);
    QWidget* cellOf(const QString& key) const;

    // Dragging: reorderable grids only, and only while drags are enabled.
    void setReorderable(bool on) { _reorderable = on; }
    void setDragEnabled(bool on) { _dragEnabled = on; }
    bool isDragging() const { return _dragFrom >= 0; }
    // Where the dragged card would land (its slot is the gap), -1 when not dragging.
    int dropIndex() const { return isDragging() ? _dropIndex : -1; }
    std::function<void()> onDragStarted;
    std::function<void()> onDragEnded;
    // A drop that changed the order: the item at `from` now stands at `to`.
    std::function<void(int from, int to)> onReorder;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void addCell(const BookshelfItem& item);
    QPointF slotPosition(int index) const;
    int slotAt(QPointF contentPos) const;
    void finishDrag(bool drop);

    QWidget* _content;
    QWidget* _createTile = nullptr;
    QList<QWidget*> _cells;
    BookshelfGridMetrics _metrics;
    Caption _caption;
    bool _reorderable = false;
    bool _dragEnabled = true;
    int _pressedIndex = -1;
    QPoint _pressGlobal;
    int _dragFrom = -1;
    int _dropIndex = -1;
    QPointF _grabOffset;
};
