/*
 * Reads memo search results page by page from the writer database and reads a chosen note again
 * before it becomes a target. MemoSearchKind passes a read to the repository, which binds the
 * database and the visibility scope into a batch fetcher; collectMemoSearchPage then alternates
 * fetching candidates with matching them on a worker thread until the page overflows or the
 * candidates run out. The isCurrent callback travels along, so an outdated search stops between
 * steps and returns no results.
 */
#include "pages/memo/logics/memo_global_search_logic.h"

#include "data/account/account.h"
#include "data/local/database_operation_gate.h"
#include "data/local/mapper/writer/tb_memo_note.h"
#include "data/local/writer_db.h"
#include "event/events.h"
#include "pages/book/logics/global_search_logic_impl.h"
#include "pages/book/utils/book_global_search_access.h"
#include "services/sync/sync_util.h"
#include "services/visibility/content_visibility_service.h"

#include <QFuture>
#include <QtConcurrent>
#include <qcoro/qcorofuture.h>
#include <stdexcept>

bool isMemoSearchSessionCurrent(int sessionGeneration) { return BookGlobalSearchAccess::isCurrentSession(sessionGeneration); }

QCoro::Task<std::optional<MemoNoteEntity>> readLiveMemoNote(QString id) {
    auto action = [id](WriterDatabase db) -> QCoro::Task<std::optional<MemoNoteEntity>> {
        TBMemoNote notes(db.get());
        QCoro::Task<std::optional<MemoNoteEntity>> reading = notes.findMemoNote(id, ContentVisibilityPreferences::memos());
        std::optional<MemoNoteEntity> row = co_await reading;
        co_return row;
    };
    QCoro::Task<std::optional<MemoNoteEntity>> reading = WriterDB::instance().useOnlineDatabase(std::move(action));
    std::optional<MemoNoteEntity> row = co_await reading;
    // The row of a trashed or expunged note may still exist, so both states are checked here and
    // reported like a missing note.
    if (!row || row->deletedAt != 0 || row->expunged == 1) co_return std::nullopt;
    co_return row;
}

// ---- paging ------------------------------------------------------------------------------

QCoro::Task<MemoSearchPage> collectMemoSearchPage(std::optional<MemoSearchCursor> cursor, MemoSearchIsCurrent isCurrent,
                                                  QString keyword, MemoSearchBatchFetcher fetchBatch, int limit) {
    MemoSearchPage page;
    if (keyword.isEmpty() || limit <= 0) co_return page;
    // An empty callback counts as current, so a caller without one runs to the end.
    auto current = [&isCurrent] { return !isCurrent || isCurrent(); };
    QList<MemoSearchResult> found;
    while (current()) {
        QCoro::Task<std::vector<Json>> fetching = fetchBatch(cursor);
        std::vector<Json> batch = co_await fetching;
        ++page.batches;
        // Asked again after the wait because the answer can change while the coroutine is
        // suspended. An empty batch means the candidates are used up.
        if (!current() || batch.empty()) break;
        // Copied before the batch is moved into the request. The next cursor comes from the last
        // candidate, not the last match, so a batch without matches still moves the paging on.
        const Json last = batch.back();
        MemoSearchMatchRequest request{std::move(batch), keyword};
        QFuture<QList<MemoSearchResult>> matching = QtConcurrent::run(matchMemoSearchCandidates, std::move(request));
        const QList<MemoSearchResult> matched = co_await matching;
        ++page.workerRuns;
        if (!current()) break;
        found.append(matched);
        // One match beyond the limit proves that there is more. With limit 20, 12 matches and then
        // 9 make 21, so 20 are returned with hasMore set; exactly 20 lead to another fetch.
        if (found.size() > limit) {
            page.hasMore = true;
            page.results = found.mid(0, limit);
            co_return page;
        }
        MemoSearchCursor next;
        next.id = last.contains("id") && last["id"].is_string() ? JsonUtil::q(last["id"].get<std::string>()) : QString();
        next.updatedAt = last.contains("updatedAt") && last["updatedAt"].is_number_integer() ? last["updatedAt"].get<qint64>() : 0;
        // The same cursor again would fetch the same batch endlessly, so it ends the search with
        // an error. The first batch of a first page has no cursor to compare with.
        if (cursor && *cursor == next) throw std::logic_error("备忘录搜索游标未推进");
        cursor = next;
    }
    // Matches gathered before the search became outdated are dropped; hasMore is still false here.
    if (!current()) found.clear();
    page.results = found;
    co_return page;
}

QCoro::Task<MemoSearchPage> MemoSearchRepository::search(std::optional<MemoSearchCursor> cursor,
                                                         MemoSearchIsCurrent isCurrent, QString keyword,
                                                         int limit) const {
    auto action = [cursor, isCurrent, keyword, limit](WriterDatabase db) -> QCoro::Task<MemoSearchPage> {
        // Read once per page, so all its batches use the same scope.
        const ContentVisibilityScope scope = ContentVisibilityPreferences::memos();
        MemoSearchBatchFetcher fetch = [db, keyword, scope](std::optional<MemoSearchCursor> from)
            -> QCoro::Task<std::vector<Json>> {
            TBMemoNote notes(db.get());
            std::optional<QString> id;
            std::optional<qint64> updatedAt;
            if (from) {
                id = from->id;
                updatedAt = from->updatedAt;
            }
            QCoro::Task<TBBase::SqlRows> reading = notes.findSearchCandidates(id, updatedAt, keyword, scope);
            TBBase::SqlRows rows = co_await reading;
            co_return std::vector<Json>(rows.begin(), rows.end());
        };
        QCoro::Task<MemoSearchPage> collecting = collectMemoSearchPage(cursor, isCurrent, keyword, fetch, limit);
        MemoSearchPage page = co_await collecting;
        co_return page;
    };
    QCoro::Task<MemoSearchPage> running = WriterDB::instance().useOnlineDatabase(std::move(action));
    MemoSearchPage page = co_await running;
    co_return page;
}

// ---- the kind of the shared controller ---------------------------------------------------

QCoro::Task<MemoSearchPage> MemoSearchKind::read(std::optional<MemoSearchCursor> cursor, MemoSearchIsCurrent isCurrent,
                                                 QString keyword, int limit) const {
    return _repository.search(std::move(cursor), std::move(isCurrent), std::move(keyword), limit);
}

QCoro::Task<std::optional<MemoSearchTarget>> MemoSearchKind::recheck(MemoSearchResult result, QString keyword,
                                                                     int sessionGeneration) const {
    // The id may have been replaced since the search ran, so the note is read under the resolved
    // id, and the target carries that one too.
    const QString id = SyncUtil::resolveIdentity(QStringLiteral("memoNote"), result.id);
    QCoro::Task<std::optional<MemoNoteEntity>> reading = readLiveMemoNote(id);
    const std::optional<MemoNoteEntity> row = co_await reading;
    if (!row) co_return std::nullopt;
    co_return MemoSearchTarget{id, keyword, result.titleMatched, sessionGeneration};
}

// Supplies the instantiation that the header declares extern; without it, code using the
// controller would not link.
template class GlobalSearchLogic<MemoSearchKind>;
