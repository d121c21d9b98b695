// The merge of signed-out writing into the account's database at sign-in.
#include "data/account/account.h"

#include "data/account/account_session_state.h"
#include "data/local/mapper/writer/tb_group.h"
#include "data/local/sync_identity_repair_util.h"
#include "data/local/writer_db.h"
#include "event/events.h"
#include "utils/log_util.h"

#include <QSet>

using tvlo::db::SqlArgs;
using tvlo::db::SqlExecutor;
using tvlo::db::SqlRows;
using tvlo::db::SqlTransaction;

namespace {

// Logged when a merge run ends because its session is over; such an end is not treated as a
// failure.
const QString kSessionChanged = QStringLiteral("账号会话已变更，取消合并离线数据");

// The fourteen synchronised tables in the order of the copy.
const std::vector<std::string>& mergedTables() {
    static const std::vector<std::string> tables = {"book_group",
                                                    "book",
                                                    "book_volume",
                                                    "book_chapter",
                                                    "book_character_group",
                                                    "book_character",
                                                    "book_character_relation",
                                                    "book_foreshadow",
                                                    "book_mind_map",
                                                    "book_statistic",
                                                    "code_word_plan",
                                                    "memo_group",
                                                    "memo_note",
                                                    "memo_asset"};
    return tables;
}

// Rows of other tables that follow the moved ones, written as they are (history renumbered).
const std::vector<std::string>& auxiliaryTables() {
    static const std::vector<std::string> tables = {"book_chapter_history", "book_character_mention",
                                                    "character_scan_meta"};
    return tables;
}

QCoro::Task<std::vector<std::string>> columnsOf(SqlExecutor& db, std::string table) {
    const SqlRows rows = co_await db.query("PRAGMA table_info(" + table + ")", {});
    std::vector<std::string> names;
    for (const Json& row : rows) {
        const std::string name = row.value("name", std::string());
        if (!name.empty()) {
            names.push_back(name);
        }
    }
    co_return names;
}

// A plain insert (conflict rule ABORT) of the row's values for the columns the account's
// table has; columns the signed-out file lacks are left to their defaults.
QCoro::Task<void> insertRow(SqlTransaction& txn, const std::string& table,
                            const std::vector<std::string>& columns, const Json& row) {
    std::string names;
    std::string marks;
    SqlArgs args;
    for (const std::string& column : columns) {
        if (!row.contains(column)) {
            // Skipped rather than bound as NULL, because an explicit NULL would override the
            // column's default.
            continue;
        }
        // Names, marks and arguments grow together and must stay in step: for the columns id,
        // title, dirty and a row without title, the result is "id,dirty", "?,?" and two arguments.
        names += (names.empty() ? "" : ",") + column;
        marks += marks.empty() ? "?" : ",?";
        args.push_back(row[column]);
    }
    co_await txn.insert("INSERT INTO " + table + "(" + names + ") VALUES(" + marks + ")", args);
}

// The marker rows that the id regeneration leaves in the signed-out file.
QCoro::Task<SqlRows> mergeMarkers(SqlExecutor& db) {
    const bool exists = co_await Account::_tableExists(db, "feature_sync_state");
    // A file without the state table counts as having no markers; querying it would throw.
    if (!exists) {
        co_return SqlRows();
    }
    const std::string prefix = SyncIdentityRepairUtil::offlineMergeMarkerPrefix;
    // Compared with substr because LIKE would read an underscore or percent sign in the prefix as
    // a wildcard. SQLite's substr counts characters while size() counts bytes, so the two agree
    // only for an ASCII prefix.
    co_return co_await db.query(
        "SELECT feature, initializedAt FROM feature_sync_state WHERE substr(feature,1,?)=?",
        tvlo::db::sqlArgs(qint64(prefix.size()), prefix));
}

// The newest time of a marker of the signed-out file that the account's file holds too: a
// copy that committed before, whose file was never deleted.
QCoro::Task<std::optional<qint64>> committedMarkerTime(SqlExecutor& offline, SqlExecutor& online) {
    const SqlRows markers = co_await mergeMarkers(offline);
    std::optional<qint64> newest;
    for (const Json& marker : markers) {
        const SqlRows found = co_await online.query(
            "SELECT 1 FROM feature_sync_state WHERE feature=? LIMIT 1", tvlo::db::sqlArgs(marker["feature"]));
        if (!found.empty()) {
            // A marker without a readable time counts as 0: it still proves the copy, but then
            // every row with a positive updatedAt is taken as changed.
            const qint64 at = TBBase::parseInt(marker.value("initializedAt", Json())).value_or(0);
            newest = std::max(newest.value_or(at), at);
        }
    }
    co_return newest;
}

// Counts the rows of the synchronised tables with an updatedAt strictly later than the given time;
// a NULL updatedAt counts as 0. For time 100, rows at 100, NULL and 101 give 1. The auxiliary
// tables are not looked at, so a change in them alone does not show here.
QCoro::Task<qint64> rowsChangedAfter(SqlExecutor& db, qint64 time) {
    qint64 total = 0;
    for (const std::string& table : mergedTables()) {
        const bool exists = co_await Account::_tableExists(db, table);
        if (!exists) {
            continue;
        }
        const SqlRows rows = co_await db.query(
            "SELECT COUNT(*) FROM " + table + " WHERE COALESCE(updatedAt,0)>?", tvlo::db::sqlArgs(time));
        total += TBBase::firstInt(rows);
    }
    co_return total;
}

// Tells whether there is anything to move. COUNT(id) leaves out rows whose id is NULL, and rows
// that exist only in auxiliary tables do not start a move.
QCoro::Task<qint64> countMergedRows(SqlExecutor& db) {
    qint64 total = 0;
    for (const std::string& table : mergedTables()) {
        const bool exists = co_await Account::_tableExists(db, table);
        if (!exists) {
            continue;
        }
        const SqlRows rows = co_await db.query("SELECT COUNT(id) FROM " + table, {});
        total += TBBase::firstInt(rows);
    }
    co_return total;
}

// What one run copies, read completely before the transaction opens. The vectors keep the order of
// the table lists, which is the order of the inserts; a table absent from the signed-out file is
// present with no rows.
struct MergeSnapshot {
    std::vector<std::pair<std::string, SqlRows>> merged;
    std::vector<std::pair<std::string, SqlRows>> auxiliary;
    SqlRows markers;
};

// Writes the whole snapshot on one transaction; any exception leaves through the caller's
// transaction call. Both arguments are references held across suspensions, so the caller must keep
// them alive until the task ends. Unlike the auxiliary tables, a synchronised table missing from
// the account's file is not skipped: its insert fails and so does the copy.
QCoro::Task<void> copySnapshot(SqlTransaction& txn, const MergeSnapshot& snapshot) {
    TBGroup groups(&txn);
    for (const auto& [table, rows] : snapshot.merged) {
        if (rows.empty()) {
            continue;
        }
        const std::vector<std::string> columns = co_await columnsOf(txn, table);
        for (Json row : rows) {
            // Set on each moved row whatever the signed-out file held; insertRow writes it only
            // where the account's table has the column.
            row["dirty"] = 1;
            if (table == "book_group" || table == "book") {
                // Moved groups and books follow the account's top-level items in their old order.
                const qint64 top = co_await groups.getZeroGroupBookAndGroupSort();
                // Asked again for each row, on the transaction itself, so that rows inserted just
                // before can count: an answer of 7 gives 8, and if that row raises the answer to 8
                // the next one gets 9.
                row["sort"] = top + 1;
            }
            co_await insertRow(txn, table, columns, row);
        }
    }
    for (const auto& [table, rows] : snapshot.auxiliary) {
        const bool exists = co_await Account::_tableExists(txn, table);
        if (!exists || rows.empty()) {
            continue;
        }
        const std::vector<std::string> columns = co_await columnsOf(txn, table);
        for (Json row : rows) {
            if (table == "book_chapter_history") {
                row.erase("id"); // the account's file numbers it anew
            }
            co_await insertRow(txn, table, columns, row);
        }
    }
    // Written inside the copy, so that finding it later proves the copy committed.
    for (const Json& marker : snapshot.markers) {
        // REPLACE, since a later run may carry a marker that an earlier committed copy already
        // wrote.
        co_await txn.insert(
            "INSERT OR REPLACE INTO feature_sync_state(feature,initialized,initializedAt) VALUES(?,0,?)",
            tvlo::db::sqlArgs(marker["feature"], marker["initializedAt"]));
    }
}

} // namespace

