/*
 * Stores the links between two characters and turns rows into entities and back through one shared
 * column list. Full writes apply the create or update rule to the entity first and then bind its
 * columns, while the form update names its columns itself. Deletion has two strengths: a row is
 * either removed outright or kept as an expunged, dirty tombstone, depending on whether it was
 * ever synced.
 */
#include "data/local/mapper/writer/tb_book_character_relation.h"

#include "data/local/mapper/writer/record_columns.h"
#include "data/local/query_condition_builder.h"
#include "data/local/writer_schema_sql.h"

using tvlo::db::sqlArgs;

const std::string& TBBookCharacterRelation::createTableSQL() {
    return WriterSchemaSql::bookCharacterRelation.createTableSQL;
}
const std::string& TBBookCharacterRelation::createIndexSQL() {
    return WriterSchemaSql::bookCharacterRelation.createIndexSQL;
}

const std::vector<std::string>& TBBookCharacterRelation::columns() {
    // The order matters beyond reading: id has to stay first, because updateRelation skips the
    // first entry to get the columns it sets.
    static const std::vector<std::string> c{
        "id",    "bookId", "characterAId", "characterBId", "aToBLabel", "bToALabel", "description",
        "color", "usn",    "dirty",        "expunged",     "createdAt", "updatedAt", "deletedAt"};
    return c;
}

tvlo::db::SqlArgs TBBookCharacterRelation::_values(const BookCharacterRelationEntity& relation) {
    return RecordColumns::values(relation, columns());
}

QCoro::Task<std::optional<BookCharacterRelationEntity>> TBBookCharacterRelation::findRelation(QString id) {
    const auto rows =
        co_await rawQuery("SELECT * FROM book_character_relation WHERE id=?", sqlArgs(JsonUtil::s(id)));
    std::optional<BookCharacterRelationEntity> out;
    if (!rows.empty()) {
        out = BookCharacterRelationEntity::fromJson(rows.front());
    }
    co_return out;
}

QCoro::Task<QList<BookCharacterRelationEntity>> TBBookCharacterRelation::findRelationList(ListFilter filter) {
    QueryConditionBuilder where;
    if (filter.bookId) {
        where.addEquals("bookId", JsonUtil::s(*filter.bookId));
    }
    where.addFlag("dirty", filter.isDirty);
    where.addFlag("expunged", filter.isExpunged);
    if (filter.isDeleted && !*filter.isDeleted) {
        where.addIsDeleted(false);
    }
    // joinConditions() has to give a valid expression even when no filter is set, since the
    // character test is attached to it with AND.
    std::string sql = "SELECT * FROM book_character_relation WHERE " + where.joinConditions();
    tvlo::db::SqlArgs args = where.arguments;
    if (filter.characterId) {
        // AND binds tighter than OR in SQL. Without the parentheses a match on characterBId alone
        // would get past the book and flag conditions.
        sql += " AND (characterAId=? OR characterBId=?)";
        // The id is bound twice, once for each placeholder, and after the arguments of the builder
        // because its conditions stand first in the text.
        args.emplace_back(JsonUtil::s(*filter.characterId));
        args.emplace_back(JsonUtil::s(*filter.characterId));
    }
    sql += " ORDER BY updatedAt DESC";
    const auto rows = co_await rawQuery(sql, args);
    QList<BookCharacterRelationEntity> out;
    for (const auto& row : rows) {
        out.append(BookCharacterRelationEntity::fromJson(row));
    }
    co_return out;
}

QCoro::Task<qint64> TBBookCharacterRelation::createRelation(BookCharacterRelationEntity& relation,
                                                            bool isSyncData, bool isMergeData) {
    // The rule must run before _values, which reads the entity as it stands at that moment.
    RecordColumns::applyCreateRule(relation, isMergeData, isSyncData);
    const tvlo::db::SqlArgs args = _values(relation);
    co_return co_await rawInsert(RecordColumns::insertSql("book_character_relation", columns()), args);
}

