/*
 * Reads and writes memo notes and keeps the full-text search index in step with them. Creates,
 * full updates, content saves and real deletions go through writeIndexed, which runs the statement
 * and an index catch-up in one transaction; pinning, restoring, ungrouping and expunging leave
 * title and text alone and use rawUpdate directly. Lists and counts build their conditions in one
 * shared helper, and a search lets the index nominate notes before it tests their text.
 */
#include "data/local/mapper/writer/tb_memo_note.h"

#include "data/local/mapper/writer/record_columns.h"
#include "data/local/memo_search_index.h"
#include "data/local/query_condition_builder.h"
#include "data/local/writer_schema_sql.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

using tvlo::db::sqlArgs;

namespace {

// The same list yields both the INSERT text and its arguments, so the two cannot fall out of
// order.
const std::vector<std::string> kNoteInsert{"id",        "groupId",   "title",     "contentDelta",
                                       "plainText", "pinnedAt",  "usn",       "dirty",
                                       "expunged",  "createdAt", "updatedAt", "deletedAt"};
const std::vector<std::string> kNoteUpdate{"groupId", "title", "contentDelta", "plainText", "pinnedAt",
                                       "usn",     "dirty", "expunged",     "updatedAt", "deletedAt"};

// Shared by the list, the total and the count per group. The note id is written as memo_note.id,
// so a statement using these conditions must read memo_note under its own name, without an alias.
void addListConditions(QueryConditionBuilder& where, const TBMemoNote::ListFilter& filter) {
    // This condition goes in as finished SQL text with no arguments of its own, so it does not
    // shift the placeholders of the conditions after it.
    if (filter.visibility) {
        where.conditions.push_back(
            filter.visibility->itemCondition(ContentVisibilityKind::memoNote, "memo_note.id"));
    }
    if (filter.groupId) {
        where.addEquals("groupId", JsonUtil::s(*filter.groupId));
    }
    where.addFlag("dirty", filter.isDirty);
    where.addFlag("expunged", filter.isExpunged);
    where.addIsDeleted(filter.isDeleted);
}

// Both forms start with the literal text memo_note.*, which listStatement searches for and
// replaces in preview mode. If that text changes here, the search there finds nothing and the
// replace throws.
std::string selectColumns(const std::optional<ContentVisibilityScope>& visibility) {
    return visibility ? "memo_note.*, " + ContentVisibilityQuery::itemFields(ContentVisibilityKind::memoNote,
                                                                             "memo_note.id")
                      : "memo_note.*";
}

// A statement that writes a note's title or Delta, and the search index's share of it, in one
// transaction (the caller's when the mapper is bound to one): the rows changed, or the row id
// inserted.
QCoro::Task<qint64> writeIndexed(const TBBase& base, std::string sql, tvlo::db::SqlArgs args, bool insert) {
    // The callback shares ownership of the result and the input, so both stay alive for as long as
    // rawRun holds the callback, and the value it stores can be read here afterwards.
    auto result = std::make_shared<qint64>(0);
    auto input = std::make_shared<std::pair<std::string, tvlo::db::SqlArgs>>(std::move(sql), std::move(args));
    std::function<void(tvlo::db::SqliteConnection&)> write = [result, input, insert](tvlo::db::SqliteConnection& c) {
        // SQLite refuses a BEGIN inside an open transaction, so a guard is made only when none is
        // running. The commit below likewise ends only a transaction started here; a caller's one
        // is left for the caller to finish.
        std::optional<tvlo::db::SqliteTransactionGuard> txn;
        if (!c.inTransaction()) txn.emplace(c);
        if (insert) *result = c.insert(input->first, input->second);
        else *result = c.change(input->first, input->second);
        // A small budget: what a sync or another program queued is taken in a little per save
        // and by the background task at open, and scanned until then.
        MemoSearchIndex::catchUp(c, 64 * 1024);
        if (txn) txn->commit();
    };
    QCoro::Task<void> writing = base.rawRun(std::move(write));
    co_await writing;
    const qint64 out = *result;
    co_return out;
}

// The notes read through the list index alone (every schema version from 12 has it).
std::string memoNoteListFrom() {
    // INDEXED BY is a demand, not a hint: SQLite fails the statement when the index is missing or
    // cannot be used, instead of quietly choosing another plan.
    return std::string("memo_note INDEXED BY ") + WriterSchemaSql::memoNoteListIndex;
}

} // namespace

const std::string& TBMemoNote::createTableSQL() {
    return WriterSchemaSql::memoNote.createTableSQL;
}
const std::string& TBMemoNote::createIndexSQL() {
    return WriterSchemaSql::memoNote.createIndexSQL;
}

