/*
 * Stores a book's characters and reads them back with the counts the mention scan left for them.
 * Reads run one of two joined selects, and _characterFromRow turns each row into an entity plus
 * its three computed values. Full-row writes first let RecordColumns adjust the entity, then bind
 * it in the order of columns(), the list that also shapes the SQL text. The narrower updates spell
 * out their own columns and set dirty and updatedAt themselves. Deletion has stages: a trashed row
 * has deletedAt above 0, an expunged row stays as a marker, and deleteCharacterFromDB removes the
 * row itself.
 */
#include "data/local/mapper/writer/tb_book_character.h"

#include "data/local/mapper/writer/record_columns.h"
#include "data/local/mapper/writer/writer_mapper_util.h"
#include "data/local/query_condition_builder.h"
#include "data/local/writer_schema_sql.h"

using tvlo::db::sqlArgs;

namespace {

// Counts come from the active generation only; a book without a scan row reads generation 1
// and status 2 (stale).
const char* const kSelect = "SELECT c.*, COALESCE(SUM(m.mentionCount),0) mentionCount, "
                            "COUNT(DISTINCT CASE WHEN m.mentionCount>0 THEN m.chapterId END) chapterCount, "
                            "COALESCE(scan.scanStatus,2) characterScanStatus FROM book_character c "
                            "LEFT JOIN character_scan_meta scan ON scan.bookId=c.bookId "
                            "LEFT JOIN book_character_mention m ON m.characterId=c.id AND "
                            "m.generation=COALESCE(scan.activeGeneration,1)";

// With a book given, its counts come from one aggregate over the book's active generation
// (index bookId, generation). Under the primary key each row of one character is another
// chapter, so SUM(mentionCount>0) is the distinct chapter count.
const char* const kBookSelect =
    "SELECT c.*, COALESCE(m.mentionCount,0) mentionCount, COALESCE(m.chapterCount,0) chapterCount, "
    "COALESCE(scan.scanStatus,2) characterScanStatus FROM book_character c "
    "LEFT JOIN character_scan_meta scan ON scan.bookId=c.bookId "
    "LEFT JOIN (SELECT characterId, SUM(mentionCount) mentionCount, SUM(mentionCount>0) chapterCount "
    "FROM book_character_mention WHERE bookId=? AND generation=COALESCE((SELECT activeGeneration FROM "
    "character_scan_meta WHERE bookId=?),1) GROUP BY characterId) m ON m.characterId=c.id";

std::string s(const QString& text) {
    return JsonUtil::s(text);
}

} // namespace

const std::string& TBBookCharacter::createTableSQL() {
    return WriterSchemaSql::bookCharacter.createTableSQL;
}
const std::string& TBBookCharacter::createIndexSQL() {
    return WriterSchemaSql::bookCharacter.createIndexSQL;
}

// The order is shared by the SQL text and the bound values, so both must be built from this same
// list. id has to stay first: updateCharacter drops the first entry to get the columns it sets.
// mentionCount, chapterCount and characterScanStatus are absent because they are computed on read
// and never stored in this table.
const std::vector<std::string>& TBBookCharacter::columns() {
    static const std::vector<std::string> c{
        "id",       "bookId",         "groupId",          "name",           "aliasesJson", "summary",
        "tagsJson", "attributesJson", "outlineChapterId", "highlightColor", "sort",        "usn",
        "dirty",    "expunged",       "createdAt",        "updatedAt",      "deletedAt"};
    return c;
}

tvlo::db::SqlArgs TBBookCharacter::_values(const BookCharacterEntity& character) {
    return RecordColumns::values(character, columns());
}

// fromJson fills the record, and the three computed values are then set from the row by their
// select aliases. Renaming an alias in either select would silently give the fallback here instead
// of a count.
BookCharacterEntity TBBookCharacter::_characterFromRow(const Json& row) {
    BookCharacterEntity character = BookCharacterEntity::fromJson(row);
    character.mentionCount = RecordColumns::intOr(row, "mentionCount", 0);
    character.chapterCount = RecordColumns::intOr(row, "chapterCount", 0);
    character.characterScanStatus = RecordColumns::intOr(row, "characterScanStatus", 2);
    return character;
}

// GROUP BY c.id also decides the missing case: an aggregate query without it returns one row even
// when nothing matches, so an unknown id would yield an empty character instead of nullopt.
// Trashed and expunged characters are found as well.
QCoro::Task<std::optional<BookCharacterEntity>> TBBookCharacter::findCharacter(QString id) {
    const auto rows = co_await rawQuery(std::string(kSelect) + " WHERE c.id=? GROUP BY c.id", sqlArgs(s(id)));
    if (rows.empty()) {
        co_return std::nullopt;
    }
    std::optional<BookCharacterEntity> out = _characterFromRow(rows.front());
    co_return out;
}

