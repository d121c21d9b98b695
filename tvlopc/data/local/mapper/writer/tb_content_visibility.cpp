/*
 * Keeps one visibility row per target and settles how a local hide or unhide meets what the server
 * says about the same target. A local change enters through setHidden and is listed by pending;
 * acknowledge then settles it once the server has answered, while applyCloud handles rows that
 * come in from a pull. Both compare usn values and the dirty state, and both end in storeCloud
 * when the server's row is to win whole. The pull cursor is kept apart from the rows, and
 * advanceContentSyncUsn carries the content sync number over usns that these rows have already
 * taken.
 */
#include "data/local/mapper/writer/tb_content_visibility.h"

#include "data/local/mapper/writer/content_visibility_scope.h"
#include "data/local/mapper/writer/tb_sync.h"

using tvlo::db::sqlArgs;

namespace {
QList<ContentVisibilityEntity> toStates(const TBBase::SqlRows& rows) {
    QList<ContentVisibilityEntity> out;
    out.reserve(qsizetype(rows.size()));
    for (const auto& row : rows) {
        out.append(ContentVisibilityEntity::fromJson(row));
    }
    return out;
}
} // namespace

QCoro::Task<std::optional<ContentVisibilityEntity>> TBContentVisibility::find(QString targetType,
                                                                               QString targetId) const {
    const SqlRows rows = co_await rawQuery("SELECT * FROM content_visibility WHERE targetType=? AND targetId=?",
                                           sqlArgs(targetType.toStdString(), targetId.toStdString()));
    if (rows.empty()) {
        co_return std::nullopt;
    }
    std::optional<ContentVisibilityEntity> out = ContentVisibilityEntity::fromJson(rows.front());
    co_return out;
}

QCoro::Task<QList<ContentVisibilityEntity>> TBContentVisibility::pending(bool includeBlocked) const {
    // Without blocked rows the test is dirty=1 exactly, so a row in conflict (dirty 2) is not
    // offered again until setHidden or replaceIdentity puts it back to 1.
    const std::string sql = std::string("SELECT * FROM content_visibility WHERE ") +
                            (includeBlocked ? "dirty>0" : "dirty=1") + " ORDER BY targetType, targetId";
    const SqlRows rows = co_await rawQuery(sql);
    QList<ContentVisibilityEntity> out = toStates(rows);
    co_return out;
}

QCoro::Task<bool> TBContentVisibility::hasDirty() const {
    // Blocked rows count here too, so this can be true while pending() without includeBlocked
    // returns an empty list.
    const SqlRows rows = co_await rawQuery("SELECT 1 FROM content_visibility WHERE dirty>0 LIMIT 1");
    co_return !rows.empty();
}

QCoro::Task<void> TBContentVisibility::setHidden(QString targetType, QString targetId, bool hidden) const {
    // Checked before any SQL runs, so a bad target leaves no row behind; the exception reaches the
    // caller when it awaits the task.
    if (!ContentVisibilityKind::isValid(targetType.toStdString()) || targetId.isEmpty()) {
        throw std::invalid_argument(TBContentVisibilityText::invalidTarget);
    }
    // A new row starts at localRevision 1 and each later call adds one, even when hidden keeps its
    // value. acknowledge relies on this count to notice a change made during an upload. The stored
    // usn is not touched, so applyCloud can still tell whether a pulled row is newer than the last
    // one known here.
    co_await rawInsert("INSERT INTO content_visibility(targetType, targetId, hidden, dirty, localRevision, updatedAt) "
                       "VALUES(?,?,?,1,1,?) ON CONFLICT(targetType, targetId) DO UPDATE SET "
                       "hidden=excluded.hidden, dirty=1, localRevision=content_visibility.localRevision+1, "
                       "updatedAt=excluded.updatedAt, syncError=''",
                       sqlArgs(targetType.toStdString(), targetId.toStdString(), hidden ? 1 : 0, now()));
}

QCoro::Task<qint64> TBContentVisibility::cursor() const {
    const SqlRows rows = co_await rawQuery("SELECT lastUsn FROM feature_sync_state WHERE feature=?",
                                           sqlArgs(TBContentVisibilityText::feature));
    if (rows.empty()) {
        co_return 0;
    }
    co_return parseInt(rows.front().value("lastUsn", Json())).value_or(0);
}