MemoNoteSortField TBMemoNote::sortFieldFromIndex(int index) {
    switch (index) {
    case 1:
        return MemoNoteSortField::createdAt;
    case 2:
        return MemoNoteSortField::title;
    default:
        return MemoNoteSortField::updatedAt;
    }
}

TBMemoNote::Statement TBMemoNote::listStatement(const ListFilter& filter) {
    QueryConditionBuilder where;
    addListConditions(where, filter);
    // A column name cannot be bound as an argument, so it is picked from three fixed words and no
    // caller text reaches the ORDER BY.
    const char* column = filter.sortField == MemoNoteSortField::createdAt ? "createdAt"
                         : filter.sortField == MemoNoteSortField::title   ? "title"
                                                                          : "updatedAt";
    std::string columns = selectColumns(filter.visibility);
    if (filter.previewOnly) {
        // Only columns of the list index, so the rows come from the index alone. SQLite (3.40)
        // does not count an index with an expression as covering and would pick a smaller one.
        const std::string all = "memo_note.*";
        // Only the memo_note.* part is replaced, so the hidden-state fields behind it survive. The
        // aliases keep the usual column names, which lets fromJson read preview rows and full rows
        // alike.
        columns.replace(columns.find(all), all.size(),
                        "memo_note.id, memo_note.groupId, memo_note.title, '' AS contentDelta, " +
                            std::string(WriterSchemaSql::memoNotePreview) +
                            " AS plainText, memo_note.pinnedAt, memo_note.usn, memo_note.dirty, "
                            "memo_note.expunged, memo_note.createdAt, memo_note.updatedAt, memo_note.deletedAt");
    }
    const std::string from = filter.previewOnly ? memoNoteListFrom() : std::string("memo_note");
    return {"SELECT " + columns + " FROM " + from + " WHERE " + where.joinConditions() + " ORDER BY " + column +
                (filter.descending ? " DESC" : " ASC"),
            where.arguments};
}

QCoro::Task<QList<MemoNoteEntity>> TBMemoNote::findMemoNoteList(ListFilter filter) {
    const Statement st = listStatement(filter);
    SqlRows rows = co_await rawQuery(st.sql, st.args);
    // Thousands of rows take longer than a frame to convert: never on the caller's (UI) thread.
    QFuture<QList<MemoNoteEntity>> converting = QtConcurrent::run([rows = std::move(rows)]() {
        QList<MemoNoteEntity> out;
        out.reserve(static_cast<qsizetype>(rows.size()));
        for (const auto& row : rows) {
            out.append(MemoNoteEntity::fromJson(row));
        }
        return out;
    });
    // The coroutine suspends here instead of blocking its thread. The rows were moved into the
    // worker, so only the converted list may be used from this point.
    QList<MemoNoteEntity> out = co_await converting;
    co_return out;
}

QCoro::Task<std::optional<MemoNoteEntity>>
TBMemoNote::findMemoNote(QString id, std::optional<ContentVisibilityScope> visibility) {
    std::string sql = "SELECT " + selectColumns(visibility) + " FROM memo_note WHERE id=?";
    if (visibility) {
        sql += " AND " + visibility->itemCondition(ContentVisibilityKind::memoNote, "memo_note.id");
    }
    const auto rows = co_await rawQuery(sql, sqlArgs(JsonUtil::s(id)));
    std::optional<MemoNoteEntity> out;
    if (!rows.empty()) {
        out = MemoNoteEntity::fromJson(rows.front());
    }
    co_return out;
}

