#pragma once
// Inside the sync engine: the description of one pull member and one push member, shared by
// the files that implement the engine's data types.
#include "data/account/account.h"
#include "data/local/sqlite/sqlite_database.h"
#include "data/local/tb_base.h"
#include "services/sync/sync_util.h"
#include "utils/list_util.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <qcoro/qcorofuture.h>
#include <utility>
#include <vector>

// One row of a push request: what is sent, and the row as it was read, which the
// acknowledgement compares with the stored row.
struct SyncPushRow {
    QString id;
    Json sent;
    Json read;
    qint64 jsonBytes = 0; // of sent as written, for the size of a request read in parts
};

// A row waiting for a push read in parts: its id and about how many bytes its texts hold.
struct SyncPushCandidate {
    QString id;
    qint64 bytes = 0;
};

namespace syncpush {
using Transaction = tvlo::db::SqlTransaction;
constexpr int kLookupPageSize = 100;

QString text(const Json& value);
// Carries the cursor over the returned usns that follow it without a gap.
QCoro::Task<void> advanceCursor(Transaction& txn, QList<qint64> usns);
// The highest usn the server's answers gave the pushes since the cycle reset it before its
// push: above the cursor afterwards, another computer pushed between the cycle's state read
// and its push.
qint64& acknowledgedUsnCeiling();

// The rows waiting for a push as a query answers them: each row's id and bytes columns, in
// the query's order.
QCoro::Task<QList<SyncPushCandidate>> candidatesOf(std::string sql, tvlo::db::SqlArgs args = {});
// The SQL expression of the bytes the columns' texts hold, a NULL holding none.
std::string textBytes(std::initializer_list<const char*> columns);

// The rows of the table with the given ids that still meet the condition, each converted on a
// worker (convert must hold only copies), in the order of the ids; rows gone meanwhile are
// left out.
template <typename Out>
QCoro::Task<QList<Out>> readByIds(std::string columns, std::string table, QStringList ids, std::string where,
                                  std::function<Out(const Json&)> convert) {
    if (ids.isEmpty()) {
        co_return QList<Out>();
    }
    std::string marks;
    tvlo::db::SqlArgs args;
    for (const QString& id : ids) {
        marks += marks.empty() ? "?" : ",?";
        args.emplace_back(JsonUtil::s(id));
    }
    const std::string sql = "SELECT " + columns + " FROM " + table + " WHERE id IN (" + marks + ")" +
                            (where.empty() ? std::string() : " AND " + where);
    const TBBase base;
    TBBase::SqlRows rows = co_await base.rawQuery(sql, args);
    QFuture<QList<Out>> converting = QtConcurrent::run([rows = std::move(rows), ids, convert]() {
        QHash<QString, qsizetype> order;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            order.insert(ids[i], i);
        }
        std::vector<std::pair<qsizetype, Out>> placed;
        placed.reserve(rows.size());
        for (const Json& row : rows) {
            placed.emplace_back(order.value(text(row.value("id", Json())), 0), convert(row));
        }
        std::stable_sort(placed.begin(), placed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        QList<Out> out;
        out.reserve(qsizetype(placed.size()));
        for (auto& entry : placed) {
            out.append(std::move(entry.second));
        }
        return out;
    });
    QList<Out> out = co_await converting;
    co_return out;
}

// A stored row as a push row of its record type, carrying the user; adjust changes what is
// sent only (a deletion without its texts). Runs on a worker.
template <typename Record>
std::function<SyncPushRow(const Json&)> pushRowOf(qint64 userId, std::function<void(Json& sent)> adjust = {}) {
    return [userId, adjust](const Json& row) {
        Record record = Record::fromJson(row);
        record.userId = userId;
        SyncPushRow push{record.id.value(), record.toJson(), Json()};
        push.read = push.sent;
        if (adjust) {
            adjust(push.sent);
        }
        push.jsonBytes = qint64(JsonUtil::dump(push.sent).size());
        return push;
    };
}

// The push rows of some of the table's dirty rows, read and converted a request at a time.
template <typename Record>
QCoro::Task<QList<SyncPushRow>> dirtyPushRows(std::string table, QStringList ids,
                                              std::function<void(Json& sent)> adjust = {}) {
    const qint64 userId = Account::instance().userId();
    QCoro::Task<QList<SyncPushRow>> reading =
        readByIds<SyncPushRow>("*", std::move(table), std::move(ids), "dirty=1", pushRowOf<Record>(userId, adjust));
    co_return co_await reading;
}

// The requests of a member read in parts just before they go, each cut from the parts as they
// come by the rule of ListUtil::splitListBySize: only about one request's rows are held at
// once, however many rows wait.
class PartRequests {
public:
    using RowsOf = std::function<QCoro::Task<QList<SyncPushRow>>(QStringList ids)>;
    PartRequests(const QList<SyncPushCandidate>& candidates, RowsOf rowsOf, SplitParams rule = {});

    // The next request, empty after the last.
    QCoro::Task<QList<SyncPushRow>> next();

private:
    const SplitParams _rule;
    QList<QStringList> _parts;
    RowsOf _rowsOf;
    qsizetype _next = 0;
    QList<SyncPushRow> _pending;
};

// The candidates' ids in parts read at once: at most maxRows ids, and no more bytes than
// maxBytes unless a part holds a single row.
QList<QStringList> partsOf(const QList<SyncPushCandidate>& candidates, qsizetype maxRows = 100,
                           qint64 maxBytes = 1024 * 1024);

// The push rows of the records the candidates' query read, each carrying the signed-in user;
// records that keep() refuses stay back.
template <typename Record>
QList<SyncPushRow> pushRows(QList<Record> list, const std::function<bool(const Record&)>& keep) {
    QList<SyncPushRow> rows;
    const qint64 userId = Account::instance().userId();
    for (Record record : list) {
        if (!keep(record)) {
            continue;
        }
        record.userId = userId;
        const Json json = record.toJson();
        rows.append(SyncPushRow{record.id.value(), json, json});
    }
    return rows;
}
} // namespace syncpush

