// The push half of the sync cycle: every locally changed group, book, volume, chapter and
// statistic goes to the server in a fixed order, each accepted request acknowledged in one
// transaction; word-count plans follow the statistics (sync_util_plan.cpp). The
// repairs before the volume and chapter pushes keep the server from refusing rows whose book
// is gone; book covers go to object storage before their books.
#include "data/account/account.h"
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_book_foreshadow.h"
#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_group.h"
#include "data/local/mapper/writer/tb_statistic.h"
#include "data/local/mapper/writer/tb_sync.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "data/local/sqlite/sqlite_database.h"
#include "data/local/sync_identity_repair_util.h"
#include "data/local/tb_base.h"
#include "platform/object_storage/object_storage_client.h"
#include "services/sync/sync_feedback_policy.h"
#include "services/sync/sync_util.h"
#include "services/sync/sync_util_members.h"
#include "services/upload/qny_util.h"
#include "utils/book_cover_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/list_util.h"
#include "utils/log_util.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <qcoro/qcorofuture.h>
#include <vector>
#include <stdexcept>

namespace syncpush {
// Sends local changes and stores the server's answers. _doPush fixes the order, a PushMember
// describes one data type, _pushMember cuts its dirty rows into requests, and _sendPushRequest
// sends one of them and stores the returned usns together with the sync cursor. After an identity
// repair the member is read afresh. The parent repairs look books up in the cloud through a page
// cache and then restore, delete or re-home local rows. Books whose cover failed are collected by
// _uploadBookCover and stay out of the run's later book requests; for a book new to the server,
// its volumes and chapters wait too.
const QString kTransactionFailed = QStringLiteral("事务操作失败");
const QString kCoverRetry = QStringLiteral("书籍封面上传失败，将在下次同步时重试");

// A missing or non-string value becomes an empty string, so callers test for blank ids and need
// not test for types.
QString text(const Json& value) {
    return value.is_string() ? JsonUtil::q(value.get<std::string>()) : QString();
}

// Carries the cursor over the returned usns that follow it without a gap: a usn further up
// may belong past another device's change that this device has not pulled yet.
QCoro::Task<void> advanceCursor(Transaction& txn, QList<qint64> usns) {
    TBSync sync(&txn);
    const qint64 last = co_await sync.findLastSyncUsn();
    std::sort(usns.begin(), usns.end());
    if (!usns.isEmpty()) {
        // The highest returned usn is remembered even when a gap below it keeps the cursor from
        // getting there.
        acknowledgedUsnCeiling() = std::max(acknowledgedUsnCeiling(), usns.back());
    }
    qint64 current = last;
    for (qint64 usn : usns) {
        // Numbers the cursor already covers, duplicates included, are stepped over and do not
        // count as a gap.
        if (usn <= current) {
            continue;
        }
        // With the cursor at 10 and the answers 11, 12 and 14 it stops at 12; moving to 14 would
        // make the next pull skip whatever stands at 13.
        if (usn != current + 1) {
            break;
        }
        current = usn;
    }
    if (current > last) {
        co_await sync.updateSyncUsn(current);
    }
}

} // namespace syncpush

QString SyncUtil::_pushRefusalText(const ResponseEntity& reply) {
    // A 409 names refused ids; one that names none the push sent cannot be repaired.
    return reply.status == 409 ? QString::fromUtf8(SyncFeedbackPolicy::cloudDataErrorText) : reply.message;
}

QCoro::Task<void> SyncUtil::_advanceLastSyncUsn(tvlo::db::SqlTransaction& txn, QList<qint64> usns) {
    co_await syncpush::advanceCursor(txn, std::move(usns));
}

namespace syncpush {
using HardDelete = std::function<QCoro::Task<int>(Transaction&, QString id, bool neverSynced)>;

// Turns a volume or chapter whose book is gone into a permanent deletion, in one transaction:
// false when the row is missing or already expunged, or its book has come back.
QCoro::Task<bool> markOrphanExpunged(std::string table, QString id, HardDelete hardDelete) {
    // Set inside the transaction and read after it: the result of runTransaction tells whether it
    // committed, not whether a row was changed.
    auto marked = std::make_shared<bool>(false);
    auto action = [table, id, hardDelete, marked](Transaction& txn) -> QCoro::Task<void> {
        const TBBase base(&txn);
        // A table name cannot be bound as a parameter, so it is joined into the statement; both
        // callers pass a fixed literal. The id is bound.
        const std::string sql = "SELECT bookId, usn, expunged FROM " + table + " WHERE id=?";
        const TBBase::SqlArgs args = tvlo::db::sqlArgs(JsonUtil::s(id));
        const TBBase::SqlRows rows = co_await base.rawQuery(sql, args);
        if (rows.empty() || TBBase::parseInt(rows.front().value("expunged", Json())).value_or(0) == 1) {
            co_return;
        }
        const QString bookId = text(rows.front().value("bookId", Json()));
        if (!bookId.trimmed().isEmpty()) {
            const TBBook books(&txn);
            const std::optional<BookEntity> book = co_await books.findBook(bookId);
            // The caller has already found the parent missing, but that was outside this
            // transaction. The second look keeps a row whose book has been restored in between.
            if (book && book->expunged != 1) {
                co_return; // the parent has come back
            }
        }
        // A usn of 0, or an unreadable one, means that the server has not acknowledged the row.
        // hardDelete is told so, as it deals with rows of both kinds.
        const bool neverSynced = TBBase::parseInt(rows.front().value("usn", Json())).value_or(0) == 0;
        co_await hardDelete(txn, id, neverSynced);
        *marked = true;
    };
    const bool committed = co_await TBBase::runTransaction(action);
    co_return committed&&* marked;
}

QString idOfRecord(const Json& record) {
    return text(record.value("id", Json()));
}

std::optional<qint64> lastUsnOf(const Json& page) {
    if (page.empty() || !page.back().is_object()) {
        return std::nullopt;
    }
    return TBBase::parseInt(page.back().value("usn", Json()));
}

// A page read before that holds the rows right after afterUsn: one asked from afterUsn or
// before it that reaches past it (or ends the list).
std::optional<Json> pageCovering(const QMap<qint64, Json>& pages, qint64 afterUsn) {
    // QMap iterates in ascending key order, so the loop can end at the first key past afterUsn. A
    // full page asked from 0 whose last usn is 80 serves a lookup from 50 but not one from 80; a
    // short page asked from 0 serves both, since nothing follows it. The page may also hold rows
    // before afterUsn, which does no harm to a search by id.
    for (auto it = pages.constBegin(); it != pages.constEnd() && it.key() <= afterUsn; ++it) {
        if (it.key() == afterUsn) {
            return it.value();
        }
        const bool endsTheList = static_cast<int>(it.value().size()) < kLookupPageSize;
        const std::optional<qint64> last = lastUsnOf(it.value());
        if (endsTheList || (last && *last > afterUsn)) {
            return it.value();
        }
    }
    return std::nullopt;
}

// The books with chapters in conflict. Their permanent deletion and that of their volumes wait
// for the writer's answer, which may bring a chapter back with its book.
QCoro::Task<QSet<QString>> booksAwaitingConflicts() {
    const TBBase base;
    const TBBase::SqlRows rows =
        co_await base.rawQuery("SELECT DISTINCT bookId FROM book_chapter WHERE conflict=1");
    QSet<QString> out;
    for (const Json& row : rows) {
        out.insert(text(row.value("bookId", Json())));
    }
    co_return out;
}
} // namespace syncpush

// ---- the order ----------------------------------------------------------------------------

