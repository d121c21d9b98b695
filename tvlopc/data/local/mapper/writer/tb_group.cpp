/*
 * Stores the shelf's groups and keeps the books in step when a group goes away. Both ways of
 * deleting a group first move its live books out, then either remove the row or leave it expunged
 * and dirty until acknowledgeSync sees the server's answer and removes it. Pulled groups pass
 * through applySyncGroup, which weighs the usn against a pending local edit. Reads can take a
 * visibility scope, which adds both a condition and extra fields to the query.
 */
#include "data/local/mapper/writer/tb_group.h"

#include "data/local/mapper/writer/writer_mapper_util.h"
#include "data/local/query_condition_builder.h"

using tvlo::db::sqlArgs;

namespace {
// The text ends in WHERE, so the caller has to append a condition. The extra fields are selected
// only with a scope; without one the rows hold just the table's own columns.
std::string groupSelect(const std::optional<ContentVisibilityScope>& visibility) {
    std::string sql = "SELECT *";
    if (visibility) {
        sql += ", " + ContentVisibilityQuery::itemFields(ContentVisibilityKind::bookGroup, "book_group.id");
    }
    return sql + " FROM book_group WHERE ";
}
} // namespace

// createGroup, updateGroup and checkIgnoreUpdate all work from this one description, so a new
// column has to be listed here to be covered by them.
const SyncTable& TBGroup::table() {
    static const SyncTable t{"book_group",
                             {"id", "name", "sort", "usn", "dirty", "expunged", "createdAt", "updatedAt"},
                             false};
    return t;
}

QCoro::Task<std::optional<GroupEntity>> TBGroup::findGroup(QString id,
                                                           std::optional<ContentVisibilityScope> visibility) const {
    // Expunged groups are returned too, as there is no condition on that column; a caller that
    // wants live groups must check the result.
    QueryConditionBuilder where;
    if (visibility) {
        where.conditions.push_back(visibility->itemCondition(ContentVisibilityKind::bookGroup, "book_group.id"));
    }
    where.addEquals("id", id.toStdString());
    const std::string sql = groupSelect(visibility) + where.joinConditions();
    const SqlRows rows = co_await rawQuery(sql, where.arguments);
    if (rows.empty()) {
        co_return std::nullopt;
    }
    std::optional<GroupEntity> out = GroupEntity::fromJson(rows.front());
    co_return out;
}

QCoro::Task<QList<GroupEntity>> TBGroup::findGroupList(GroupListFilter filter) const {
    QueryConditionBuilder where;
    if (filter.visibility) {
        where.conditions.push_back(
            filter.visibility->itemCondition(ContentVisibilityKind::bookGroup, "book_group.id"));
    }
    where.addFlag("dirty", filter.isDirty);
    where.addFlag("expunged", filter.isExpunged);
    const std::string sql = groupSelect(filter.visibility) + where.joinConditions() + " ORDER BY sort";
    const SqlRows rows = co_await rawQuery(sql, where.arguments);
    QList<GroupEntity> out;
    out.reserve(qsizetype(rows.size()));
    for (const auto& row : rows) {
        out.append(GroupEntity::fromJson(row));
    }
    co_return out;
}

QCoro::Task<qint64> TBGroup::getTotalRow(std::optional<bool> isDirty) const {
    // The base class must be named: this method hides the inherited one of the same name.
    co_return co_await TBBase::getTotalRow("book_group", isDirty);
}

QCoro::Task<qint64> TBGroup::createGroup(GroupEntity& group, bool isSyncData, bool isMergeData) const {
    co_return co_await insertRecord(table(), group, isMergeData, isSyncData);
}

QCoro::Task<int> TBGroup::updateGroup(GroupEntity& group, bool isSyncData) const {
    co_return co_await updateRecord(table(), group, isSyncData);
}

QCoro::Task<bool> TBGroup::checkIgnoreUpdate(GroupEntity group) const {
    co_return co_await TBBase::checkIgnoreUpdate(table(), group);
}

QCoro::Task<int> TBGroup::ungroupBooks(QString id) const {
    // The books are marked dirty with a new time, so that their move is pushed as an edit of each
    // book. Expunged books keep their old groupId.
    co_return co_await rawUpdate("UPDATE book SET groupId='', dirty=1, updatedAt=? WHERE groupId=? AND expunged=0",
                                 sqlArgs(now(), id.toStdString()));
}

QCoro::Task<int> TBGroup::deleteGroupFromDB(QString id) const {
    // Books go first: if the second step fails, an empty group remains rather than books pointing
    // at a group that no longer exists. The result counts only the group row, not the moved books.
    co_await ungroupBooks(id);
    co_return co_await deleteRowFromDB("book_group", Json(id.toStdString()));
}

