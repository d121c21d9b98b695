/*
 * Builds and runs the SQL for the memo_group table. Reads turn rows into entities, whole-row
 * writes take their columns from two fixed lists through RecordColumns, and the narrower writes
 * spell out their own SET clause. The rename and the expunged mark also set dirty to 1 with a new
 * updatedAt, so a later push can find them. Nothing here touches the notes of a group.
 */
#include "data/local/mapper/writer/tb_memo_group.h"

#include "data/local/mapper/writer/record_columns.h"
#include "data/local/query_condition_builder.h"
#include "data/local/writer_schema_sql.h"

using tvlo::db::sqlArgs;

namespace {
const std::vector<std::string> kMemoGroupInsert{"id",       "name",      "sort",      "usn",      "dirty",
                                       "expunged", "createdAt", "updatedAt", "deletedAt"};
// id and createdAt are left out: a full update keeps the stored creation time, and the id is bound
// separately for the WHERE clause.
const std::vector<std::string> kMemoGroupUpdate{"name", "sort", "usn", "dirty", "expunged", "updatedAt", "deletedAt"};
} // namespace

const std::string& TBMemoGroup::createTableSQL() {
    return WriterSchemaSql::memoGroup.createTableSQL;
}
const std::string& TBMemoGroup::createIndexSQL() {
    return WriterSchemaSql::memoGroup.createIndexSQL;
}

QCoro::Task<QList<MemoGroupEntity>> TBMemoGroup::findMemoGroupList(std::optional<bool> isDirty,
                                                                   std::optional<bool> isExpunged) {
    QueryConditionBuilder where;
    where.addFlag("dirty", isDirty);
    where.addFlag("expunged", isExpunged);
    const auto rows = co_await rawQuery("SELECT * FROM memo_group WHERE " + where.joinConditions() +
                                            " ORDER BY sort ASC, createdAt ASC",
                                        where.arguments);
    QList<MemoGroupEntity> out;
    for (const auto& row : rows) {
        out.append(MemoGroupEntity::fromJson(row));
    }
    co_return out;
}

// Tests the id alone, so an expunged group is found too; no row gives an empty optional.
QCoro::Task<std::optional<MemoGroupEntity>> TBMemoGroup::findMemoGroup(QString id) {
    const auto rows = co_await rawQuery("SELECT * FROM memo_group WHERE id=?", sqlArgs(JsonUtil::s(id)));
    std::optional<MemoGroupEntity> out;
    if (!rows.empty()) {
        out = MemoGroupEntity::fromJson(rows.front());
    }
    co_return out;
}

QCoro::Task<qint64> TBMemoGroup::createMemoGroup(MemoGroupEntity& group, bool isMergeData, bool isSyncData) {
    // The rule runs before the values are read, because args is a snapshot: a later change to the
    // group would not reach the INSERT.
    RecordColumns::applyCreateRule(group, isMergeData, isSyncData);
    const tvlo::db::SqlArgs args = RecordColumns::values(group, kMemoGroupInsert);
    co_return co_await rawInsert(RecordColumns::insertSql("memo_group", kMemoGroupInsert), args);
}

QCoro::Task<int> TBMemoGroup::updateMemoGroup(MemoGroupEntity& group, bool isSyncData) {
    RecordColumns::applyUpdateRule(group, isSyncData);
    tvlo::db::SqlArgs args = RecordColumns::values(group, kMemoGroupUpdate);
    // The id goes last, as the WHERE placeholder follows those of the SET columns. The group must
    // carry an id.
    args.emplace_back(JsonUtil::s(*group.id));
    co_return co_await rawUpdate(RecordColumns::updateSql("memo_group", kMemoGroupUpdate), args);
}

QCoro::Task<int> TBMemoGroup::updateMemoGroupName(QString id, QString name) {
    const qint64 updatedAt = now();
    co_return co_await rawUpdate("UPDATE memo_group SET name=?, dirty=1, updatedAt=? WHERE id=?",
                                 sqlArgs(JsonUtil::s(name), updatedAt, JsonUtil::s(id)));
}

QCoro::Task<int> TBMemoGroup::deleteMemoGroupFromDB(QString id) {
    co_return co_await rawDelete("DELETE FROM memo_group WHERE id=?", sqlArgs(JsonUtil::s(id)));
}

// A group the server never had can vanish at once. Otherwise the row must stay, marked expunged
// and dirty, or there would be nothing left to tell the server of the deletion.
QCoro::Task<int> TBMemoGroup::hardDeleteMemoGroup(QString id, bool neverSynced) {
    if (neverSynced) {
        co_return co_await deleteMemoGroupFromDB(id);
    }
    const qint64 updatedAt = now();
    const qint64 deletedAt = now();
    co_return co_await rawUpdate(
        "UPDATE memo_group SET expunged=?, dirty=?, updatedAt=?, deletedAt=? WHERE id=?",
        sqlArgs(1, 1, updatedAt, deletedAt, JsonUtil::s(id)));
}

QCoro::Task<qint64> TBMemoGroup::getTotalRow(std::optional<bool> isDirty) {
    co_return co_await TBBase::getTotalRow("memo_group", isDirty);
}