QCoro::Task<bool> SyncUtil::_doPush() {
    std::weak_ptr<SyncUtil*> self = _self;
    // Captures the weak handle and not the engine, so it can be called after an await during which
    // the engine was destroyed.
    auto alive = [self] {
        auto s = self.lock();
        return s && *s;
    };
    _identityRepairCounts.clear();
    _bookAcknowledged = false;
    // The state of a single run. Clearing it here lets a cover that failed in the last cycle be
    // tried again.
    _coverFailedBookIds.clear();
    _heldBackParentBookIds.clear();
    TBSync sync;
    // Read before the first request, because acknowledgements move the stored cursor. The book and
    // mind-map pulls below start from this older position and so also see what other devices
    // changed before the push.
    const qint64 u0 = co_await sync.findLastSyncUsn();

    // Groups go before books, books before volumes and volumes before chapters, so a parent
    // reaches the server ahead of the rows that name it. A member that returns false ends the run.
    const bool groups = co_await _pushGroup();
    if (!groups || !alive()) {
        co_return false;
    }
    // Has to come before the books go up: a dirty book that was deleted in the cloud would
    // otherwise be sent there again.
    co_await _repairCloudDeletedLocalBooksBeforePush();
    if (!alive()) {
        co_return false;
    }
    const bool books = co_await _pushBook();
    if (!books || !alive()) {
        co_return false;
    }
    if (_bookAcknowledged) {
        // The server may have merged the pushed books with other devices' changes.
        const bool pulled = co_await _pullBook(u0, false);
        if (!pulled || !alive()) {
            co_return false;
        }
        const bool mindMapsPulled = co_await _pullMindMap(u0, false);
        if (!mindMapsPulled || !alive()) {
            co_return false;
        }
    }
    co_await _repairOrphanVolumesBeforePush();
    if (!alive()) {
        co_return false;
    }
    const bool volumes = co_await _pushVolume();
    if (!volumes || !alive()) {
        co_return false;
    }
    co_await _repairOrphanChaptersBeforePush();
    if (!alive()) {
        co_return false;
    }
    // Permanently deleted chapters and live ones use separate endpoints; this call sends the
    // deletions, the next one the live texts.
    const bool reduced = co_await _pushChapter(true);
    if (!reduced || !alive()) {
        co_return false;
    }
    const bool updated = co_await _pushChapter(false);
    if (!updated || !alive()) {
        co_return false;
    }
    const bool statistics = co_await _pushStatistic();
    if (!statistics || !alive()) {
        co_return false;
    }
    const bool plans = co_await _pushCodeWordPlan();
    if (!plans || !alive()) {
        co_return false;
    }
    co_await _repairCloudDeletedLocalMemoGroupsBeforePush();
    if (!alive()) {
        co_return false;
    }
    const bool memoGroups = co_await _pushMemoGroup();
    if (!memoGroups || !alive()) {
        co_return false;
    }
    co_await _repairCloudDeletedLocalMemoNotesBeforePush();
    if (!alive()) {
        co_return false;
    }
    co_await _repairOrphanMemoNotesBeforePush();
    if (!alive()) {
        co_return false;
    }
    co_await _repairOrphanMemoAssetsBeforePush();
    if (!alive()) {
        co_return false;
    }
    const bool ownPictures = co_await _ownSharedMemoPictures();
    if (!ownPictures || !alive()) {
        co_return false;
    }
    const bool memoImages = co_await _uploadMemoImages();
    if (!memoImages || !alive()) {
        co_return false;
    }
    const bool memoNotes = co_await _pushMemoNote();
    if (!memoNotes || !alive()) {
        co_return false;
    }
    const bool memoAssets = co_await _pushMemoAsset();
    if (!memoAssets || !alive()) {
        co_return false;
    }
    const bool planning = co_await _pushCharactersAndMindMaps();
    if (!planning || !alive()) {
        co_return false;
    }
    // Books changed by the steps above (recent chapters, totals) go up once more.
    const bool booksAgain = co_await _pushBook();
    if (!booksAgain || !alive()) {
        co_return false;
    }
    // Tested at the end, so a failed cover holds back its own book, and the children of a new one,
    // while the rest of the push is done. The false result still marks the cycle as incomplete.
    if (!_coverFailedBookIds.isEmpty()) {
        _fireEvent(SyncStateUpdateEvent(syncpush::kCoverRetry, SyncStatus::error));
        co_return false;
    }
    co_return true;
}

// ---- one data type ------------------------------------------------------------------------

namespace syncpush {
using RequestSource = std::function<QCoro::Task<QList<SyncPushRow>>()>;

// The requests of a member read at once, cut as ListUtil::splitListBySize cuts them.
QCoro::Task<RequestSource> wholeListRequests(QList<SyncPushRow> rows, bool batched) {
    auto requests = std::make_shared<QList<QList<SyncPushRow>>>();
    if (batched) {
        QList<Json> bodies;
        for (const SyncPushRow& row : rows) {
            bodies.append(row.sent);
        }
        QCoro::Task<QList<QList<Json>>> splitting = ListUtil::splitListBySize(bodies);
        const QList<QList<Json>> batches = co_await splitting;
        // The batches come back as bare bodies, so the rows are matched by position: batches of 3
        // and 2 take rows 0 to 2 and then 3 to 4. This relies on the split keeping the order and
        // dropping nothing.
        qsizetype at = 0;
        for (const QList<Json>& batch : batches) {
            requests->append(rows.mid(at, batch.size()));
            at += batch.size();
        }
    } else {
        requests->append(std::move(rows));
    }
    // Hands out one request per call and an empty list at the end, which is where _pushMember
    // stops. The queue is held by a shared pointer so that copies of the std::function draw from
    // the same one.
    co_return [requests]() -> QCoro::Task<QList<SyncPushRow>> {
        co_return requests->isEmpty() ? QList<SyncPushRow>() : requests->takeFirst();
    };
}

// Groups ids by their estimated sizes, before the rows are read. A part closes when it has maxRows
// ids or when the next candidate would take it past maxBytes: with room for 100 bytes, sizes 60,
// 30 and 20 give {60, 30} and {20}. A candidate larger than maxBytes gets a part of its own.
QList<QStringList> partsOf(const QList<SyncPushCandidate>& candidates, qsizetype maxRows, qint64 maxBytes) {
    QList<QStringList> parts;
    QStringList part;
    qint64 bytes = 0;
    for (const SyncPushCandidate& candidate : candidates) {
        if (!part.isEmpty() && (part.size() >= maxRows || bytes + candidate.bytes > maxBytes)) {
            parts.append(part);
            part.clear();
            bytes = 0;
        }
        part.append(candidate.id);
        bytes += candidate.bytes;
    }
    if (!part.isEmpty()) {
        parts.append(part);
    }
    return parts;
}

// The candidates are divided at once, but their rows are read part by part, when next() needs
// them.
PartRequests::PartRequests(const QList<SyncPushCandidate>& candidates, RowsOf rowsOf, SplitParams rule)
    : _rule(std::move(rule)), _parts(partsOf(candidates)), _rowsOf(std::move(rowsOf)) {}

// Refills _pending from the next part and moves rows into the request until it is full. Rows left
// in _pending open the following request, so the borders of requests and parts need not agree.
// With a minBatchSize of at least 1, an empty result means that the parts are used up.
QCoro::Task<QList<SyncPushRow>> PartRequests::next() {
    QList<SyncPushRow> request;
    qint64 total = 0;
    for (;;) {
        if (_pending.isEmpty()) {
            if (_next >= _parts.size()) {
                break;
            }
            QCoro::Task<QList<SyncPushRow>> reading = _rowsOf(_parts[_next++]);
            _pending = co_await reading;
            // A part can yield fewer rows than ids, or none, when rows stopped qualifying since
            // the listing; the loop then goes on to the next part and does not end the request.
            continue;
        }
        const qint64 size = _pending.first().jsonBytes;
        // Here the size of the JSON counts and not the estimate. With minBatchSize 1 and
        // maxBatchBytes 100, rows of 70, 20 and 40 give a first request of two rows, as 90 + 40 is
        // over the limit. Below minBatchSize a row is taken whatever its size.
        if (request.size() >= _rule.minBatchSize &&
            (total >= _rule.maxBatchBytes || total + size > _rule.maxBatchBytes)) {
            break;
        }
        total += size;
        request.append(_pending.takeFirst());
    }
    co_return request;
}

// Builds an SQL expression for the summed byte length of the columns; for a and b it is
// (IFNULL(length(CAST(a AS BLOB)), 0) + IFNULL(length(CAST(b AS BLOB)), 0)). IFNULL is needed
// because a single NULL column would turn the whole sum into NULL. The names go into the SQL as
// they stand, so they have to be fixed column names, at least one of them.
std::string textBytes(std::initializer_list<const char*> columns) {
    std::string sum;
    for (const char* column : columns) {
        sum += (sum.empty() ? "" : " + ") + std::string("IFNULL(length(CAST(") + column + " AS BLOB)), 0)";
    }
    return "(" + sum + ")";
}

// The statement has to select columns named id and bytes. A bytes value that is missing or
// unreadable counts as 0: the row is still listed but adds no weight in partsOf.
QCoro::Task<QList<SyncPushCandidate>> candidatesOf(std::string sql, tvlo::db::SqlArgs args) {
    const TBBase base;
    const TBBase::SqlRows rows = co_await base.rawQuery(sql, args);
    QList<SyncPushCandidate> out;
    out.reserve(qsizetype(rows.size()));
    for (const Json& row : rows) {
        out.append(SyncPushCandidate{text(row.value("id", Json())),
                                     TBBase::parseInt(row.value("bytes", Json())).value_or(0)});
    }
    co_return out;
}
} // namespace syncpush