// Unset filter fields add no restriction, so the default filter lists the characters of all books,
// trashed and expunged included.
QCoro::Task<QList<BookCharacterEntity>> TBBookCharacter::findCharacterList(ListFilter filter) {
    QueryConditionBuilder where;
    if (filter.bookId) {
        where.addEquals("c.bookId", s(*filter.bookId));
    }
    where.addFlag("c.dirty", filter.isDirty);
    where.addFlag("c.expunged", filter.isExpunged);
    // The trash state is read from the timestamp: above 0 is trashed, exactly 0 is live. The 0 is
    // bound, so it must be appended together with its condition to keep placeholders and arguments
    // in step.
    if (filter.isDeleted) {
        where.conditions.push_back(*filter.isDeleted ? "c.deletedAt > ?" : "c.deletedAt = ?");
        where.arguments.emplace_back(0);
    }
    SqlRows rows;
    if (filter.bookId) {
        // Placeholders bind by position, and the aggregate inside kBookSelect comes before the
        // WHERE, so its two book ids go first and the filter's arguments follow. With only bookId
        // b1 and isDeleted false the list is b1, b1, b1, 0.
        SqlArgs args = sqlArgs(s(*filter.bookId), s(*filter.bookId));
        args.insert(args.end(), where.arguments.begin(), where.arguments.end());
        rows = co_await rawQuery(std::string(kBookSelect) + " WHERE " + where.joinConditions() +
                                     " ORDER BY c.sort,c.createdAt,c.id",
                                 args);
    } else {
        // This select joins one row per mentioned chapter, so GROUP BY folds them back into one
        // character. Mention rows counting 2, 0 and 5 give mentionCount 7 and chapterCount 2, as
        // the zero row adds no chapter. kBookSelect needs no such grouping because its subquery is
        // already grouped by character.
        rows = co_await rawQuery(std::string(kSelect) + " WHERE " + where.joinConditions() +
                                     " GROUP BY c.id ORDER BY c.sort,c.createdAt,c.id",
                                 where.arguments);
    }
    QList<BookCharacterEntity> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        out.append(_characterFromRow(row));
    }
    co_return out;
}

namespace {
// Only four columns are selected, so the remaining fields of these entities do not reflect the
// stored row. Passing one to updateCharacter, which writes every column, would overwrite the
// summary, tags, sort and the rest.
const char* const kMatchableSelect = "SELECT id,bookId,name,aliasesJson FROM book_character WHERE bookId=? "
                                     "AND deletedAt=0 AND expunged=0 ORDER BY sort,createdAt,id";

QList<BookCharacterEntity> matchableOf(const TBBase::SqlRows& rows) {
    QList<BookCharacterEntity> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        out.append(BookCharacterEntity::fromJson(row));
    }
    return out;
}
} // namespace

QCoro::Task<QList<BookCharacterEntity>> TBBookCharacter::findMatchableCharacters(QString bookId) {
    const auto rows = co_await rawQuery(kMatchableSelect, sqlArgs(s(bookId)));
    co_return matchableOf(rows);
}

// Runs the same statement directly on the given connection and returns without suspending, so its
// result matches findMatchableCharacters for the same data.
QList<BookCharacterEntity> TBBookCharacter::matchableCharactersOn(tvlo::db::SqliteConnection& connection,
                                                                  const QString& bookId) {
    return matchableOf(connection.query(kMatchableSelect, sqlArgs(s(bookId))));
}

// The create rule works on the caller's entity, so it must run before the values are taken. The
// entity is held by reference across the await and has to outlive the task.
QCoro::Task<qint64> TBBookCharacter::createCharacter(BookCharacterEntity& character, bool isSyncData,
                                                     bool isMergeData) {
    RecordColumns::applyCreateRule(character, isMergeData, isSyncData);
    const tvlo::db::SqlArgs args = _values(character);
    co_return co_await rawInsert(RecordColumns::insertSql("book_character", columns()), args);
}

// The update rule runs first, so what it changes is both stored and visible to the caller. id must
// be set, since it is dereferenced for the WHERE clause.
QCoro::Task<int> TBBookCharacter::updateCharacter(BookCharacterEntity& character, bool isSyncData) {
    RecordColumns::applyUpdateRule(character, isSyncData);
    // All columns but id, 16 of the 17, in list order; the id is appended after them as the last
    // argument.
    static const std::vector<std::string> sets(columns().begin() + 1, columns().end());
    tvlo::db::SqlArgs args = RecordColumns::values(character, sets);
    args.emplace_back(s(*character.id));
    co_return co_await rawUpdate(RecordColumns::updateSql("book_character", sets), args);
}

