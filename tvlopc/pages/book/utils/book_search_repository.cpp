/*
 * Binds the generic paging loop to the account's database. The whole loop runs inside one
 * useOnlineDatabase() action, so the batches of a page share the handle passed to that action, and
 * errors from the scope or the loop reach the caller through the awaits.
 */
#include "pages/book/utils/book_search_repository.h"

#include "data/local/writer_db.h"
#include "services/visibility/content_visibility_service.h"

QCoro::Task<BookSearchPage> BookSearchRepository::search(std::optional<BookSearchCursor> cursor,
                                                         BookSearchIsCurrent isCurrent, QString keyword,
                                                         int limit) const {
    auto action = [cursor, isCurrent, keyword, limit](WriterDatabase db) -> QCoro::Task<BookSearchPage> {
        BookSearchBatchReader reader = [db, keyword, isCurrent](std::optional<BookSearchCursor> from)
            -> QCoro::Task<BookSearchBatch> {
            // nextBatch() works on this object's members while suspended, so the query has to be a
            // local that lives until the await is done.
            BookSearchQuery query(*db, ContentVisibilityPreferences::books());
            QCoro::Task<BookSearchBatch> reading = query.nextBatch(keyword, from, isCurrent);
            BookSearchBatch batch = co_await std::move(reading);
            co_return batch;
        };
        QCoro::Task<BookSearchPage> collecting = collectBookSearchPage(cursor, isCurrent, keyword, reader, limit);
        BookSearchPage page = co_await std::move(collecting);
        co_return page;
    };
    QCoro::Task<BookSearchPage> running = WriterDB::instance().useOnlineDatabase(std::move(action));
    BookSearchPage page = co_await std::move(running);
    co_return page;
}