QCoro::Task<bool> SyncUtil::_pushMember(const PushMember& member) {
    // Copied into this coroutine's frame. The callbacks are coroutine lambdas, whose captures live
    // in the lambda object and not in the coroutine they start, so that object has to outlast each
    // suspended call.
    const PushMember m = member;
    std::weak_ptr<SyncUtil*> self = _self;
    auto alive = [self] {
        auto s = self.lock();
        return s && *s;
    };
    // One turn is one reading of the dirty rows. An identity repair leads to another turn, because
    // the ids and rows read before it may no longer be right.
    for (;;) {
        syncpush::RequestSource nextRequest;
        qsizetype waiting = 0;
        // With rowsOf, ids and sizes are listed first and rows are loaded as requests need them;
        // otherwise candidates loads the full list, which is then cut.
        if (m.rowsOf) {
            QCoro::Task<QList<SyncPushCandidate>> listing = m.candidateIds();
            const QList<SyncPushCandidate> candidates = co_await listing;
            waiting = candidates.size();
            auto parts = std::make_shared<syncpush::PartRequests>(candidates, m.rowsOf);
            nextRequest = [parts]() { return parts->next(); };
        } else {
            QCoro::Task<QList<SyncPushRow>> reading = m.candidates();
            QList<SyncPushRow> rows = co_await reading;
            waiting = rows.size();
            QCoro::Task<syncpush::RequestSource> cutting = syncpush::wholeListRequests(std::move(rows), m.batched);
            nextRequest = co_await cutting;
        }
        if (!alive()) {
            co_return false;
        }
        if (waiting == 0) {
            co_return true;
        }
        if (!m.label.isEmpty()) {
            LogUtil::d(QStringLiteral("需要上传%1条%2数据").arg(waiting).arg(m.label));
        }
        bool restart = false;
        for (;;) {
            QCoro::Task<QList<SyncPushRow>> taking = nextRequest();
            QList<SyncPushRow> request = co_await taking;
            if (!alive()) {
                co_return false;
            }
            if (request.isEmpty()) {
                break;
            }
            const _PushRequestStatus status = co_await _sendPushRequest(m, std::move(request));
            // Requests acknowledged before this one keep their result, since each is stored in its
            // own transaction; the rows not acknowledged stay waiting for the next cycle.
            if (status == _PushRequestStatus::failed) {
                co_return false;
            }
            if (status == _PushRequestStatus::restart) {
                restart = true;
                break;
            }
        }
        if (!restart) {
            co_return true;
        }
        if (m.beforeRestart) {
            const bool ready = co_await m.beforeRestart();
            if (!ready || !alive()) {
                co_return false;
            }
        }
    }
}

QCoro::Task<SyncUtil::_PushRequestStatus> SyncUtil::_sendPushRequest(const PushMember& m,
                                                                     QList<SyncPushRow> rows) {
    std::weak_ptr<SyncUtil*> self = _self;
    if (m.batched && !m.label.isEmpty()) {
        LogUtil::d(QStringLiteral("上传%1数量: %2").arg(m.label).arg(rows.size()));
    }
    // The body takes the sent forms; the acknowledgement needs only the rows as read.
    Json body = Json::array();
    QStringList ids;
    for (SyncPushRow& row : rows) {
        body.push_back(std::move(row.sent));
        ids.append(row.id);
    }
    // Shared and const, so the transaction's coroutine reads the same rows without copying their
    // texts.
    const auto request = std::make_shared<const QList<SyncPushRow>>(std::move(rows));
    SyncRequest push;
    push.data = std::move(body);
    const ResponseEntity reply = co_await _requestSync(m.api, push);
    auto s = self.lock();
    if (!s || !*s) {
        co_return _PushRequestStatus::failed;
    }
    if (reply.status != 200 || !reply.data.is_object()) {
        _IdentityRepairStatus status = _IdentityRepairStatus::notConflict;
        if (m.identityRepair) {
            status = co_await _repairIdentityConflict(reply, m.category, m.dataType, ids);
        }
        // A repaired conflict makes _pushMember read the rows again. A refusal that is no identity
        // conflict is logged and announced here; the remaining statuses fail without an event from
        // this method.
        if (status == _IdentityRepairStatus::repaired) {
            co_return _PushRequestStatus::restart;
        }
        if (status == _IdentityRepairStatus::notConflict) {
            if (!m.label.isEmpty()) {
                LogUtil::e(QStringLiteral("上传%1失败:").arg(m.label) + reply.message);
            }
            _fireEvent(SyncStateUpdateEvent(_pushRefusalText(reply), SyncStatus::error));
        }
        co_return _PushRequestStatus::failed;
    }
    const Json map = reply.data;
    // An answer that does not give every row of the request its usn is no
    // acknowledgement: nothing of it is stored and the rows go up again later.
    QString incomplete;
    for (const SyncPushRow& row : *request) {
        const std::string key = JsonUtil::s(row.id);
        // The answer maps row ids to usns, as in {"a1": 57, "a2": 58}. A missing id, a null or a
        // number in quotes counts as no usn.
        if (!map.contains(key) || !map[key].is_number_integer()) {
            incomplete = row.id;
            break;
        }
    }
    if (!incomplete.isEmpty()) {
        LogUtil::e(QStringLiteral("上传%1结果缺少有效的usn: id=").arg(m.label) + incomplete);
        _fireEvent(SyncStateUpdateEvent(QString::fromUtf8(SyncFeedbackPolicy::cloudDataErrorText),
                                        SyncStatus::error));
        co_return _PushRequestStatus::failed;
    }
    const auto acknowledge = m.acknowledge;
    const int chunk = m.ackChunk;
    auto action = [request, map, acknowledge, chunk](syncpush::Transaction& txn) -> QCoro::Task<void> {
        QList<qint64> usns;
        // Walks the rows in steps of ackChunk inside one transaction: 250 rows with a chunk of 100
        // go as 0 to 99, 100 to 199 and 200 to 249. The chunk has to be above 0, or start would
        // not move.
        for (qsizetype start = 0; start < request->size(); start += chunk) {
            const qsizetype end = std::min<qsizetype>(request->size(), start + chunk);
            for (qsizetype i = start; i < end; ++i) {
                const SyncPushRow& row = request->at(i);
                const std::string key = JsonUtil::s(row.id);
                if (!map.contains(key) || !map[key].is_number_integer()) {
                    throw std::runtime_error("上传结果缺少有效的usn: " + key);
                }
                const qint64 usn = map[key].get<qint64>();
                // The row goes in as it was read before the request, because it may have been
                // edited while the answer was on its way.
                co_await acknowledge(txn, row, usn);
                usns.append(usn);
            }
        }
        // Part of the same transaction, so the cursor does not pass usns whose rows failed to be
        // acknowledged.
        co_await syncpush::advanceCursor(txn, usns);
    };
    const bool committed = co_await TBBase::runTransaction(action);
    s = self.lock();
    if (!s || !*s) {
        co_return _PushRequestStatus::failed;
    }
    if (!committed) {
        if (!m.label.isEmpty()) {
            LogUtil::e(QStringLiteral("上传%1数据成功，更新本地数据事务操作失败").arg(m.label));
        }
        _fireEvent(SyncStateUpdateEvent(syncpush::kTransactionFailed, SyncStatus::error));
        co_return _PushRequestStatus::failed;
    }
    // Makes _doPush pull books and mind maps again after the book push. Set after the commit, so
    // an answer that could not be stored does not count.
    if (m.category == SyncDataCategory::book) {
        _bookAcknowledged = true;
    }
    SyncStateUpdateEvent progress(reply.message, SyncStatus::syncing);
    progress.syncDataDirection = SyncDataDirection::push;
    progress.syncDataCategory = m.category;
    progress.syncDataIdList = ids;
    _fireEvent(progress);
    co_return _PushRequestStatus::sent;
}