QCoro::Task<int> TBBookCharacterRelation::updateRelation(BookCharacterRelationEntity& relation,
                                                         bool isSyncData) {
    RecordColumns::applyUpdateRule(relation, isSyncData);
    // All columns but id, built once. The 13 values are bound first and the id follows as the 14th
    // argument for the WHERE, so relation.id must be set.
    static const std::vector<std::string> sets(columns().begin() + 1, columns().end());
    tvlo::db::SqlArgs args = RecordColumns::values(relation, sets);
    args.emplace_back(JsonUtil::s(*relation.id));
    co_return co_await rawUpdate(RecordColumns::updateSql("book_character_relation", sets), args);
}

QCoro::Task<int> TBBookCharacterRelation::updateRelationForm(BookCharacterRelationEntity& relation) {
    // The caller's entity gets the same dirty and updatedAt as the row. Both are set before the
    // write, so they have changed even when the result is 0 because the row is gone or expunged.
    relation.dirty = 1;
    relation.updatedAt = now();
    co_return co_await rawUpdate(
        "UPDATE book_character_relation SET characterAId=?,characterBId=?,aToBLabel=?,bToALabel=?,"
        "description=?,dirty=1,updatedAt=? WHERE id=? AND expunged=0",
        sqlArgs(JsonUtil::s(relation.characterAId), JsonUtil::s(relation.characterBId),
                JsonUtil::s(relation.aToBLabel), JsonUtil::s(relation.bToALabel),
                JsonUtil::s(relation.description), relation.updatedAt, JsonUtil::s(*relation.id)));
}

QCoro::Task<int> TBBookCharacterRelation::hardDeleteRelation(QString id, bool neverSynced) {
    if (neverSynced) {
        co_return co_await deleteRelationFromDB(id);
    }
    // One clock reading serves both columns, so updatedAt and deletedAt of the tombstone are
    // equal. The statement asks only for the id, so a repeated call renews both times.
    const qint64 t = now();
    co_return co_await rawUpdate(
        "UPDATE book_character_relation SET expunged=1,dirty=1,updatedAt=?,deletedAt=? WHERE id=?",
        sqlArgs(t, t, JsonUtil::s(id)));
}

QCoro::Task<void> TBBookCharacterRelation::hardDeleteByCharacter(QString characterId) {
    ListFilter filter;
    filter.characterId = characterId;
    // Leaves existing tombstones out, so their times are not renewed.
    filter.isExpunged = false;
    const QList<BookCharacterRelationEntity> relations = co_await findRelationList(filter);
    for (const auto& relation : relations) {
        const QString id = *relation.id;
        // The row's own usn decides what hardDeleteRelation is told by its caller: with usn 0 the
        // row is deleted, with usn 7 it stays as a dirty tombstone.
        if (relation.usn != 0) {
            const qint64 t = now();
            co_await rawUpdate(
                "UPDATE book_character_relation SET expunged=1,dirty=1,updatedAt=?,deletedAt=? WHERE id=?",
                sqlArgs(t, t, JsonUtil::s(id)));
        } else {
            co_await deleteRelationFromDB(id);
        }
    }
}

QCoro::Task<int> TBBookCharacterRelation::deleteRelationFromDB(QString id) {
    co_return co_await rawDelete("DELETE FROM book_character_relation WHERE id=?", sqlArgs(JsonUtil::s(id)));
}

// Removes the rows outright, synced ones and tombstones included. Unlike hardDeleteByCharacter it
// leaves nothing behind for a push.
QCoro::Task<int> TBBookCharacterRelation::deleteByCharacter(QString characterId) {
    const std::string id = JsonUtil::s(characterId);
    co_return co_await rawDelete("DELETE FROM book_character_relation WHERE characterAId=? OR characterBId=?",
                                 sqlArgs(id, id));
}

QCoro::Task<int> TBBookCharacterRelation::deleteByBookId(QString bookId) {
    co_return co_await rawDelete("DELETE FROM book_character_relation WHERE bookId=?",
                                 sqlArgs(JsonUtil::s(bookId)));
}

QCoro::Task<qint64> TBBookCharacterRelation::getTotalRow(std::optional<bool> isDirty) {
    // The qualified name is needed: this class's own getTotalRow hides the one of the base.
    co_return co_await TBBase::getTotalRow("book_character_relation", isDirty);
}
