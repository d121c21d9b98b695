#pragma once
// The scrolling grid of shelf cards with their names, laid out by BookshelfGridLayout, with
// an optional create tile in cell 0.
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
    const BookshelfGridMetrics& metrics() const { return _metrics; }
    QList<BookListItemWidget*> cards() const;
    QWidget* createTile() const { return _createTile; }

    std::function<void(const BookshelfItem&)> onItemClicked;
    std::function<void(const BookshelfItem&, QPoint globalPos)> onItemMenu;
    std::function<void()> onCreateClicked;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    QWidget* _content;
    QWidget* _createTile = nullptr;
    QList<QWidget*> _cells;
    BookshelfGridMetrics _metrics;
};
