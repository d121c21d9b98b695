/*
 * Stores foreshadows whose planting and payoff anchors depend on their status. Entities written by
 * create, update or the form update pass the status rule first, and only then are their values
 * bound. Trash is a time in deletedAt that can be taken back, while a hard delete leaves a
 * tombstone or removes the row. When a chapter goes for good, one UPDATE loosens the anchors that
 * point to it without loading any entity, and it leaves rows in a state that the status rule
 * accepts later.
 */
#include "data/local/mapper/writer/tb_book_foreshadow.h"

#include "data/local/mapper/writer/record_columns.h"
#include "data/local/mapper/writer/writer_mapper_util.h"
#include "data/local/query_condition_builder.h"
#include "data/local/writer_schema_sql.h"

using tvlo::db::sqlArgs;

const std::string& TBBookForeshadow::createTableSQL() {
    return WriterSchemaSql::bookForeshadow.createTableSQL;
}
const std::string& TBBookForeshadow::createIndexSQL() {
    return WriterSchemaSql::bookForeshadow.createIndexSQL;
}

const std::vector<std::string>& TBBookForeshadow::columns() {
    // id has to stay first: updateForeshadow takes everything after the first entry as the columns
    // to set.
    static const std::vector<std::string> c{"id",
                                            "bookId",
                                            "title",
                                            "note",
                                            "status",
                                            "plantChapterId",
                                            "plantText",
                                            "plantOffsetHint",
                                            "plantPrefix",
                                            "plantSuffix",
                                            "payoffChapterId",
                                            "payoffText",
                                            "payoffOffsetHint",
                                            "payoffPrefix",
                                            "payoffSuffix",
                                            "completedAt",
                                            "usn",
                                            "dirty",
                                            "expunged",
                                            "createdAt",
                                            "updatedAt",
                                            "deletedAt"};
    return c;
}

tvlo::db::SqlArgs TBBookForeshadow::_values(const BookForeshadowEntity& foreshadow) {
    return RecordColumns::values(foreshadow, columns());
}

void TBBookForeshadow::_normalizeStatusDependentFields(BookForeshadowEntity& f) {
    // The chapter test protects text that clearChapterBindings left behind. Such a row is back in
    // this status with an empty plantChapterId but still has its plantText, and the next save must
    // not wipe it. A foreshadow that still names its chapter loses the whole planting anchor, text
    // included.
    if (f.status == BookForeshadowEntity::toPlant && !f.plantChapterId.isEmpty()) {
        f.plantChapterId.clear();
        f.plantText.clear();
        f.plantOffsetHint = -1;
        f.plantPrefix.clear();
        f.plantSuffix.clear();
    }
    // A paid-off foreshadow keeps its payoff fields as they are, even without a payoff chapter,
    // which is the state clearChapterBindings leaves when only the payoff chapter was deleted.
    if (f.status == BookForeshadowEntity::paidOff) {
        return;
    }
    f.payoffChapterId.clear();
    f.payoffText.clear();
    // -1 stands for no offset, because 0 could be a real position at the start of the text.
    f.payoffOffsetHint = -1;
    f.payoffPrefix.clear();
    f.payoffSuffix.clear();
    f.completedAt = 0;
}

QCoro::Task<std::optional<BookForeshadowEntity>> TBBookForeshadow::findForeshadow(QString id) {
    const auto rows =
        co_await rawQuery("SELECT * FROM book_foreshadow WHERE id=? LIMIT 1", sqlArgs(JsonUtil::s(id)));
    std::optional<BookForeshadowEntity> out;
    if (!rows.empty()) {
        out = BookForeshadowEntity::fromJson(rows.front());
    }
    co_return out;
}