// ---- the four data types ------------------------------------------------------------------

QCoro::Task<bool> SyncUtil::_pushGroup() {
    PushMember member{API::pushGroup(), SyncDataCategory::group, QStringLiteral("group"),
                      QStringLiteral("分组")};
    member.ackChunk = 100;
    member.candidates = []() -> QCoro::Task<QList<SyncPushRow>> {
        GroupListFilter filter;
        filter.isDirty = true;
        const TBGroup groups;
        const QList<GroupEntity> list = co_await groups.findGroupList(filter);
        co_return syncpush::pushRows<GroupEntity>(list, [](const GroupEntity&) { return true; });
    };
    member.acknowledge = [](syncpush::Transaction& txn, const SyncPushRow& row,
                            qint64 usn) -> QCoro::Task<void> {
        const TBGroup groups(&txn);
        // Rebuilt from row.read, the record as it came from the database, and not from the sent
        // form, which can differ from it as it does for deleted chapters.
        const GroupEntity pushed = GroupEntity::fromJson(row.read);
        QCoro::Task<void> acknowledging = groups.acknowledgeSync(pushed, usn);
        co_await std::move(acknowledging);
    };
    co_return co_await _pushMember(member);
}

// Group bindings are repaired and covers uploaded before the dirty books are read, so the request
// already carries the repaired groups and the storage keys. _doPush calls this twice in a run.
QCoro::Task<bool> SyncUtil::_pushBook() {
    const TBBook books;
    co_await books.repairOrphanedGroupBindings();
    std::weak_ptr<SyncUtil*> self = _self;
    // A book whose cover did not go up stays back (dirty, with its path) for the next cycle;
    // the others go on.
    co_await _uploadBookCover();
    auto s = self.lock();
    if (!s || !*s) {
        co_return false;
    }
    PushMember member{API::pushBook(), SyncDataCategory::book, QStringLiteral("book"),
                      QStringLiteral("书籍")};
    // Copied after _uploadBookCover has added this run's failures; a copy taken earlier would let
    // those books through.
    const QSet<QString> heldBack = _coverFailedBookIds;
    member.candidates = [heldBack]() -> QCoro::Task<QList<SyncPushRow>> {
        BookListFilter filter;
        filter.isDirty = true;
        const TBBook mapper;
        const QList<BookEntity> list = co_await mapper.findBookList(filter);
        const QSet<QString> waiting = co_await syncpush::booksAwaitingConflicts();
        co_return syncpush::pushRows<BookEntity>(list, [&heldBack, &waiting](const BookEntity& book) {
            // Two things hold a book back: a failed cover, or a permanent deletion while some of
            // its chapters are in conflict. A live book with conflicts still goes up.
            return !heldBack.contains(book.id.value()) &&
                   !(book.expunged == 1 && waiting.contains(book.id.value()));
        });
    };
    member.acknowledge = [](syncpush::Transaction& txn, const SyncPushRow& row,
                            qint64 usn) -> QCoro::Task<void> {
        const TBBook mapper(&txn);
        const BookEntity pushed = BookEntity::fromJson(row.read);
        QCoro::Task<void> acknowledging = mapper.acknowledgeSync(pushed, usn);
        co_await std::move(acknowledging);
        if (pushed.expunged != 1) {
            co_return;
        }
        // The deletion stands: what the other computers' trash pull removes with the book goes
        // here too, rows pulled in after the writer deleted it among them. The foreshadow and
        // mind-map tombstones go up later in this push.
        const TBBase base(&txn);
        const TBBase::SqlRows left = co_await base.rawQuery("SELECT id FROM book WHERE id=?",
                                                            tvlo::db::sqlArgs(JsonUtil::s(row.id)));
        // If the book row is still there after the acknowledgement, the deletion has not been
        // completed here, and the planning rows are left alone.
        if (left.empty()) {
            co_await synctrash::deletePlanningRowsOfBook(txn, row.id, true);
        }
    };
    co_return co_await _pushMember(member);
}

QCoro::Task<bool> SyncUtil::_pushVolume() {
    PushMember member{API::pushVolume(), SyncDataCategory::volume, QStringLiteral("volume"),
                      QStringLiteral("分卷")};
    // Holds the books that are new to the server and stayed back because of their cover. Their
    // volumes would name a parent the server does not know.
    const QSet<QString> heldBack = _heldBackParentBookIds;
    member.candidates = [heldBack]() -> QCoro::Task<QList<SyncPushRow>> {
        VolumeListFilter filter;
        filter.isDirty = true;
        const TBVolume volumes;
        const QList<VolumeEntity> list = co_await volumes.findVolumeList(filter);
        const QSet<QString> waiting = co_await syncpush::booksAwaitingConflicts();
        co_return syncpush::pushRows<VolumeEntity>(list, [&heldBack, &waiting](const VolumeEntity& volume) {
            const QString bookId = volume.bookId.value();
            return !heldBack.contains(bookId) && !(volume.expunged == 1 && waiting.contains(bookId));
        });
    };
    member.acknowledge = [](syncpush::Transaction& txn, const SyncPushRow& row,
                            qint64 usn) -> QCoro::Task<void> {
        const TBVolume volumes(&txn);
        const VolumeEntity pushed = VolumeEntity::fromJson(row.read);
        QCoro::Task<void> acknowledging = volumes.acknowledgeSync(pushed, usn);
        co_await std::move(acknowledging);
    };
    co_return co_await _pushMember(member);
}

