#pragma once
// 作品排序: the writer drags books (and, on the top level, groups) into order; every drop is
// saved at once and leaving waits for a save still running.
#include "pages/bookshelf/bookshelf_container_page.h"
#include "pages/bookshelf/logics/bookshelf_sort_logic.h"

#include <QWidget>

class BookshelfGridView;
class ContentVisibilityRefresh;

class BookshelfSortPage : public QWidget, public BookshelfPopGuard {
    Q_OBJECT
public:
    // groupId '' sorts the top level; `save` replaces the page's own write (a caller that
    // wraps it, for instance to hold a save open).
    explicit BookshelfSortPage(QString groupId, BookshelfSortLogic::SaveItems save = {}, QWidget* parent = nullptr);
    ~BookshelfSortPage() override;

    BookshelfSortLogic* sortLogic() const { return _sortLogic; }
    BookshelfGridView* grid() const { return _grid; }
    bool isFinishing() const { return _isFinishing; }
    // The back action: waits for a running save, then closes the page.
    void _finishSorting();
    // Refused while a save runs; the refusal starts the back action.
    bool refusePop() override;

    // The page's reads and writes, on the current writing database.
    static QCoro::Task<QList<BookshelfItem>> loadItems(QString groupId);
    static QCoro::Task<bool> saveItems(QList<BookshelfItem> changedItems);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _refreshSortState();

    QString _groupId;
    BookshelfSortLogic* _sortLogic;
    BookshelfGridView* _grid;
    ContentVisibilityRefresh* _visibilityRefresh = nullptr;
    bool _isFinishing = false;
};
