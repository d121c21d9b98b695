#pragma once
// The sort page's controller: owns the items in display order, keeps loads from overwriting a
// drag or a save, and runs one save at a time. Listeners hear `changed` after every change of
// the items and after every save.
#include "pages/bookshelf/logics/bookshelf_logic.h"

#include <QObject>
#include <exception>
#include <functional>
#include <qcoro/qcorotask.h>

class BookshelfSortLogic : public QObject {
    Q_OBJECT
public:
    using LoadItems = std::function<QCoro::Task<QList<BookshelfItem>>()>;
    // The items whose sort changed, with their new values, in display order.
    using SaveItems = std::function<QCoro::Task<bool>(QList<BookshelfItem>)>;
    using ReportFailure = std::function<void(const QString& message, std::exception_ptr error)>;
    using Reorder = std::function<QList<BookshelfItem>(const QList<BookshelfItem>&)>;

    BookshelfSortLogic(LoadItems loadItems, SaveItems saveItems, ReportFailure reportFailure,
                       QObject* parent = nullptr);
    ~BookshelfSortLogic() override;

    const QList<BookshelfItem>& sortItems() const { return _sortItems; }
    bool isDragging() const { return _isDragging; }
    bool isSaving() const { return _isSaving; }
    bool isLoading() const { return _isLoading; }
    bool refreshPending() const { return _refreshPending; }

    void refresh();
    void beginDrag();
    void endDrag();
    void reorder(const Reorder& f);
    // Runs `then` once no save is running (at once when none is).
    void whenSaved(std::function<void()> then);
    void dispose();

    // The values a new order stores: the old values ascending, each raised to one above the
    // one before when needed, so that a drop survives items that shared a value.
    static QList<qint64> strictSorts(const QList<BookshelfItem>& items);
    static qint64 sortOf(const BookshelfItem& item);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> load();
    QCoro::Task<void> persist(QList<BookshelfItem> changedItems);
    QCoro::Task<void> refreshIfReady();
    void invalidateLoad();

    LoadItems _loadItems;
    SaveItems _saveItems;
    ReportFailure _reportFailure;
    QList<BookshelfItem> _sortItems;
    bool _isDragging = false;
    bool _isSaving = false;
    bool _isLoading = false;
    bool _refreshPending = false;
    bool _disposed = false;
    int _loadGeneration = 0;
    std::vector<std::function<void()>> _afterSave;
};