namespace syncpush {
// The chapters waiting for a push, in the order of the list the push always read: live
// chapters with the bytes of their texts, deletions without them.
QCoro::Task<QList<SyncPushCandidate>> chapterCandidates(bool expunged, QSet<QString> heldBack) {
    const TBBase base;
    // The cast makes length count bytes and not characters: three Chinese characters weigh 9 in a
    // UTF-8 database. Deletions weigh 0, as their text is not sent, so the row limit alone cuts
    // their parts.
    const std::string bytes = expunged ? "0" : "length(CAST(content AS BLOB))";
    const std::string sql = "SELECT id, bookId, " + bytes +
                            " AS bytes FROM book_chapter WHERE conflict = 0 AND dirty = 1 AND expunged = ? ORDER BY sort";
    const TBBase::SqlArgs args = tvlo::db::sqlArgs(expunged ? 1 : 0);
    const TBBase::SqlRows rows = co_await base.rawQuery(sql, args);
    QList<SyncPushCandidate> out;
    out.reserve(qsizetype(rows.size()));
    for (const Json& row : rows) {
        if (heldBack.contains(text(row.value("bookId", Json())))) {
            continue;
        }
        out.append(SyncPushCandidate{text(row.value("id", Json())),
                                     TBBase::parseInt(row.value("bytes", Json())).value_or(0)});
    }
    co_return out;
}

// The push rows of the chapters that still wait, in the order of the ids; the records and
// their JSON are made on a worker.
QCoro::Task<QList<SyncPushRow>> chapterPushRows(bool expunged, QStringList ids) {
    // Deletions go without their texts: the server needs only the deletion.
    const std::string columns = expunged ? TBChapter::columnsWithoutContent() : std::string("*");
    // Asks the conditions of the listing again, because a chapter can be edited, deleted or put in
    // conflict before its part is read. A row that no longer fits drops out of the request.
    const std::string where = std::string("conflict = 0 AND dirty = 1 AND expunged = ") + (expunged ? "1" : "0");
    std::function<void(Json&)> adjust;
    if (expunged) {
        adjust = [](Json& sent) {
            // The text and its count are emptied together, so the sent record does not claim words
            // it does not carry.
            sent["content"] = "";
            sent["wordCount"] = 0;
        };
    }
    // Read here and passed on by value, so the conversion on the worker does not have to reach
    // into the Account singleton.
    const qint64 userId = Account::instance().userId();
    QCoro::Task<QList<SyncPushRow>> reading = readByIds<SyncPushRow>(
        columns, "book_chapter", std::move(ids), where, pushRowOf<ChapterEntity>(userId, adjust));
    co_return co_await reading;
}
} // namespace syncpush

QCoro::Task<bool> SyncUtil::_pushChapter(bool expunged) {
    // The flag selects the endpoint, the rows and the form they are sent in; it also reaches
    // acknowledgeSync, so both kinds share the rest of the path.
    PushMember member{expunged ? API::pushReduceChapter() : API::pushUpdateChapter(),
                      SyncDataCategory::chapter, QStringLiteral("chapter"), QStringLiteral("章节")};
    member.batched = true;
    // For deletions _sendPushRequest leaves the identity repair out, and a refusal is announced as
    // an ordinary failure.
    member.identityRepair = !expunged;
    const QSet<QString> heldBack = _heldBackParentBookIds;
    // A long account's texts are read and converted a request at a time.
    member.candidateIds = [heldBack, expunged]() -> QCoro::Task<QList<SyncPushCandidate>> {
        return syncpush::chapterCandidates(expunged, heldBack);
    };
    member.rowsOf = [expunged](QStringList ids) -> QCoro::Task<QList<SyncPushRow>> {
        return syncpush::chapterPushRows(expunged, std::move(ids));
    };
    member.acknowledge = [expunged](syncpush::Transaction& txn, const SyncPushRow& row,
                                    qint64 usn) -> QCoro::Task<void> {
        const TBChapter chapters(&txn);
        const ChapterEntity pushed = ChapterEntity::fromJson(row.read);
        QCoro::Task<void> acknowledging = chapters.acknowledgeSync(pushed, usn, expunged);
        co_await std::move(acknowledging);
    };
    co_return co_await _pushMember(member);
}

QCoro::Task<bool> SyncUtil::_pushStatistic() {
    PushMember member{API::pushStatistic(), SyncDataCategory::statistic, QStringLiteral("statistic"),
                      QStringLiteral("统计")};
    member.candidates = []() -> QCoro::Task<QList<SyncPushRow>> {
        const TBStatistic statistics;
        const QList<StatisticEntity> list = co_await statistics.findStatisticList(true);
        co_return syncpush::pushRows<StatisticEntity>(list, [](const StatisticEntity&) { return true; });
    };
    member.acknowledge = [](syncpush::Transaction& txn, const SyncPushRow& row,
                            qint64 usn) -> QCoro::Task<void> {
        const TBStatistic statistics(&txn);
        const StatisticEntity pushed = StatisticEntity::fromJson(row.read);
        QCoro::Task<void> acknowledging = statistics.acknowledgeSync(pushed, usn);
        co_await std::move(acknowledging);
    };
    co_return co_await _pushMember(member);
}

// ---- covers -------------------------------------------------------------------------------

QString SyncUtil::_getFileExt(const QString& path) {
    // Takes what follows the last dot, lower-cased and reduced to ASCII letters and digits:
    // cover.PNG gives png and cover.jp_g gives jpg. With no dot, a dot at the end or nothing
    // usable after it, the result is jpg.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == path.size() - 1) {
        return QStringLiteral("jpg");
    }
    QString ext;
    for (QChar c : path.mid(dot + 1).toLower()) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
            (c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
            ext.append(c);
        }
    }
    return ext.isEmpty() ? QStringLiteral("jpg") : ext;
}

QString SyncUtil::_getImageMimeType(const QString& ext) {
    // jpg needs a case of its own because the registered type is image/jpeg. An extension outside
    // the two lists is appended as it stands, so bmp becomes image/bmp.
    const QString e = ext.toLower();
    if (e == QLatin1String("png") || e == QLatin1String("webp") || e == QLatin1String("gif")) {
        return QStringLiteral("image/") + e;
    }
    if (e == QLatin1String("jpeg") || e == QLatin1String("jpg")) {
        return QStringLiteral("image/jpeg");
    }
    return QStringLiteral("image/") + ext;
}

// Three steps that build on each other: fetch a token from the server, upload the file with it,
// then confirm the stored key and the size to the server. ok is set after the third, so an early
// return, also one caused by the engine going away, leaves it unset.
QCoro::Task<QnyResourceResult> SyncUtil::_uploadResource(QnyResourceRequest resource, qint64 sizeBytes) {
    std::weak_ptr<SyncUtil*> self = _self;
    QnyResourceResult result;
    SyncRequest tokenRequest;
    tokenRequest.queryParameters = QnyResourceUpload::tokenQuery(resource);
    const API tokenApi = API::getQnyResourceToken();
    const ResponseEntity tokenReply = co_await _requestSync(tokenApi, tokenRequest);
    if (auto s = self.lock(); !s || !*s) {
        co_return result;
    }
    if (tokenReply.status != 200 || !tokenReply.data.is_object()) {
        result.message = tokenReply.message;
        co_return result;
    }
    const QString token = syncpush::text(tokenReply.data.value("token", Json()));
    const Json keyValue = tokenReply.data.value("key", Json());
    // The server may leave the key out. The key that counts afterwards is the one the upload
    // returns, not this one.
    const std::optional<QString> key =
        keyValue.is_string() ? std::optional<QString>(syncpush::text(keyValue)) : std::nullopt;
    std::optional<QString> stored;
    try {
        QCoro::Task<std::optional<QString>> uploading = QnyUtil::upload(resource.file, token, key);
        stored = co_await uploading;
    } catch (const std::exception& e) {
        result.message = QString::fromUtf8(e.what());
        // Lets the caller tell an upload that threw from a refused request or an upload that
        // returned no key.
        result.raised = true;
        co_return result;
    }
    if (auto s = self.lock(); !s || !*s) {
        co_return result;
    }
    if (!stored) {
        result.message = QStringLiteral("QNY服务异常");
        co_return result;
    }
    // Filled before the confirmation, so a caller has to go by ok and not by the presence of a
    // key.
    result.key = *stored;
    SyncRequest confirm;
    confirm.data = QnyResourceUpload::confirmBody(resource, *stored, sizeBytes);
    const API confirmApi = API::confirmQnyResource();
    const ResponseEntity confirmReply = co_await _requestSync(confirmApi, confirm);
    if (auto s = self.lock(); !s || !*s) {
        co_return result;
    }
    if (confirmReply.status != 200) {
        result.message = confirmReply.message;
        co_return result;
    }
    result.ok = true;
    co_return result;
}