QCoro::Task<TBBase::SqlRows> TBMemoNote::findSearchCandidates(std::optional<QString> cursorId,
                                                              std::optional<qint64> cursorUpdatedAt,
                                                              QString searchText,
                                                              ContentVisibilityScope visibility) {
    const std::string text = JsonUtil::s(searchText);
    // Arguments must be added in the order of their placeholders: the index match if there is one,
    // the text twice, the cursor's time three times and its id, then the limit.
    tvlo::db::SqlArgs args;
    // The full-text index narrows the notes first, so that the text test below reads only the
    // rows it nominates. A keyword it cannot look up walks every note as before.
    std::string from = "memo_note n INDEXED BY " + std::string(WriterSchemaSql::memoNoteSearchIndex);
    std::string indexed;
    if (const std::optional<std::string> match = MemoSearchIndex::matchQuery(searchText)) {
        const SqlRows counted = co_await rawQuery(MemoSearchIndex::planStatement(), sqlArgs(*match));
        // A missing or unreadable answer counts as no hits and an incomplete index, and the plan
        // is chosen from these two values.
        const qint64 hits = counted.empty() ? 0 : parseInt(counted.front()["hits"]).value_or(0);
        const bool complete = !counted.empty() && parseInt(counted.front()["complete"]).value_or(0) == 1;
        const MemoSearchIndex::CandidatePlan plan = MemoSearchIndex::choosePlan(hits, complete);
        from = MemoSearchIndex::candidateFrom(plan, "n");
        indexed = MemoSearchIndex::candidateCondition(plan, "n.rowid") + " AND ";
        args.emplace_back(*match);
    }
    args.emplace_back(text);
    args.emplace_back(text);
    // g.expunged = 0 belongs to the join. In the WHERE clause it would drop each note without a
    // live group; here the note stays and COALESCE supplies the default name. The instr tests
    // remain even when the index is used, since its rows are only candidates.
    std::string sql = "SELECT n.id, n.title, n.contentDelta, COALESCE(n.updatedAt, 0) AS updatedAt, "
                      "COALESCE(g.name, '未分组') AS groupName FROM " + from +
                      " LEFT JOIN memo_group g ON g.id = n.groupId AND g.expunged = 0 "
                      "WHERE n.deletedAt = 0 AND n.expunged = 0 AND " + indexed +
                      visibility.itemCondition(ContentVisibilityKind::memoNote, "n.id") +
                      " AND (instr(n.title, ?) > 0 OR instr(n.plainText, ?) > 0)";
    // With a cursor of time 500 and id "b", a note at 499 passes, and so does "c" at 500; "a" at
    // 500 and anything at 501 belong to earlier pages. If just one of the two values is given,
    // both are ignored and the first page is returned.
    if (cursorId && cursorUpdatedAt) {
        // The first bound is implied by the keyset condition; it lets the search index start
        // at the cursor instead of scanning every newer row again.
        sql += " AND COALESCE(n.updatedAt, 0) <= ?"
               " AND (COALESCE(n.updatedAt, 0) < ? OR (COALESCE(n.updatedAt, 0) = ? AND n.id > ?))";
        args.emplace_back(*cursorUpdatedAt);
        args.emplace_back(*cursorUpdatedAt);
        args.emplace_back(*cursorUpdatedAt);
        args.emplace_back(JsonUtil::s(*cursorId));
    }
    // This order and the cursor condition must change together: time descending, id ascending,
    // with a NULL time read as 0 in both. Otherwise pages would repeat or skip notes.
    sql += " ORDER BY COALESCE(n.updatedAt, 0) DESC, n.id ASC LIMIT ?";
    args.emplace_back(searchPageSize);
    co_return co_await rawQuery(sql, args);
}

// Answers the row id of the SQLite insert, not the note's own id.
QCoro::Task<qint64> TBMemoNote::createMemoNote(MemoNoteEntity& note, bool isMergeData, bool isSyncData) {
    RecordColumns::applyCreateRule(note, isMergeData, isSyncData);
    const tvlo::db::SqlArgs args = RecordColumns::values(note, kNoteInsert);
    QCoro::Task<qint64> writing = writeIndexed(*this, RecordColumns::insertSql("memo_note", kNoteInsert), args, true);
    const qint64 rowid = co_await writing;
    co_return rowid;
}

// Overwrites the stored text with the entity's. A note from a previewOnly list must not be passed
// in: its contentDelta is empty and its plainText cut short, and both would be saved.
QCoro::Task<int> TBMemoNote::updateMemoNote(MemoNoteEntity& note, bool isSyncData) {
    RecordColumns::applyUpdateRule(note, isSyncData);
    tvlo::db::SqlArgs args = RecordColumns::values(note, kNoteUpdate);
    args.emplace_back(JsonUtil::s(*note.id));
    QCoro::Task<qint64> writing = writeIndexed(*this, RecordColumns::updateSql("memo_note", kNoteUpdate), args, false);
    const qint64 changed = co_await writing;
    co_return int(changed);
}

// dirty and updatedAt are set on the caller's entity before the write, so they change even when no
// row matches. An answer of 0 means that the note was removed or expunged in the meantime.
QCoro::Task<int> TBMemoNote::updateMemoNoteContent(MemoNoteEntity& note) {
    note.dirty = 1;
    note.updatedAt = now();
    tvlo::db::SqlArgs args = sqlArgs(JsonUtil::s(note.title), JsonUtil::s(note.contentDelta),
                                     JsonUtil::s(note.plainText), note.updatedAt, JsonUtil::s(*note.id));
    QCoro::Task<qint64> writing = writeIndexed(
        *this, "UPDATE memo_note SET title=?, contentDelta=?, plainText=?, dirty=1, updatedAt=? WHERE id=? AND expunged=0",
        std::move(args), false);
    const qint64 changed = co_await writing;
    co_return int(changed);
}