QCoro::Task<void> TBContentVisibility::saveCursor(qint64 cursor, bool initialized) const {
    // COALESCE is needed because SQLite's two-argument MAX gives NULL as soon as one side is NULL.
    // With 40 stored, saving 35 keeps 40 and saving 52 gives 52; initialized goes from 0 to 1 but
    // not back. initializedAt is rewritten by each call, so it tells the last save, not the first.
    co_await rawInsert("INSERT INTO feature_sync_state(feature, initialized, initializedAt, lastUsn) VALUES(?,?,?,?) "
                       "ON CONFLICT(feature) DO UPDATE SET "
                       "lastUsn=MAX(COALESCE(feature_sync_state.lastUsn,0), excluded.lastUsn), "
                       "initialized=MAX(COALESCE(feature_sync_state.initialized,0), excluded.initialized), "
                       "initializedAt=excluded.initializedAt",
                       sqlArgs(TBContentVisibilityText::feature, initialized ? 1 : 0, now(), cursor));
}

// Overwrites whatever is stored, pending change included, so callers decide beforehand that the
// server's row wins. localRevision is left alone and keeps counting over the life of the row.
QCoro::Task<void> TBContentVisibility::storeCloud(ContentVisibilityEntity state) const {
    co_await rawInsert("INSERT INTO content_visibility(targetType, targetId, hidden, usn, updatedAt, expunged) "
                       "VALUES(?,?,?,?,?,?) ON CONFLICT(targetType, targetId) DO UPDATE SET "
                       "hidden=excluded.hidden, usn=excluded.usn, updatedAt=excluded.updatedAt, "
                       "expunged=excluded.expunged, dirty=0, syncError=''",
                       sqlArgs(state.targetType.toStdString(), state.targetId.toStdString(), state.hidden, state.usn,
                               state.updatedAt, state.expunged));
}

QCoro::Task<void> TBContentVisibility::applyCloud(ContentVisibilityEntity pulled) const {
    const auto local = co_await find(pulled.targetType, pulled.targetId);
    // Only a strictly lower usn is dropped here; an equal one goes on, so pulling the same row
    // twice over a clean row just writes the same values again.
    if (local && pulled.usn < local->usn) {
        co_return; // older than what is stored
    }
    // An expunged target wins even over a pending local change, since there is nothing left to
    // hide. Past this point a local row exists and is dirty, either waiting or blocked.
    if (pulled.expunged == 1 || !local || local->dirty == 0) {
        co_await storeCloud(pulled);
        co_return;
    }
    const std::string type = pulled.targetType.toStdString();
    const std::string id = pulled.targetId.toStdString();
    // Both sides ended at the same value, so there is nothing to push: the row takes the server's
    // usn and becomes clean, which also lifts an earlier conflict.
    if (pulled.hidden == local->hidden) {
        co_await rawUpdate("UPDATE content_visibility SET usn=?,dirty=0,syncError=? WHERE targetType=? AND targetId=?",
                           sqlArgs(pulled.usn, "", type, id));
        co_return;
    }
    if (local->usn >= pulled.usn) {
        co_return; // same number, other value: the pending local change stays
    }
    // The server moved on to a different value. For example, local hidden 1 at usn 5 against
    // pulled hidden 0 at usn 7 gives usn 7, dirty 2 and "conflict", while the local hidden value
    // of 1 stays. With a pulled usn of 5 the row would have been left as it was.
    co_await rawUpdate("UPDATE content_visibility SET usn=?,dirty=2,syncError=? WHERE targetType=? AND targetId=?",
                       sqlArgs(pulled.usn, "conflict", type, id));
}