QCoro::Task<bool> SyncUtil::_uploadBookCover() {
    std::weak_ptr<SyncUtil*> self = _self;
    BookListFilter filter;
    filter.isDirty = true;
    const TBBook books;
    const QList<BookEntity> list = co_await books.findBookList(filter);
    bool allUploaded = true;
    for (const BookEntity& book : list) {
        const QString bookId = book.id.value();
        const QString cover = book.cover;
        // A book that failed earlier in this run is not tried again, which matters because
        // _pushBook runs twice in one push.
        if (cover.isEmpty() || _coverFailedBookIds.contains(bookId)) {
            continue;
        }
        // Only pictures inside the cover folder are ours to upload (and delete afterwards); a
        // storage key or a path from elsewhere is left as it is.
        const std::optional<QString> file = BookCoverUtil::imageFile(cover);
        if (!file) {
            continue;
        }
        QnyResourceRequest resource;
        resource.resourceType = QStringLiteral("book_cover");
        resource.businessId = bookId;
        // A fresh id for this attempt, written as 32 hex digits without braces or hyphens.
        resource.resourceId = QUuid::createUuid().toString(QUuid::Id128);
        resource.ext = _getFileExt(*file);
        resource.file = *file;
        resource.mimeType = _getImageMimeType(resource.ext);
        const qint64 sizeBytes = QFileInfo(*file).size();

        QCoro::Task<QnyResourceResult> uploading = _uploadResource(resource, sizeBytes);
        const QnyResourceResult uploaded = co_await uploading;
        if (auto s = self.lock(); !s || !*s) {
            co_return false;
        }
        if (!uploaded.ok) {
            LogUtil::e(QStringLiteral("书籍封面上传失败，本次不上传该书: bookId=") + bookId +
                       QStringLiteral(", message=") + uploaded.message);
            _coverFailedBookIds.insert(bookId);
            // With usn 0 the server does not have the book yet, so its volumes and chapters have
            // to wait with it. A book the server already knows holds back just itself.
            if (book.usn == 0) {
                _heldBackParentBookIds.insert(bookId);
            }
            allUploaded = false;
            continue;
        }
        // Only the path that was uploaded gives way to the key: a cover picked meanwhile stays.
        const TBBase base;
        const std::string sql =
            "UPDATE book SET cover=?, dirty=1, updatedAt=? WHERE id=? AND cover=? AND expunged=0";
        const TBBase::SqlArgs args = tvlo::db::sqlArgs(JsonUtil::s(uploaded.key), TBBase::now(),
                                                       JsonUtil::s(bookId), JsonUtil::s(cover));
        const int changed = co_await base.rawUpdate(sql, args);
        // The local picture is removed once the row points to the storage key. With 0 rows
        // changed, the cover or the book was changed during the upload, and the file stays.
        if (changed > 0) {
            QFile::remove(*file);
        }
    }
    co_return allUploaded;
}

// ---- repairs before the volume and chapter pushes -----------------------------------------

QCoro::Task<std::optional<BookEntity>> SyncUtil::_findActiveLocalBook(QString bookId) {
    // A blank id, a missing row and an expunged row give the same empty answer; the callers treat
    // the three alike.
    if (bookId.trimmed().isEmpty()) {
        co_return std::nullopt;
    }
    const TBBook books;
    const std::optional<BookEntity> book = co_await books.findBook(bookId);
    if (!book || book->expunged == 1) {
        co_return std::nullopt;
    }
    co_return book;
}

QCoro::Task<SyncUtil::_CloudBookLookupResult> SyncUtil::_lookupActiveCloudBook(QString bookId) {
    const API pullApi = API::pullBook();
    const QString failureLog = QStringLiteral("查询云端父书籍失败: bookId=");
    // The pointer to member selects the page cache, so the same lookup can serve another kind of
    // record with a cache of its own.
    _CloudPages SyncUtil::*const pages = &SyncUtil::_cloudBookPages;
    co_return co_await _lookupActiveCloudRecord(pullApi, pages, bookId, failureLog, "book");
}

QCoro::Task<SyncUtil::_CloudLookupResult>
SyncUtil::_lookupActiveCloudRecord(API pullApi, _CloudPages SyncUtil::*pages, QString id,
                                   QString failureLog, std::string localTable) {
    // completed tells two empty results apart: unset, the cloud gave no usable answer; set without
    // a record, the cloud holds no live copy. Callers may delete local rows on the second and must
    // not on the first.
    _CloudLookupResult result;
    if (id.trimmed().isEmpty()) {
        result.completed = true;
        co_return result;
    }
    std::weak_ptr<SyncUtil*> self = _self;
    const TBBase base;
    const std::string sql = "SELECT usn FROM " + localTable + " WHERE id=?";
    const TBBase::SqlArgs args = tvlo::db::sqlArgs(JsonUtil::s(id));
    const TBBase::SqlRows local = co_await base.rawQuery(sql, args);
    if (auto s = self.lock(); !s || !*s) {
        co_return result;
    }
    // A row that is missing locally counts as received at 0, so its search starts at the beginning
    // of the list.
    const qint64 receivedUsn =
        local.empty() ? 0 : TBBase::parseInt(local.front().value("usn", Json())).value_or(0);
    _CloudPages& cache = this->*pages;
    // The cloud copy has at least the usn this computer last received for the row: the paging
    // starts there (one page for a row the cloud holds as received), and pages read earlier in
    // the run answer again, so edited rows cost a page each at most, never a paging of the
    // list from its start. A stored usn above the cloud copy's cannot come from the server;
    // should one be there, the part of the list before it is read too, only when the rest
    // holds no live copy, so the answer is the one a paging from the start gives.
    const qint64 from = std::max<qint64>(0, receivedUsn - 1);
    for (int pass = 0; pass < 2; ++pass) {
        // The first pass reads from the received position to the end of the list, the second from
        // 0 up to that position. When the start was 0 the first pass has read the whole list, and
        // the second is left out.
        const std::optional<qint64> until = pass == 0 ? std::nullopt : std::optional<qint64>(from);
        if (until && *until <= 0) {
            break;
        }
        qint64 afterUsn = pass == 0 ? from : 0;
        for (;;) {
            // Every lookup of one repair run reads the same copy of the cloud's list: a page
            // read before that holds the rows after afterUsn serves again.
            std::optional<Json> cached = syncpush::pageCovering(cache.byAfterUsn, afterUsn);
            if (!cached) {
                SyncRequest page;
                page.queryParameters =
                    Json{{"afterUsn", afterUsn}, {"count", syncpush::kLookupPageSize}, {"isFull", true}};
                const ResponseEntity reply = co_await _requestSync(pullApi, page);
                if (auto s = self.lock(); !s || !*s) {
                    co_return result;
                }
                if (reply.status != 200 || !reply.data.is_array()) {
                    LogUtil::e(failureLog + id + QStringLiteral(", message=") + reply.message);
                    co_return result;
                }
                // Stored under the usn that was asked for and not under that of its first row,
                // because pageCovering compares the requested positions.
                cache.byAfterUsn.insert(afterUsn, reply.data);
                cached = reply.data;
            }
            const Json& records = *cached;
            for (const Json& record : records) {
                // An expunged copy does not end the search. The paging goes on, and if no live
                // copy turns up the lookup completes without a record.
                if (record.is_object() && syncpush::idOfRecord(record) == id &&
                    TBBase::parseInt(record.value("expunged", Json())).value_or(0) != 1) {
                    result.completed = true;
                    result.record = record;
                    co_return result;
                }
            }
            if (static_cast<int>(records.size()) < syncpush::kLookupPageSize) {
                break;
            }
            const std::optional<qint64> last = syncpush::lastUsnOf(records);
            // Returning with completed unset keeps a broken paging from being taken for a missing
            // record, which could lead to a deletion.
            if (!last || *last <= afterUsn) {
                // A page that does not move on would be asked for without end.
                LogUtil::e(failureLog + id + QStringLiteral(", message=分页未前进"));
                co_return result;
            }
            // With until at 499, a page of the second pass that ends at 520 closes it.
            if (until && *last >= *until) {
                break; // the first pass read on from here
            }
            afterUsn = *last;
        }
    }
    result.completed = true;
    co_return result;
}