QCoro::Task<QList<BookForeshadowEntity>> TBBookForeshadow::findForeshadowList(ListFilter filter) {
    QueryConditionBuilder where;
    if (filter.bookId) {
        where.addEquals("bookId", JsonUtil::s(*filter.bookId));
    }
    // Asks whether a status was given, not what it is: 0 is a status of its own and must filter
    // too.
    if (filter.status) {
        where.addEquals("status", *filter.status);
    }
    where.addFlag("dirty", filter.isDirty);
    where.addFlag("expunged", filter.isExpunged);
    where.addIsDeleted(filter.isDeleted);
    const auto rows = co_await rawQuery("SELECT * FROM book_foreshadow WHERE " + where.joinConditions() +
                                            " ORDER BY status ASC, updatedAt DESC, createdAt DESC",
                                        where.arguments);
    QList<BookForeshadowEntity> out;
    for (const auto& row : rows) {
        out.append(BookForeshadowEntity::fromJson(row));
    }
    co_return out;
}

QCoro::Task<qint64> TBBookForeshadow::createForeshadow(BookForeshadowEntity& foreshadow, bool isSyncData,
                                                       bool isMergeData) {
    // Both steps change the caller's entity and must come before _values, so that the row and the
    // entity agree after the insert.
    _normalizeStatusDependentFields(foreshadow);
    RecordColumns::applyCreateRule(foreshadow, isMergeData, isSyncData);
    const tvlo::db::SqlArgs args = _values(foreshadow);
    co_return co_await rawInsert(RecordColumns::insertSql("book_foreshadow", columns()), args);
}

QCoro::Task<int> TBBookForeshadow::updateForeshadow(BookForeshadowEntity& foreshadow, bool isSyncData) {
    _normalizeStatusDependentFields(foreshadow);
    RecordColumns::applyUpdateRule(foreshadow, isSyncData);
    // 21 of the 22 columns, without id. The id is appended as the last argument for the WHERE, so
    // foreshadow.id must be set.
    static const std::vector<std::string> sets(columns().begin() + 1, columns().end());
    tvlo::db::SqlArgs args = RecordColumns::values(foreshadow, sets);
    args.emplace_back(JsonUtil::s(*foreshadow.id));
    co_return co_await rawUpdate(RecordColumns::updateSql("book_foreshadow", sets), args);
}

QCoro::Task<int> TBBookForeshadow::updateForeshadowForm(BookForeshadowEntity& f) {
    // The status rule has to come first because the statement writes the anchors and completedAt
    // from the entity. A foreshadow moved back from paid off thus also loses its payoff in the
    // database, not only its status.
    _normalizeStatusDependentFields(f);
    // Set on the entity as well as in the SQL, so that the caller's copy matches the row. They
    // stay set when no row was changed.
    f.dirty = 1;
    f.updatedAt = now();
    using JsonUtil::s;
    co_return co_await rawUpdate(
        "UPDATE book_foreshadow SET title=?, note=?, status=?, completedAt=?, plantChapterId=?, plantText=?, "
        "plantOffsetHint=?, plantPrefix=?, plantSuffix=?, payoffChapterId=?, payoffText=?, payoffOffsetHint=?, "
        "payoffPrefix=?, payoffSuffix=?, dirty=1, updatedAt=? WHERE id=? AND expunged=0",
        sqlArgs(s(f.title), s(f.note), f.status, f.completedAt, s(f.plantChapterId), s(f.plantText),
                f.plantOffsetHint, s(f.plantPrefix), s(f.plantSuffix), s(f.payoffChapterId), s(f.payoffText),
                f.payoffOffsetHint, s(f.payoffPrefix), s(f.payoffSuffix), f.updatedAt, s(*f.id)));
}

// Only the trash mark and the sync bookkeeping change. Status and anchors stay, so
// restoreForeshadow brings the foreshadow back as it was by setting deletedAt to 0.
QCoro::Task<int> TBBookForeshadow::softDeleteForeshadow(QString id) {
    const qint64 t = now();
    co_return co_await rawUpdate("UPDATE book_foreshadow SET dirty=1, updatedAt=?, deletedAt=? WHERE id=?",
                                 sqlArgs(t, t, JsonUtil::s(id)));
}

QCoro::Task<int> TBBookForeshadow::restoreForeshadow(QString id) {
    co_return co_await rawUpdate("UPDATE book_foreshadow SET dirty=1, updatedAt=?, deletedAt=0 WHERE id=?",
                                 sqlArgs(now(), JsonUtil::s(id)));
}

