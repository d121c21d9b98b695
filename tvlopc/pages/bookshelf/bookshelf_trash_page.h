#pragma once
// 书籍回收: the trashed books, newest deletion first, each with the retention time left; a
// book is restored or deleted for good from its menu, or the whole trash is emptied. The list
// is read in pages as the writer scrolls, and follows identity repairs and the trash timer.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/sync_identity_repair_result.h"
#include "entity/book/book_entity.h"
#include "event/event_bus.h"
#include "widget/trash_list_view.h"

#include <QPoint>
#include <qcoro/qcorotask.h>

class BookshelfGridView;
class BookTrashPages;

class BookshelfTrashPage : public TrashListView {
    Q_OBJECT
public:
    static constexpr int pageSize = 60;

    explicit BookshelfTrashPage(QWidget* parent = nullptr);
    ~BookshelfTrashPage() override;

    const QList<BookEntity>& bookList() const;
    bool hasMore() const;
    int loadsShown() const { return _loadsShown; }
    BookshelfGridView* grid() const { return _grid; }

    // Re-reads the pages shown (at least the first), keeping the scroll.
    void _getBookList();
    void _handleIdentityRepair(const SyncIdentityRepairResult& result);
    void _showBookOperationDialog(const BookEntity& book, QPoint globalPos) {
        showItemMenu(book, book.id.value(), globalPos);
    }
    void _restoreBook(const BookEntity& book);
    void _showDeleteBookDialog(const BookEntity& book) { _confirmHardDelete(book); }
    void _showCleanTrashDialog() { _confirmClean(); }

private:
    void showRows() override;
    QCoro::Task<void> loadNextPage();
    void maybeLoadMore();

    BookTrashPages* _pages;
    int _loadsShown = 0;
    BookshelfGridView* _grid;
    std::vector<EventSubscription> _subscriptions;
};