QCoro::Task<std::optional<bool>> SyncUtil::_hasActiveCloudBook(QString bookId) {
    const _CloudBookLookupResult lookup = co_await _lookupActiveCloudBook(bookId);
    // The result has three values: empty when the cloud gave no answer, false when it has no live
    // copy, true when it has one. Code that deletes must test for a definite false.
    if (!lookup.completed) {
        co_return std::nullopt;
    }
    co_return lookup.record.has_value();
}

QCoro::Task<std::optional<bool>> SyncUtil::_recoverParentBookBeforeChapterPush(QString bookId) {
    const _CloudBookLookupResult lookup = co_await _lookupActiveCloudBook(bookId);
    if (!lookup.completed) {
        co_return std::nullopt;
    }
    if (!lookup.record) {
        co_return false;
    }
    const Json record = *lookup.record;
    auto action = [record](syncpush::Transaction& txn) -> QCoro::Task<void> {
        const TBBook books(&txn);
        BookEntity book = BookEntity::fromJson(record);
        // Called for a parent without an active local row, so a row found here is an expunged one,
        // and the cloud's live copy is written over it.
        const std::optional<BookEntity> existing = co_await books.findBook(book.id.value());
        if (existing) {
            co_await books.updateBook(book, true);
        } else {
            co_await books.createBook(book, true);
        }
    };
    const bool committed = co_await TBBase::runTransaction(action);
    // A failed write is reported like a missing answer, so the orphaned row waits for another
    // cycle and is not deleted.
    if (!committed) {
        co_return std::nullopt;
    }
    co_return true;
}

QCoro::Task<bool> SyncUtil::_markOrphanVolumeExpunged(QString volumeId) {
    auto hardDelete = [](syncpush::Transaction& txn, QString id, bool neverSynced) -> QCoro::Task<int> {
        const TBVolume volumes(&txn);
        co_return co_await volumes.hardDeleteVolume(id, neverSynced);
    };
    co_return co_await syncpush::markOrphanExpunged("book_volume", volumeId, hardDelete);
}

QCoro::Task<bool> SyncUtil::_markOrphanChapterExpunged(QString chapterId) {
    auto hardDelete = [](syncpush::Transaction& txn, QString id, bool neverSynced) -> QCoro::Task<int> {
        const TBChapter chapters(&txn);
        co_return co_await chapters.hardDeleteChapter(id, neverSynced);
    };
    co_return co_await syncpush::markOrphanExpunged("book_chapter", chapterId, hardDelete);
}

QCoro::Task<bool> SyncUtil::_deleteCloudDeletedLocalBook(QString bookId) {
    enum class Outcome { missing, unsynced, deleted };
    // Carries the decision out of the transaction. missing ends in false, deleted in true, and
    // unsynced leaves the rows unchanged and hands the book to _rehomeCloudDeletedBook, which uses
    // a transaction of its own.
    auto outcome = std::make_shared<Outcome>(Outcome::missing);
    auto action = [bookId, outcome](syncpush::Transaction& txn) -> QCoro::Task<void> {
        const TBBase base(&txn);
        const std::string id = JsonUtil::s(bookId);
        const TBBase::SqlRows book =
            co_await base.rawQuery("SELECT id FROM book WHERE id=?", tvlo::db::sqlArgs(id));
        if (book.empty()) {
            co_return;
        }
        // Writing that never reached the server must not vanish with the book.
        const bool unsynced = co_await synctrash::hasUnsyncedWriting(txn, bookId);
        if (unsynced) {
            *outcome = Outcome::unsynced;
            co_return;
        }
        // Volumes, conflicts, chapters, foreshadows and mind maps go in the same transaction as
        // the book itself, so a failure part way leaves the book with its parts.
        co_await base.rawDelete("DELETE FROM book_volume WHERE bookId=?", tvlo::db::sqlArgs(id));
        co_await base.rawDelete("DELETE FROM book_chapter_conflict WHERE bookId=?", tvlo::db::sqlArgs(id));
        co_await base.rawDelete("DELETE FROM book_chapter WHERE bookId=?", tvlo::db::sqlArgs(id));
        TBBookForeshadow foreshadows(&txn);
        co_await foreshadows.deleteByBookId(bookId);
        TBBookMindMap mindMaps(&txn);
        co_await mindMaps.deleteByBookId(bookId);
        const TBBook books(&txn);
        co_await books.deleteBookFromDB(bookId);
        *outcome = Outcome::deleted;
    };
    const bool committed = co_await TBBase::runTransaction(action);
    if (!committed) {
        co_return false;
    }
    if (*outcome == Outcome::unsynced) {
        co_return co_await _rehomeCloudDeletedBook(bookId);
    }
    co_return *outcome == Outcome::deleted;
}

QCoro::Task<bool> SyncUtil::_rehomeCloudDeletedBook(QString bookId) {
    // The cloud's copy is gone, so the book's unsynced writing goes up again as a new book in
    // the trash: fresh ids for the whole book (usn 0), then the trash, in one transaction.
    auto maps = std::make_shared<IdReplacementsByType>();
    auto action = [bookId, maps](syncpush::Transaction& txn) -> QCoro::Task<void> {
        *maps = co_await synctrash::rehomeBook(txn, bookId);
    };
    std::weak_ptr<SyncUtil*> self = _self;
    const bool committed = co_await TBBase::runTransaction(action);
    if (!committed) {
        // After a failed transaction the book is still there under its old id, and false keeps the
        // callers from counting it as handled.
        LogUtil::w(QStringLiteral("云端已删除的本地书籍仍有未同步内容，移入回收站失败: bookId=") + bookId);
        co_return false;
    }
    const IdReplacementsByType replaced = *maps;
    // Announced after the commit, so listeners are not sent to ids that a rollback has taken away.
    QCoro::Task<void> announcing = _announceRehomedBooks(replaced);
    co_await announcing;
    if (auto s = self.lock(); !s || !*s) {
        co_return false;
    }
    LogUtil::i(QStringLiteral("云端已删除的本地书籍仍有未同步内容，已换新标识移入回收站: bookId=") + bookId +
               QStringLiteral(", newBookId=") + replaced.value(QStringLiteral("book")).value(bookId));
    co_return true;
}