QCoro::Task<void> TBContentVisibility::acknowledge(ContentVisibilityEntity pushed, ContentVisibilityEntity server,
                                                   QString status) const {
    const auto local = co_await find(pushed.targetType, pushed.targetId);
    if (!local) {
        co_return;
    }
    // A deletion on the server is final whichever way it is reported, and it clears dirty even if
    // the user changed the row during the upload. storeCloud writes by the type and id held in
    // server, so these must name the pushed target.
    if (server.expunged == 1 || status == QLatin1String("deleted")) {
        server.expunged = 1;
        co_await storeCloud(server);
        co_return;
    }
    const std::string type = pushed.targetType.toStdString();
    const std::string id = pushed.targetId.toStdString();
    // Equal revisions mean the row is still the one that was sent. If revision 3 was pushed and
    // the user toggled it meanwhile, the row is at 4, and the answer for 3 must not mark it clean.
    if (local->localRevision == pushed.localRevision) {
        const bool ok = status == QLatin1String("ok");
        const std::string error = ok ? std::string() : status.toStdString();
        // A status other than "ok" blocks the row with dirty 2 and is itself kept as syncError.
        // MAX in the update keeps a higher usn that a pull may have stored in the meantime.
        const SqlArgs args = sqlArgs(server.usn, ok ? 0 : 2, error, type, id);
        co_await rawUpdate(
            "UPDATE content_visibility SET usn=MAX(usn,?),dirty=?,syncError=? WHERE targetType=? AND targetId=?", args);
        co_return;
    }
    // Changed again during the upload: the newer change stays pending.
    co_await rawUpdate("UPDATE content_visibility SET usn=MAX(usn,?) WHERE targetType=? AND targetId=?",
                       sqlArgs(server.usn, type, id));
}

QCoro::Task<void> TBContentVisibility::discardDeletedLocalTargets() const {
    for (const char* kind : {ContentVisibilityKind::book, ContentVisibilityKind::bookGroup,
                             ContentVisibilityKind::memoNote}) {
        // Each kind serves both as the targetType value and as the name of the table holding the
        // target. A table name cannot be bound as a parameter, so it is joined into the text; it
        // comes only from the three constants above.
        const std::string sql = std::string("UPDATE content_visibility SET expunged=1,dirty=0,syncError='' WHERE "
                                            "targetType=? AND dirty>0 AND NOT EXISTS (SELECT 1 FROM ") +
                                kind + " t WHERE t.id=content_visibility.targetId AND t.expunged=0)";
        co_await rawUpdate(sql, sqlArgs(kind));
    }
}

QCoro::Task<void> TBContentVisibility::replaceIdentity(QString targetType, QString oldId, QString newId) const {
    const auto existing = co_await find(targetType, oldId);
    if (!existing) {
        co_return;
    }
    // Under its new id the row counts as not yet known to the server, hence usn 0 and dirty 1,
    // while hidden is carried over. A late acknowledge for the old id finds no row and does
    // nothing.
    co_await rawUpdate("UPDATE content_visibility SET targetId=?,usn=0,expunged=0,dirty=1,"
                       "localRevision=localRevision+1,syncError=? WHERE targetType=? AND targetId=?",
                       sqlArgs(newId.toStdString(), "", targetType.toStdString(), oldId.toStdString()));
}

QCoro::Task<void> TBContentVisibility::advanceOn(tvlo::db::SqlExecutor* executor) {
    TBSync sync(executor);
    const TBContentVisibility visibility(executor);
    const qint64 last = co_await sync.findLastSyncUsn();
    if (last == 0) {
        co_return; // the account's first full sync has not happened
    }
    // DISTINCT matters: with 11, 11, 12 after 10, the second 11 would fail the test for the next
    // number and stop the walk too early.
    const SqlRows rows = co_await visibility.rawQuery(
        "SELECT DISTINCT usn FROM content_visibility WHERE usn>? ORDER BY usn", sqlArgs(last));
    qint64 current = last;
    for (const auto& row : rows) {
        const auto usn = parseInt(row.value("usn", Json()));
        // The first gap ends the walk, because the missing number may belong to content not pulled
        // yet. From last 10 with rows 11, 12 and 14, current stops at 12; an unreadable usn stops
        // it as well.
        if (!usn || *usn != current + 1) {
            break;
        }
        current = *usn;
    }
    if (current > last) {
        co_await sync.updateSyncUsn(current);
    }
}

// db is a by-value parameter, so the coroutine itself holds it until advanceOn has finished with
// the raw pointer.
QCoro::Task<void> TBContentVisibility::advanceOnDatabase(WriterDatabase db) {
    co_await advanceOn(db.get());
}

QCoro::Task<void> TBContentVisibility::advanceContentSyncUsn() const {
    // Inside a transaction the work must run on that same executor, so that it sees the
    // uncommitted rows and is rolled back with them.
    if (txn) {
        co_await advanceOn(txn);
        co_return;
    }
    auto onDatabase = [](WriterDatabase db) { return advanceOnDatabase(db); };
    co_await WriterDB::instance().useCurrentDatabase(std::move(onDatabase));
}