// dirty and updatedAt are also set on the entity, so the caller's copy agrees with the row. They
// are set even when no row matches and 0 is returned. A trashed character can still be edited,
// since only expunged rows are excluded.
QCoro::Task<int> TBBookCharacter::updateCharacterForm(BookCharacterEntity& character) {
    character.dirty = 1;
    character.updatedAt = now();
    co_return co_await rawUpdate(
        "UPDATE book_character SET name=?,groupId=?,aliasesJson=?,summary=?,tagsJson=?,attributesJson=?,"
        "outlineChapterId=?,highlightColor=?,dirty=1,updatedAt=? WHERE id=? AND expunged=0",
        sqlArgs(s(character.name), s(character.groupId), s(character.aliasesJson), s(character.summary),
                s(character.tagsJson), s(character.attributesJson), s(character.outlineChapterId),
                s(character.highlightColor), character.updatedAt, s(*character.id)));
}

QCoro::Task<int> TBBookCharacter::updateCharacterSorts(QList<QPair<QString, qint64>> sorts) {
    QCoro::Task<int> writing = WriterMapperUtil::changeDifferingColumnRows(*this, "book_character", "sort", std::move(sorts));
    co_return co_await std::move(writing);
}

QCoro::Task<int> TBBookCharacter::softDeleteCharacter(QString id) {
    // One reading of the clock serves both columns, so updatedAt and deletedAt are equal.
    const qint64 t = now();
    co_return co_await rawUpdate("UPDATE book_character SET dirty=1,updatedAt=?,deletedAt=? WHERE id=?",
                                 sqlArgs(t, t, s(id)));
}

// Clears only the trash time; an expunged row stays expunged.
QCoro::Task<int> TBBookCharacter::restoreCharacter(QString id) {
    co_return co_await rawUpdate("UPDATE book_character SET dirty=1,updatedAt=?,deletedAt=0 WHERE id=?",
                                 sqlArgs(now(), s(id)));
}

// A character that was never synced can vanish at once. Otherwise the row remains, expunged and
// dirty, so the deletion can still be pushed; removing it would leave nothing to tell the other
// side.
QCoro::Task<int> TBBookCharacter::hardDeleteCharacter(QString id, bool neverSynced) {
    if (neverSynced) {
        co_return co_await deleteCharacterFromDB(id);
    }
    const qint64 t = now();
    co_return co_await rawUpdate(
        "UPDATE book_character SET expunged=1,dirty=1,updatedAt=?,deletedAt=? WHERE id=?",
        sqlArgs(t, t, s(id)));
}

QCoro::Task<int> TBBookCharacter::deleteCharacterFromDB(QString id) {
    co_return co_await rawDelete("DELETE FROM book_character WHERE id=?", sqlArgs(s(id)));
}

// Removes the book's rows in whatever state they are, leaving no expunged markers behind.
QCoro::Task<int> TBBookCharacter::deleteByBookId(QString bookId) {
    co_return co_await rawDelete("DELETE FROM book_character WHERE bookId=?", sqlArgs(s(bookId)));
}

QCoro::Task<qint64> TBBookCharacter::getMaxSort(QString bookId) {
    // MAX over no rows is NULL, which COALESCE turns into 0. A roster whose highest sort is 0
    // gives the same answer as an empty one.
    const auto rows = co_await rawQuery(
        "SELECT COALESCE(MAX(sort),0) value FROM book_character WHERE bookId=? AND expunged=0",
        sqlArgs(s(bookId)));
    co_return rows.empty() ? 0 : RecordColumns::intOr(rows.front(), "value", 0);
}

// Pass a real group id: '' would match the ungrouped characters of every book and mark them all
// dirty.
QCoro::Task<int> TBBookCharacter::clearGroupBinding(QString groupId) {
    co_return co_await rawUpdate("UPDATE book_character SET groupId='',dirty=1,updatedAt=? WHERE groupId=?",
                                 sqlArgs(now(), s(groupId)));
}

// The same applies to chapterId: '' would match every character without an outline binding.
QCoro::Task<int> TBBookCharacter::clearOutlineBinding(QString chapterId) {
    co_return co_await rawUpdate(
        "UPDATE book_character SET outlineChapterId='',dirty=1,updatedAt=? WHERE outlineChapterId=?",
        sqlArgs(now(), s(chapterId)));
}

QCoro::Task<qint64> TBBookCharacter::getTotalRow(std::optional<bool> isDirty) {
    co_return co_await TBBase::getTotalRow("book_character", isDirty);
}