QCoro::Task<void> TBGroup::deleteBatchGroupFromDB(QList<QString> ids) const {
    for (const QString& id : ids) {
        co_await deleteGroupFromDB(id);
    }
}

QCoro::Task<int> TBGroup::hardDeleteGroup(QString id, bool neverSynced) const {
    // A group the server has never seen needs no trace and is removed at once. Otherwise the row
    // must survive as expunged and dirty, so that the deletion itself can be pushed.
    if (neverSynced) {
        co_return co_await deleteGroupFromDB(id);
    }
    co_await ungroupBooks(id);
    co_return co_await rawUpdate("UPDATE book_group SET expunged=1, dirty=1, updatedAt=? WHERE id=?",
                                 sqlArgs(now(), id.toStdString()));
}

QCoro::Task<qint64> TBGroup::getZeroGroupBookAndGroupSort() const {
    // Groups and top-level books share one order, so both are searched: groups at 3 and 8 and a
    // book at 12 give 12. MAX over no rows still returns one row holding NULL, which the last line
    // turns into 0.
    const SqlRows rows = co_await rawQuery("SELECT MAX(sort) as max_sort FROM (SELECT sort FROM book_group UNION "
                                           "ALL SELECT sort FROM book WHERE groupId=?)",
                                           sqlArgs(""));
    if (rows.empty() || rows.front().empty()) {
        co_return 0;
    }
    co_return parseInt(rows.front().begin().value()).value_or(0);
}

QCoro::Task<void> TBGroup::applySyncGroup(GroupEntity pulled) const {
    // The id must be set; value() throws when it is missing.
    const QString id = pulled.id.value();
    if (pulled.expunged == 1) {
        co_await deleteGroupFromDB(id); // clears the group from local books even without a local row
        co_return;
    }
    // Looked up without a visibility scope, so a hidden group is found as well and is not mistaken
    // for a new one.
    const auto local = co_await findGroup(id);
    if (!local) {
        co_await createGroup(pulled, true);
        co_return;
    }
    // A pending edit survives only while the server has nothing newer. With local usn 9, a pulled
    // 9 is skipped, but a pulled 12 overwrites the edit.
    if (local->dirty == 1 && local->usn >= pulled.usn) {
        co_return; // the local edit stays and is pushed later
    }
    co_await updateGroup(pulled, true);
}

QCoro::Task<void> TBGroup::acknowledgeSync(GroupEntity pushed, qint64 usn) const {
    const QString id = pushed.id.value();
    const SqlRows rows = co_await rawQuery("SELECT * FROM book_group WHERE id=?", sqlArgs(id.toStdString()));
    if (rows.empty()) {
        co_return;
    }
    const Json& stored = rows.front();
    // The stored row takes the same way through the entity as the pushed one, so both are compared
    // in the same JSON form.
    const Json current = GroupEntity::fromJson(stored).toJson();
    const bool unchanged = WriterMapperUtil::sameColumns(stored, current, pushed.toJson());
    // The server now knows of the deletion, so the expunged row has done its work. If the row
    // changed after the push it stays and keeps its dirty state.
    if (unchanged && pushed.expunged == 1) {
        co_await deleteGroupFromDB(id);
        co_return;
    }
    // An edit made during the upload keeps its dirty value and is pushed next time; the usn rises
    // in both cases but never falls, so 7 acknowledged with 9 becomes 9.
    const Json dirty = unchanged ? Json(0) : stored.value("dirty", Json());
    co_await rawUpdate("UPDATE book_group SET usn=MAX(COALESCE(usn,0),?), dirty=? WHERE id=?",
                       sqlArgs(usn, dirty, id.toStdString()));
}

QCoro::Task<int> TBGroup::updateGroupName(QString id, QString name) const {
    // The column list and the value list below must match in order and length. Only this column's
    // value is sent, so a sort changed elsewhere is not overwritten.
    static const std::vector<std::string> columns{"name"};
    const std::string sql = WriterMapperUtil::changeColumnsSql("book_group", columns);
    const SqlArgs args = WriterMapperUtil::changeColumnsArgs({Json(name.toStdString())}, now(), id.toStdString());
    co_return co_await rawUpdate(sql, args);
}

QCoro::Task<int> TBGroup::updateGroupSort(QString id, qint64 sort) const {
    static const std::vector<std::string> columns{"sort"};
    const std::string sql = WriterMapperUtil::changeColumnsSql("book_group", columns);
    const SqlArgs args = WriterMapperUtil::changeColumnsArgs({Json(sort)}, now(), id.toStdString());
    co_return co_await rawUpdate(sql, args);
}