QCoro::Task<int> TBBookForeshadow::hardDeleteForeshadow(QString id, bool neverSynced) {
    if (neverSynced) {
        co_return co_await deleteForeshadowFromDB(id);
    }
    // The same time goes into updatedAt and deletedAt. The remaining columns keep their content in
    // the tombstone.
    const qint64 t = now();
    co_return co_await rawUpdate(
        "UPDATE book_foreshadow SET expunged=1, dirty=1, updatedAt=?, deletedAt=? WHERE id=?",
        sqlArgs(t, t, JsonUtil::s(id)));
}

QCoro::Task<int> TBBookForeshadow::deleteForeshadowFromDB(QString id) {
    co_return co_await rawDelete("DELETE FROM book_foreshadow WHERE id=?", sqlArgs(JsonUtil::s(id)));
}

QCoro::Task<int> TBBookForeshadow::hardDeleteByBookId(QString bookId) {
    QCoro::Task<int> deleting = WriterMapperUtil::hardDeleteRowsOfBook(*this, "book_foreshadow", std::move(bookId));
    co_return co_await deleting;
}

QCoro::Task<int> TBBookForeshadow::deleteByBookId(QString bookId) {
    // Takes tombstones along too, so nothing of the book is left to push. hardDeleteByBookId is
    // the one that keeps them.
    co_return co_await rawDelete("DELETE FROM book_foreshadow WHERE bookId=?", sqlArgs(JsonUtil::s(bookId)));
}

QCoro::Task<int> TBBookForeshadow::clearChapterBindings(QString chapterId, bool isSyncData) {
    // Every CASE reads the row as it was before the statement, as SQL evaluates SET.
    static const std::string sql =
        "UPDATE book_foreshadow SET "
        "payoffChapterId=CASE WHEN plantChapterId=? OR payoffChapterId=? THEN '' ELSE payoffChapterId END, "
        "payoffText=CASE WHEN plantChapterId=? THEN '' ELSE payoffText END, "
        "payoffOffsetHint=CASE WHEN plantChapterId=? OR payoffChapterId=? THEN -1 ELSE payoffOffsetHint END, "
        "payoffPrefix=CASE WHEN plantChapterId=? THEN '' ELSE payoffPrefix END, "
        "payoffSuffix=CASE WHEN plantChapterId=? THEN '' ELSE payoffSuffix END, "
        "plantChapterId=CASE WHEN plantChapterId=? THEN '' ELSE plantChapterId END, "
        "plantOffsetHint=CASE WHEN plantChapterId=? THEN -1 ELSE plantOffsetHint END, "
        "status=CASE WHEN plantChapterId=? THEN 0 ELSE status END, "
        "completedAt=CASE WHEN plantChapterId=? THEN 0 ELSE completedAt END, "
        "dirty=CASE WHEN ?=1 THEN dirty ELSE 1 END, "
        "updatedAt=? "
        "WHERE plantChapterId=? OR payoffChapterId=?";
    const std::string id = JsonUtil::s(chapterId);
    // One id for each of the 11 placeholders before the dirty flag: two each for payoffChapterId
    // and payoffOffsetHint, one each for the other seven columns. A CASE added or removed above
    // must change this number, or the later arguments shift.
    tvlo::db::SqlArgs args(11, Json(id));
    // With 1 the row keeps its dirty value, with 0 it becomes dirty. updatedAt is renewed in both
    // cases.
    args.emplace_back(isSyncData ? 1 : 0);
    args.emplace_back(now());
    // The last two are for the WHERE, 15 arguments in all. Example for chapter c1: a row planted
    // in c1 and paid off in c2 loses both chapters, its payoff text and its completion time, and
    // its status becomes 0. A row planted in c0 and paid off in c1 loses only payoffChapterId and
    // its offset hint.
    args.emplace_back(id);
    args.emplace_back(id);
    co_return co_await rawUpdate(sql, args);
}

QCoro::Task<qint64> TBBookForeshadow::getTotalRow(std::optional<bool> isDirty) {
    co_return co_await TBBase::getTotalRow("book_foreshadow", isDirty);
}
