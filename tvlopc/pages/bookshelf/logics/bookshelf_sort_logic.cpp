/*
 * Keeps one list of shelf items consistent while loads, drags and saves overlap. A generation
 * counter rises with each load, drag start, reorder and disposal, and a load that finds a newer
 * number drops its result. A refresh asked for during a drag or a save is noted in _refreshPending
 * and made later by refreshIfReady. A reorder shows the new order at once and then persists the
 * changed items; a failed save asks for a reload. The coroutines that wait on callbacks hold a
 * QPointer, because the object may be destroyed meanwhile.
 */
#include "pages/bookshelf/logics/bookshelf_sort_logic.h"

#include "utils/error_zone.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

BookshelfSortLogic::BookshelfSortLogic(LoadItems loadItems, SaveItems saveItems, ReportFailure reportFailure,
                                       QObject* parent)
    : QObject(parent), _loadItems(std::move(loadItems)), _saveItems(std::move(saveItems)),
      _reportFailure(std::move(reportFailure)) {}

BookshelfSortLogic::~BookshelfSortLogic() {
    dispose();
}

qint64 BookshelfSortLogic::sortOf(const BookshelfItem& item) {
    return std::visit([](const auto& v) { return v.sort; }, item);
}

// Sorts of 5, 3, 3, 4 become 3, 4, 5, 6, while values that are already distinct stay as they are.
// An empty list gives an empty result.
QList<qint64> BookshelfSortLogic::strictSorts(const QList<BookshelfItem>& items) {
    QList<qint64> values;
    values.reserve(items.size());
    for (const auto& item : items) {
        values.append(sortOf(item));
    }
    std::sort(values.begin(), values.end());
    for (qsizetype i = 1; i < values.size(); ++i) {
        values[i] = std::max(values[i], values[i - 1] + 1);
    }
    return values;
}

void BookshelfSortLogic::refresh() {
    if (_disposed) {
        return;
    }
    if (_isDragging || _isSaving) {
        _refreshPending = true;
        return;
    }
    ErrorZone::spawn(load());
}

QCoro::Task<void> BookshelfSortLogic::load() {
    QPointer<BookshelfSortLogic> self = this;
    // Cleared at the start, because invalidateLoad may set it again while this load waits and that
    // request must survive.
    _refreshPending = false;
    _isLoading = true;
    const int generation = ++_loadGeneration;
    std::exception_ptr failure;
    QList<BookshelfItem> items;
    try {
        QCoro::Task<QList<BookshelfItem>> loading = _loadItems();
        items = co_await loading;
    } catch (...) {
        failure = std::current_exception();
    }
    // The pointer is tested before its fields are read. An overtaken load leaves _isLoading alone,
    // since a newer load may own it, and its failure goes unreported.
    if (!self || self->_disposed || self->_loadGeneration != generation) {
        co_return; // overtaken by a drag, a drop or the page's end
    }
    self->_isLoading = false;
    if (failure) {
        self->_reportFailure(QStringLiteral("书籍排序列表加载失败"), failure);
        co_return;
    }
    self->_sortItems = std::move(items);
    Q_EMIT self->changed();
}

void BookshelfSortLogic::invalidateLoad() {
    ++_loadGeneration;
    // The running load will drop its result, so it is turned into a pending refresh.
    if (_isLoading) {
        _isLoading = false;
        _refreshPending = true;
    }
}

void BookshelfSortLogic::beginDrag() {
    if (_disposed || _isSaving) {
        return;
    }
    _isDragging = true;
    invalidateLoad();
}

void BookshelfSortLogic::endDrag() {
    _isDragging = false;
    QPointer<BookshelfSortLogic> self = this;
    // Deferred to the event loop so that a reorder called right after endDrag can set _isSaving
    // first; the refresh then waits for that save.
    QTimer::singleShot(0, this, [self] {
        if (self) {
            ErrorZone::spawn(self->refreshIfReady());
        }
    });
}

QCoro::Task<void> BookshelfSortLogic::refreshIfReady() {
    if (!_disposed && !_isDragging && !_isSaving && _refreshPending) {
        refresh();
    }
    co_return;
}

void BookshelfSortLogic::reorder(const Reorder& f) {
    if (_disposed || _isSaving) {
        return;
    }
    // A load still running holds the order from before this drop and must not replace it.
    invalidateLoad();
    QList<BookshelfItem> items = f(_sortItems);
    const QList<qint64> values = strictSorts(items);
    QList<BookshelfItem> changedItems;
    for (qsizetype i = 0; i < items.size(); ++i) {
        std::visit(
            [&](auto& record) {
                // Moving C to the front of A1, B2, C3 gives C1, A2, B3, so all three are saved;
                // swapping B and C leaves A out. The copy is appended after its sort is set.
                if (record.sort != values[i]) {
                    record.sort = values[i];
                    changedItems.append(record);
                }
            },
            items[i]);
    }
    // The held items carry the stored values from now on, so the next drop compares with them.
    _sortItems = std::move(items);
    // Set before the signal, so listeners already see the save as running.
    _isSaving = true;
    Q_EMIT changed();
    ErrorZone::spawn(persist(std::move(changedItems)));
}

QCoro::Task<void> BookshelfSortLogic::persist(QList<BookshelfItem> changedItems) {
    QPointer<BookshelfSortLogic> self = this;
    bool ok = false;
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> saving = _saveItems(std::move(changedItems));
        ok = co_await saving;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    self->_isSaving = false;
    // Taken out before any callback runs, so the loop below works on a list that a callback can't
    // extend. The callbacks also run after a failed save or a dispose.
    auto waiting = std::move(self->_afterSave);
    self->_afterSave.clear();
    if (!self->_disposed) {
        if (!ok || failure) {
            // The reload shows the order that is actually stored.
            self->_refreshPending = true;
            self->_reportFailure(QStringLiteral("排序更新失败"), failure);
        }
        Q_EMIT self->changed();
        co_await self->refreshIfReady();
    }
    for (auto& then : waiting) {
        then();
    }
}

void BookshelfSortLogic::whenSaved(std::function<void()> then) {
    if (!_isSaving) {
        then();
        return;
    }
    _afterSave.push_back(std::move(then));
}

void BookshelfSortLogic::dispose() {
    if (_disposed) {
        return;
    }
    _disposed = true;
    // Makes a load in progress drop its result. A running save is not stopped.
    ++_loadGeneration;
}