// Clears deletedAt only. The expunged mark is not touched, so this takes a note out of the trash
// but does not revive an expunged one.
QCoro::Task<int> TBMemoNote::restoreMemoNote(QString id) {
    co_return co_await rawUpdate("UPDATE memo_note SET dirty=?, updatedAt=?, deletedAt=? WHERE id=?",
                                 sqlArgs(1, now(), 0, JsonUtil::s(id)));
}

// pinnedAt holds the time of pinning, and 0 means not pinned. The batch opens no transaction of
// its own; a caller that needs all or nothing has to bind the mapper to one.
QCoro::Task<void> TBMemoNote::setBatchMemoNotePinned(QList<QString> ids, bool pinned) {
    const qint64 t = now();
    const qint64 pinnedAt = pinned ? t : 0;
    for (const auto& id : ids) {
        co_await rawUpdate("UPDATE memo_note SET pinnedAt=?, dirty=?, updatedAt=? WHERE id=?",
                           sqlArgs(pinnedAt, 1, t, JsonUtil::s(id)));
    }
}

// Ungrouped is stored as an empty string rather than NULL, the value that the groupId filter
// compares with.
QCoro::Task<int> TBMemoNote::clearGroupBinding(QString groupId) {
    co_return co_await rawUpdate(
        "UPDATE memo_note SET groupId=?, dirty=?, updatedAt=? WHERE groupId=? AND expunged=?",
        sqlArgs(std::string(), 1, now(), JsonUtil::s(groupId), 0));
}

QCoro::Task<int> TBMemoNote::deleteMemoNoteFromDB(QString id) {
    // A deletion also goes through writeIndexed, so that the index catch-up follows in the same
    // transaction.
    QCoro::Task<qint64> writing = writeIndexed(*this, "DELETE FROM memo_note WHERE id=?", sqlArgs(JsonUtil::s(id)), false);
    const qint64 changed = co_await writing;
    co_return int(changed);
}

QCoro::Task<void> TBMemoNote::deleteBatchMemoNoteFromDB(QList<QString> ids) {
    for (const auto& id : ids) {
        co_await deleteMemoNoteFromDB(id);
    }
}

// An expunged note keeps its row and its text; searches leave it out by testing expunged, and
// lists do so only if the filter asks.
QCoro::Task<int> TBMemoNote::hardDeleteMemoNote(QString id, bool neverSynced) {
    if (neverSynced) {
        co_return co_await deleteMemoNoteFromDB(id);
    }
    // Two clock readings, so updatedAt and deletedAt may differ slightly and should not be
    // compared for equality.
    const qint64 updatedAt = now();
    const qint64 deletedAt = now();
    co_return co_await rawUpdate(
        "UPDATE memo_note SET expunged=?, dirty=?, updatedAt=?, deletedAt=? WHERE id=?",
        sqlArgs(1, 1, updatedAt, deletedAt, JsonUtil::s(id)));
}

QCoro::Task<qint64> TBMemoNote::getTotalRow(ListFilter filter) {
    QueryConditionBuilder where;
    addListConditions(where, filter);
    const auto rows =
        co_await rawQuery("SELECT COUNT(id) FROM memo_note WHERE " + where.joinConditions(), where.arguments);
    co_return firstInt(rows);
}

// The filter is a copy, so dropping its groupId leaves the caller's own unchanged; kept, it would
// narrow the result to a single group. NULL and '' fall together: notes with group ids NULL, ''
// and 'g1' give 2 under '' and 1 under 'g1'.
TBMemoNote::Statement TBMemoNote::countByGroupStatement(ListFilter filter) {
    filter.groupId.reset();
    QueryConditionBuilder where;
    addListConditions(where, filter);
    return {"SELECT COALESCE(groupId, '') AS g, COUNT(id) AS c FROM " + memoNoteListFrom() + " WHERE " +
                where.joinConditions() +
                " GROUP BY COALESCE(groupId, '')",
            where.arguments};
}

QCoro::Task<QHash<QString, qint64>> TBMemoNote::getTotalRowByGroup(ListFilter filter) {
    const Statement st = countByGroupStatement(std::move(filter));
    const auto rows = co_await rawQuery(st.sql, st.args);
    QHash<QString, qint64> out;
    for (const auto& row : rows) {
        // g is read as a string, which relies on the COALESCE in the statement to turn a NULL
        // group into ''.
        out.insert(JsonUtil::q(row["g"].get<std::string>()), parseInt(row["c"]).value_or(0));
    }
    co_return out;
}