QCoro::Task<int> SyncUtil::_repairCloudDeletedLocalBooksBeforePush() {
    _cloudBookPages.clear(); // the cloud may have changed since the last run
    const TBBase base;
    // Collects the books that dirty live rows belong to. k ranks the sources: the books themselves
    // when their usn is not 0, then volumes, chapters without a conflict, and mind maps; s keeps
    // the books in their sort order. UNION ALL leaves duplicates in, and the loop below keeps the
    // first place of an id.
    const std::string sql =
        "SELECT id AS bookId FROM (SELECT id, 0 AS k, sort AS s FROM book WHERE dirty=1 AND expunged=0 AND "
        "usn<>0"
        " UNION ALL SELECT bookId, 1, 0 FROM book_volume WHERE dirty=1 AND expunged=0"
        " UNION ALL SELECT bookId, 2, 0 FROM book_chapter WHERE dirty=1 AND expunged=0 AND conflict=0"
        " UNION ALL SELECT bookId, 3, 0 FROM book_mind_map WHERE dirty=1 AND expunged=0) ORDER BY k, s";
    const TBBase::SqlRows rows = co_await base.rawQuery(sql);
    QStringList ids;
    for (const Json& row : rows) {
        const QString id = syncpush::text(row.value("bookId", Json()));
        if (!id.trimmed().isEmpty() && !ids.contains(id)) {
            ids.append(id);
        }
    }
    std::weak_ptr<SyncUtil*> self = _self;
    int count = 0;
    for (const QString& id : ids) {
        const std::optional<BookEntity> local = co_await _findActiveLocalBook(id);
        // A book with usn 0 has not been acknowledged by the server, so its absence from the cloud
        // is no sign of a deletion.
        if (!local || local->usn == 0) {
            continue;
        }
        const std::optional<bool> inCloud = co_await _hasActiveCloudBook(id);
        if (auto s = self.lock(); !s || !*s) {
            co_return count;
        }
        // A definite no is needed to go on. Without an answer the book is left as it is for a
        // later run.
        if (!inCloud || *inCloud) {
            continue;
        }
        const bool removed = co_await _deleteCloudDeletedLocalBook(id);
        // Also true for a book that was moved to the trash under fresh ids, so count covers both
        // outcomes.
        if (removed) {
            LogUtil::i(QStringLiteral("检测到云端已删除本地旧书，上传前已清理本地书籍和子数据: bookId=") +
                       id);
            ++count;
        }
    }
    if (count > 0) {
        LogUtil::i(QStringLiteral("已清理%1本云端已删除的本地旧书，避免旧设备重新上传已删除数据").arg(count));
    }
    co_return count;
}

QCoro::Task<std::optional<bool>> SyncUtil::_repairOrphanRow(QString id, QString bookId, qint64 usn,
                                                            bool chapter, QMap<QString, bool>* recovered) {
    // Tries to bring the parent back from the cloud and turns the row into a permanent deletion
    // when there is none. The result is true when the row was marked, false when it stays as it
    // is, and empty when the engine has gone, which ends the caller's loop.
    const QString kind = chapter ? QStringLiteral("章节") : QStringLiteral("分卷");
    const QString idName = chapter ? QStringLiteral("chapterId=") : QStringLiteral("volumeId=");
    std::weak_ptr<SyncUtil*> self = _self;
    // A row without a book id has no parent to look up and goes straight to the marking below.
    if (!bookId.trimmed().isEmpty()) {
        std::optional<bool> answer;
        if (recovered->contains(bookId)) {
            answer = recovered->value(bookId);
        } else {
            answer = co_await _recoverParentBookBeforeChapterPush(bookId);
            if (auto s = self.lock(); !s || !*s) {
                co_return std::nullopt;
            }
            // Definite answers are kept for the caller's whole loop, so ten orphans of one book
            // cost one lookup. A missing answer is not kept and is asked for again at the next
            // row.
            if (answer) {
                recovered->insert(bookId, *answer);
            }
        }
        if (!answer) {
            co_return false; // no cloud answer: the row waits for the next cycle
        }
        if (*answer) {
            const std::optional<BookEntity> back = co_await _findActiveLocalBook(bookId);
            // Looks in the local table even though the recovery reported success, because an
            // answer taken from the map may be older than the table. Without an active book the
            // row goes on to the marking, where the parent is checked once more.
            if (back) {
                LogUtil::i(QStringLiteral("已恢复孤儿%1的父书籍，继续上传%1: ").arg(kind) + idName + id +
                           QStringLiteral(", bookId=") + bookId);
                co_return false;
            }
        }
    }
    bool marked = false;
    if (chapter) {
        marked = co_await _markOrphanChapterExpunged(id);
    } else {
        marked = co_await _markOrphanVolumeExpunged(id);
    }
    if (marked) {
        LogUtil::i(QStringLiteral("检测到孤儿%1，已转为彻底删除并交给云同步清理: ").arg(kind) + idName + id +
                   QStringLiteral(", bookId=") + bookId + QStringLiteral(", usn=%1").arg(usn));
    }
    co_return marked;
}

QCoro::Task<int> SyncUtil::_repairOrphanVolumesBeforePush() {
    _cloudBookPages.clear(); // the cloud may have changed since the last run
    VolumeListFilter filter;
    filter.isDirty = true;
    filter.isExpunged = false;
    const TBVolume volumes;
    const QList<VolumeEntity> list = co_await volumes.findVolumeList(filter);
    // Lives for this run alone. The chapter repair starts with a map of its own and a cleared page
    // cache.
    QMap<QString, bool> recovered;
    int count = 0;
    for (const VolumeEntity& volume : list) {
        const QString bookId = volume.bookId.value();
        const std::optional<BookEntity> book = co_await _findActiveLocalBook(bookId);
        if (book) {
            continue;
        }
        const std::optional<bool> marked =
            co_await _repairOrphanRow(volume.id.value(), bookId, volume.usn, false, &recovered);
        if (!marked) {
            co_return count; // the engine went away
        }
        count += *marked ? 1 : 0;
    }
    if (count > 0) {
        LogUtil::i(QStringLiteral("已修复%1条孤儿分卷，避免上传分卷时因父书籍不存在失败").arg(count));
    }
    co_return count;
}

QCoro::Task<int> SyncUtil::_repairOrphanChaptersBeforePush() {
    _cloudBookPages.clear(); // the cloud may have changed since the last run
    ChapterListFilter filter;
    filter.isDirty = true;
    filter.isExpunged = false;
    // Chapters in conflict are not pushed, as chapterCandidates asks for conflict = 0, so they
    // need no repair here.
    filter.isConflict = false;
    const TBChapter chapters;
    const QList<ChapterEntity> list = co_await chapters.findChapterList(filter);
    std::weak_ptr<SyncUtil*> self = _self;
    QMap<QString, bool> recovered;
    // Differs from recovered: that map tells whether a missing parent was restored from the cloud,
    // this one whether a book present here still lives in the cloud.
    QMap<QString, bool> inCloud;
    QSet<QString> removedBooks;
    int count = 0;
    for (const ChapterEntity& chapter : list) {
        const QString id = chapter.id.value();
        const QString bookId = chapter.bookId.value();
        // The list was read before the loop and still names the chapters of a book that an earlier
        // turn removed.
        if (removedBooks.contains(bookId)) {
            continue; // gone with its book
        }
        const std::optional<BookEntity> book = co_await _findActiveLocalBook(bookId);
        if (!book) {
            const std::optional<bool> marked =
                co_await _repairOrphanRow(id, bookId, chapter.usn, true, &recovered);
            if (!marked) {
                co_return count;
            }
            count += *marked ? 1 : 0;
            continue;
        }
        if (book->usn == 0 || book->dirty == 1) {
            continue; // the cloud's answer could not remove this book
        }
        std::optional<bool> answer;
        if (inCloud.contains(bookId)) {
            answer = inCloud.value(bookId);
        } else {
            answer = co_await _hasActiveCloudBook(bookId);
            if (auto s = self.lock(); !s || !*s) {
                co_return count;
            }
            if (answer) {
                inCloud.insert(bookId, *answer);
            }
        }
        // The book is clean and has a usn, so a definite no means that the cloud's copy was
        // deleted. _deleteCloudDeletedLocalBook saves unsent writing, such as this dirty chapter,
        // by moving the book to the trash under fresh ids.
        if (answer && !*answer) {
            const bool removed = co_await _deleteCloudDeletedLocalBook(bookId);
            if (removed) {
                removedBooks.insert(bookId);
                LogUtil::i(QStringLiteral("检测到云端已删除本地旧书，已清理本地书籍和子数据: bookId=") +
                           bookId + QStringLiteral(", dirtyChapterId=") + id);
                // The count mixes marked chapters and removed books; a removed book adds 1 however
                // many dirty chapters it had.
                ++count;
            }
        }
    }
    if (count > 0) {
        LogUtil::i(QStringLiteral("已修复%1条孤儿章节，避免上传章节时因父书籍不存在失败").arg(count));
    }
    co_return count;
}
