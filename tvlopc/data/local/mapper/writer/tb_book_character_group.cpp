/*
 * Stores the groups that a book's characters can be sorted into. Full-row writes pass through the
 * RecordColumns rules and bind their values in the order of columns(), while renaming, sorting and
 * expunging touch only a few columns. Nothing here changes the characters of a group: their
 * binding is cleared by TBBookCharacter::clearGroupBinding.
 */
#include "data/local/mapper/writer/tb_book_character_group.h"

#include "data/local/mapper/writer/record_columns.h"
#include "data/local/mapper/writer/writer_mapper_util.h"
#include "data/local/query_condition_builder.h"
#include "data/local/writer_schema_sql.h"

using tvlo::db::sqlArgs;

const std::string& TBBookCharacterGroup::createTableSQL() {
    return WriterSchemaSql::bookCharacterGroup.createTableSQL;
}
const std::string& TBBookCharacterGroup::createIndexSQL() {
    return WriterSchemaSql::bookCharacterGroup.createIndexSQL;
}

// insertSql, updateSql and the bound values all follow this order, so a new column belongs here
// once. id must stay first, because updateGroup skips the first entry when it builds its SET list.
const std::vector<std::string>& TBBookCharacterGroup::columns() {
    static const std::vector<std::string> c{"id",    "bookId",   "name",      "sort",      "usn",
                                            "dirty", "expunged", "createdAt", "updatedAt", "deletedAt"};
    return c;
}

tvlo::db::SqlArgs TBBookCharacterGroup::_values(const BookCharacterGroupEntity& group) {
    return RecordColumns::values(group, columns());
}

// Looks up by id alone, so an expunged group is returned too and the caller has to check its
// flags.
QCoro::Task<std::optional<BookCharacterGroupEntity>> TBBookCharacterGroup::findGroup(QString id) {
    const auto rows =
        co_await rawQuery("SELECT * FROM book_character_group WHERE id=?", sqlArgs(JsonUtil::s(id)));
    std::optional<BookCharacterGroupEntity> out;
    if (!rows.empty()) {
        out = BookCharacterGroupEntity::fromJson(rows.front());
    }
    co_return out;
}

// There is no filter on deletedAt. Without a bookId the groups of all books come back in one list,
// ordered by sort across books. createdAt and then id settle equal sorts, which keeps the order
// stable between reads.
QCoro::Task<QList<BookCharacterGroupEntity>> TBBookCharacterGroup::findGroupList(ListFilter filter) {
    QueryConditionBuilder where;
    if (filter.bookId) {
        where.addEquals("bookId", JsonUtil::s(*filter.bookId));
    }
    where.addFlag("dirty", filter.isDirty);
    where.addFlag("expunged", filter.isExpunged);
    const auto rows = co_await rawQuery("SELECT * FROM book_character_group WHERE " + where.joinConditions() +
                                            " ORDER BY sort ASC, createdAt ASC, id ASC",
                                        where.arguments);
    QList<BookCharacterGroupEntity> out;
    for (const auto& row : rows) {
        out.append(BookCharacterGroupEntity::fromJson(row));
    }
    co_return out;
}

// The rule may change the entity, so the values are taken after it. The caller's group is used by
// reference and must live until the task finishes.
QCoro::Task<qint64> TBBookCharacterGroup::createGroup(BookCharacterGroupEntity& group, bool isSyncData,
                                                      bool isMergeData) {
    RecordColumns::applyCreateRule(group, isMergeData, isSyncData);
    const tvlo::db::SqlArgs args = _values(group);
    co_return co_await rawInsert(RecordColumns::insertSql("book_character_group", columns()), args);
}

QCoro::Task<int> TBBookCharacterGroup::updateGroup(BookCharacterGroupEntity& group, bool isSyncData) {
    RecordColumns::applyUpdateRule(group, isSyncData);
    // Nine columns remain after id is dropped; the id is then added as the tenth argument, for the
    // WHERE clause. group.id must therefore hold a value.
    static const std::vector<std::string> sets(columns().begin() + 1, columns().end());
    tvlo::db::SqlArgs args = RecordColumns::values(group, sets);
    args.emplace_back(JsonUtil::s(*group.id));
    co_return co_await rawUpdate(RecordColumns::updateSql("book_character_group", sets), args);
}

// Goes through the same helper as TBBookCharacter::updateCharacterSorts, so a change to that
// helper affects both tables.
QCoro::Task<int> TBBookCharacterGroup::updateGroupSorts(QList<QPair<QString, qint64>> sorts) {
    QCoro::Task<int> writing = WriterMapperUtil::changeDifferingColumnRows(*this, "book_character_group", "sort", std::move(sorts));
    co_return co_await std::move(writing);
}

// The extra condition is appended to the helper's finished statement and has no placeholder, so
// the arguments stay name, time, id. An expunged or missing group is left alone and gives 0.
QCoro::Task<int> TBBookCharacterGroup::updateGroupName(QString id, QString name) {
    static const std::string sql =
        WriterMapperUtil::changeColumnsSql("book_character_group", {"name"}) + " AND expunged=0";
    const SqlArgs args = WriterMapperUtil::changeColumnsArgs({JsonUtil::s(name)}, now(), JsonUtil::s(id));
    co_return co_await rawUpdate(sql, args);
}

// With neverSynced the row is removed outright. Otherwise it is kept as an expunged, dirty marker
// that sync can push, with updatedAt and deletedAt set to the same moment.
QCoro::Task<int> TBBookCharacterGroup::hardDeleteGroup(QString id, bool neverSynced) {
    if (neverSynced) {
        co_return co_await deleteGroupFromDB(id);
    }
    const qint64 t = now();
    co_return co_await rawUpdate(
        "UPDATE book_character_group SET expunged=1,dirty=1,updatedAt=?,deletedAt=? WHERE id=?",
        sqlArgs(t, t, JsonUtil::s(id)));
}

QCoro::Task<int> TBBookCharacterGroup::deleteGroupFromDB(QString id) {
    co_return co_await rawDelete("DELETE FROM book_character_group WHERE id=?", sqlArgs(JsonUtil::s(id)));
}

// Takes expunged markers along with the live groups, so no deletion of these groups is left to
// push.
QCoro::Task<int> TBBookCharacterGroup::deleteByBookId(QString bookId) {
    co_return co_await rawDelete("DELETE FROM book_character_group WHERE bookId=?",
                                 sqlArgs(JsonUtil::s(bookId)));
}

// Expunged groups are ignored, so their sort positions do not raise the result. A book without
// groups gives 0 through COALESCE, since MAX over no rows is NULL.
QCoro::Task<qint64> TBBookCharacterGroup::getMaxSort(QString bookId) {
    const auto rows = co_await rawQuery(
        "SELECT COALESCE(MAX(sort),0) value FROM book_character_group WHERE bookId=? AND expunged=0",
        sqlArgs(JsonUtil::s(bookId)));
    co_return rows.empty() ? 0 : RecordColumns::intOr(rows.front(), "value", 0);
}

QCoro::Task<qint64> TBBookCharacterGroup::getTotalRow(std::optional<bool> isDirty) {
    // The constant condition lets the dirty test be appended with AND. Expunged rows are counted
    // too: with two live groups and one expunged dirty one, no filter gives 3.
    std::string sql = "SELECT COUNT(id) value FROM book_character_group WHERE 1=1";
    if (isDirty) {
        sql += *isDirty ? " AND dirty=1" : " AND dirty=0";
    }
    const auto rows = co_await rawQuery(sql);
    co_return rows.empty() ? 0 : RecordColumns::intOr(rows.front(), "value", 0);
}