struct SyncUtil::PushMember {
    PushMember(API a, SyncDataCategory c, QString type, QString name)
        : api(std::move(a)), category(c), dataType(std::move(type)), label(std::move(name)) {}
    API api;
    SyncDataCategory category;
    QString dataType; // the name handed to the repair of refused ids
    QString label;    // "分组", "书籍", ... in the logs; empty: the step logs nothing
    std::function<QCoro::Task<QList<SyncPushRow>>()> candidates;
    // Instead of candidates, for a batched member of large rows: the rows waiting, in push
    // order and without their texts, and the push rows of some of them as they are now.
    std::function<QCoro::Task<QList<SyncPushCandidate>>()> candidateIds;
    std::function<QCoro::Task<QList<SyncPushRow>>(QStringList ids)> rowsOf;
    std::function<QCoro::Task<void>(syncpush::Transaction&, const SyncPushRow&, qint64 usn)> acknowledge;
    // Runs after a repair of refused ids and before the step starts again; false fails the step.
    std::function<QCoro::Task<bool>()> beforeRestart;
    bool batched = false;
    bool identityRepair = true;
    int ackChunk = 50;
};

// What the pulls and pushes of books and chapters keep of writing the cloud deleted.
namespace synctrash {
using Transaction = tvlo::db::SqlTransaction;
// Whether the book holds writing that never reached the server: a dirty volume, a dirty or
// conflicting chapter or copy, a dirty foreshadow or mind map.
QCoro::Task<bool> hasUnsyncedWriting(Transaction& txn, QString bookId);
// The book and everything of it under fresh ids (usn 0, dirty 1), the book in the bookshelf's
// trash; throws when it cannot be trashed.
QCoro::Task<IdReplacementsByType> rehomeBook(Transaction& txn, QString bookId);
// The chapters under fresh ids as new rows in their book's trash; what pointed at them follows.
QCoro::Task<IdReplacements> keepUnsyncedChapters(Transaction& txn, QStringList ids);
void mergeReplacements(IdReplacementsByType& into, const IdReplacementsByType& more);
// The rows of a book deleted for good that hang on its id: characters with their groups,
// relations, mentions and scan state, foreshadows and mind maps. keepUnsentDeletions leaves
// the foreshadow and mind-map tombstones still to be pushed.
QCoro::Task<void> deletePlanningRowsOfBook(Transaction& txn, QString bookId, bool keepUnsentDeletions = false);
} // namespace synctrash

// What the pulls keep of memo notes and foreshadows the cloud deleted while they were edited.
namespace syncmemo {
// Whether a live note holds writing the server has not seen: itself or one of its pictures.
QCoro::Task<bool> holdsUnsyncedWork(tvlo::db::SqlTransaction& txn, QString noteId);
// The note and its live pictures under fresh ids (usn 0, dirty), where the writer left it.
QCoro::Task<IdReplacementsByType> rehomeNote(tvlo::db::SqlTransaction& txn, QString noteId);
} // namespace syncmemo

namespace synccharacter {
// A live foreshadow with unsent changes becomes a new foreshadow of the same text (fresh id,
// usn 0, dirty); answers its book, or none when the row was simply not such a foreshadow.
QCoro::Task<std::optional<QString>> keepEditedForeshadow(tvlo::db::SqlTransaction& txn, QString id);
} // namespace synccharacter

namespace syncpull {
using Transaction = tvlo::db::SqlTransaction;
using RowApplier = std::function<QCoro::Task<void>(Transaction&, const Json&)>;
using PageStep = std::function<QCoro::Task<void>(Transaction&, const Json&)>;
// A member of the pull chain keeps its own cursor in feature_sync_state under this prefix and
// the last segment of its endpoint, so a cut pull goes on from its last stored page.
inline constexpr const char* kMemberCursorPrefix = "pull.";
std::string memberCursorKey(const API& api);
// Where a member starts: after afterUsn, or after its stored cursor when that is further on.
QCoro::Task<qint64> memberStart(std::optional<std::string> cursorKey, qint64 afterUsn);
} // namespace syncpull

struct SyncUtil::_MemberCursorScope {
    explicit _MemberCursorScope(SyncUtil& engine) : self(engine._self) {
        engine._pullKeepsMemberCursors = true;
    }
    ~_MemberCursorScope() {
        if (auto s = self.lock(); s && *s) {
            (*s)->_pullKeepsMemberCursors = false;
        }
    }
    _MemberCursorScope(const _MemberCursorScope&) = delete;
    _MemberCursorScope& operator=(const _MemberCursorScope&) = delete;
    std::weak_ptr<SyncUtil*> self; // the engine may be gone when the scope ends
};

struct SyncUtil::PullMember {
    API api;
    SyncDataCategory category;
    QString fetchFailureLog;       // empty: a fetch failure is not logged
    QString transactionFailureLog; // empty: a failed transaction is not logged
    syncpull::RowApplier applyRow{};
    syncpull::PageStep afterRows{}; // runs in the page's transaction after its rows
    bool chapterMinSize = false;
    bool isPlan = false;
    int count = 100;
    // The page is cut into upload-sized batches, each applied in its own transaction and
    // reported by its own event.
    bool splitBatches = false;
    // Runs after each committed transaction, outside it.
    std::function<QCoro::Task<void>()> afterCommit{};
    QString transactionFailureText{}; // empty: kTransactionFailed
    // Runs after each page's progress event (the change events of open views).
    std::function<void(const Json& page)> afterProgress{};
};