QCoro::Task<bool> Account::_tableExists(SqlExecutor& db, std::string table) {
    co_return co_await SyncIdentityRepairUtil::_tableExists(db, table);
}

// An absent table reads as an empty one, so a signed-out file that lacks some tables can still be
// merged.
QCoro::Task<std::vector<Json>> Account::_readTableIfExists(SqlExecutor& db, std::string table) {
    const bool exists = co_await _tableExists(db, table);
    if (!exists) {
        co_return SqlRows();
    }
    co_return co_await db.query("SELECT * FROM " + table, {});
}

bool Account::_isCurrentSession(int generation, qint64 userId) const {
    // The user id is compared as well as the generation, because the user can change within one
    // generation. isLogin must come before the dereference: it establishes that a user is held.
    return generation == sessionGeneration() && isLogin() && _user->userId == userId;
}

QCoro::Task<void> Account::mergeData() {
    // Taken before the first suspension, so that the run stays tied to the session that asked for
    // it.
    const int generation = sessionGeneration();
    if (!isLogin()) {
        co_return;
    }
    const qint64 userId = *_user->userId;
    if (_mergeGeneration == generation) {
        // A local copy, because a later session may replace _mergeChain during the wait. While the
        // generation matches, the chain's tail is this session's own run.
        const tvlo::db::AsyncCompletion<void> running = _mergeChain;
        co_await running;
        co_return;
    }
    _mergeGeneration = generation;
    // Each run waits for the one queued before it: if generation 3 is still merging when 4 signs
    // in, 4 takes 3's completion as previous and puts its own at the tail.
    const tvlo::db::AsyncCompletion<void> previous = _mergeChain;
    tvlo::db::AsyncCompletion<void> done;
    _mergeChain = done;
    // The run goes on by itself: the sign-in flows do not wait for it.
    [[maybe_unused]] auto run = _runMerge(previous, done, generation, userId);
    co_await done;
}

