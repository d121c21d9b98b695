#pragma once
// 书籍回收: the trashed books, newest deletion first, each with the retention time left; a
// book is restored or deleted for good from its menu, or the whole trash is emptied. The list
// is read in pages as the writer scrolls, and follows identity repairs and the trash timer.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/sync_identity_repair_result.h"
#include "entity/book/book_entity.h"
#include "event/event_bus.h"

#include <QPoint>
#include <QWidget>
#include <qcoro/qcorotask.h>

class BookshelfGridView;

class BookshelfTrashPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int pageSize = 60;

    explicit BookshelfTrashPage(QWidget* parent = nullptr);
    ~BookshelfTrashPage() override;

    const QList<BookEntity>& bookList() const { return _bookList; }
    bool hasMore() const { return _hasMore; }
    int loadsShown() const { return _loadsShown; }
    BookshelfGridView* grid() const { return _grid; }

    // Re-reads the pages shown (at least the first), keeping the scroll.
    void _getBookList();
    void _handleIdentityRepair(const SyncIdentityRepairResult& result);
    void _showBookOperationDialog(const BookEntity& book, QPoint globalPos);
    void _restoreBook(const BookEntity& book);
    void _showDeleteBookDialog(const BookEntity& book);
    void _showCleanTrashDialog();

private:
    struct TrashPage {
        QList<BookEntity> books;
        bool hasMore = false;
    };
    static QCoro::Task<TrashPage> readPage(std::optional<DeletedBookCursor> after, int limit);
    QCoro::Task<void> reloadPages();
    QCoro::Task<void> loadNextPage();
    QCoro::Task<void> restore(BookEntity book);
    QCoro::Task<void> hardDelete(BookEntity book);
    QCoro::Task<void> cleanTrash(qint64 confirmedAt);
    QCoro::Task<void> showDeleteFailure();
    void maybeLoadMore();
    void showBooks(QList<BookEntity> books, bool keepScroll);

    QList<BookEntity> _bookList;
    bool _hasMore = false;
    bool _pageLoading = false;
    int _generation = 0;
    int _loadsShown = 0;
    BookshelfGridView* _grid;
    std::vector<EventSubscription> _subscriptions;
};