QCoro::Task<void> Account::_runMerge(tvlo::db::AsyncCompletion<void> previous,
                                     tvlo::db::AsyncCompletion<void> done, int generation, qint64 userId) {
    co_await previous;
    // Errors end here, in the log. If one escaped, done would never complete, and both the callers
    // of mergeData and the runs queued behind would wait forever.
    try {
        co_await _mergeDataForSession(generation, userId);
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("合并离线数据失败: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        LogUtil::e(QStringLiteral("合并离线数据失败: 未知错误"));
    }
    // A later session may have put its own number here while this run worked; clearing that would
    // let a second run start for it. The reset precedes complete(), so that a waiter resumed there
    // can start a fresh run.
    if (_mergeGeneration == generation) {
        _mergeGeneration.reset();
    }
    done.complete();
}

QCoro::Task<void> Account::_mergeDataForSession(int generation, qint64 userId) {
    // The session may have ended while this run waited in the queue.
    if (!_isCurrentSession(generation, userId)) {
        co_return;
    }
    // The two flags differ on purpose: an empty file announces without dropping, a finished move
    // does both, and a failed or abandoned move does neither.
    bool dropOffline = false;
    bool announce = false;
    std::exception_ptr failure;
    auto isCurrent = [this, generation, userId] { return _isCurrentSession(generation, userId); };
    // The flags are captured by reference, which holds only because this method awaits the call
    // that runs the callback.
    auto onOffline = [&dropOffline, &announce, isCurrent,
                      userId](WriterDatabase offline) -> QCoro::Task<void> {
        const qint64 total = co_await countMergedRows(*offline);
        if (total == 0) {
            announce = true; // nothing to move; the file is kept
            co_return;
        }
        if (!isCurrent()) {
            co_return;
        }
        try {
            auto onOnline = [offline, userId, isCurrent](WriterDatabase online) {
                return Account::_moveOfflineData(offline, online, userId, isCurrent);
            };
            const bool moved = co_await WriterDB::instance().useOnlineDatabase(std::move(onOnline));
            if (moved) {
                dropOffline = true;
                announce = true;
            }
        } catch (const WriterDatabaseSessionChangedException&) {
            LogUtil::i(kSessionChanged);
        } catch (...) {
            // An error raised after the session changed is put down to the change and only logged;
            // otherwise it goes on to the outer handler.
            if (isCurrent()) {
                throw;
            }
            LogUtil::i(kSessionChanged);
        }
    };
    try {
        co_await WriterDB::instance().useOfflineDatabase(std::move(onOffline));
    } catch (const WriterDatabaseSessionChangedException&) {
        LogUtil::i(kSessionChanged);
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch block, and the signed-out
        // file must be closed first.
        failure = std::current_exception();
    }
    // Decided by the committed copy alone: the file goes even when the session changed just after
    // the commit, while the announcement below is then withheld.
    if (dropOffline) {
        co_await WriterDB::instance().dropOfflineDB();
    } else {
        co_await WriterDB::instance().closeOfflineDB();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // Asked again, since the session may have changed while the file was closed or dropped. The
    // flag is set before the event, so that listeners find it true.
    if (announce && _isCurrentSession(generation, userId)) {
        _dataReady = true;
        eventBus().fire(LoginSuccessEvent());
    }
}

QCoro::Task<bool> Account::_moveOfflineData(WriterDatabase offline, WriterDatabase online, qint64 userId,
                                            std::function<bool()> isCurrent) {
    if (!isCurrent()) {
        throw WriterDatabaseSessionChangedException();
    }
    // A copy that committed before while the file survived (the process ended before the
    // deletion, or the deletion failed): only rows changed since then are still to move.
    const std::optional<qint64> committedAt = co_await committedMarkerTime(*offline, *online);
    if (committedAt) {
        const qint64 changed = co_await rowsChangedAfter(*offline, *committedAt);
        // With a commit at 100 and the newest row at 90, nothing is left to move: true makes the
        // caller delete the file without another copy.
        if (changed == 0) {
            LogUtil::i(QStringLiteral("离线数据已合并，删除离线数据库"));
            co_return true;
        }
    }
    // Must finish before the snapshot is read, which has to hold the new ids and the markers left
    // with them.
    const bool regenerated = co_await SyncIdentityRepairUtil::regenerateOfflineDatabaseIdentities(
        offline, online, userId, committedAt);
    if (!regenerated) {
        LogUtil::e(QStringLiteral("离线数据标识重建失败，已保留离线数据库供下次重试"));
        co_return false;
    }
    if (!isCurrent()) {
        throw WriterDatabaseSessionChangedException();
    }
    auto snapshot = std::make_shared<MergeSnapshot>();
    for (const std::string& table : mergedTables()) {
        SqlRows rows = co_await _readTableIfExists(*offline, table);
        snapshot->merged.emplace_back(table, std::move(rows));
    }
    for (const std::string& table : auxiliaryTables()) {
        SqlRows rows = co_await _readTableIfExists(*offline, table);
        snapshot->auxiliary.emplace_back(table, std::move(rows));
    }
    snapshot->markers = co_await mergeMarkers(*offline);
    // The last check before writing; once the transaction has started, the session is not asked
    // again.
    if (!isCurrent()) {
        throw WriterDatabaseSessionChangedException();
    }
    try {
        // The closure shares ownership of the snapshot, and as a local of this coroutine it
        // outlives the awaited transaction, as copySnapshot's references require.
        std::function<QCoro::Task<void>(SqlTransaction&)> copy = [snapshot](SqlTransaction& txn) {
            return copySnapshot(txn, *snapshot);
        };
        co_await online->transaction(copy);
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("合并离线数据事务失败: ") + QString::fromUtf8(e.what()));
        co_return false;
    }
    co_return true;
}
