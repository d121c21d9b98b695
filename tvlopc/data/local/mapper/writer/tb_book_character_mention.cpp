/*
 * Reads and deletes the stored counts of character mentions, where rows of several scan
 * generations can lie side by side and each read names the generation it wants. The two lookups of
 * a chapter's scan share one SELECT and one helper, so the awaited form and the form that runs
 * directly on a connection give the same answer. The deletes differ only in their key: a chapter,
 * a character or a book, in two cases narrowed by generation.
 */
#include "data/local/mapper/writer/tb_book_character_mention.h"

#include "data/local/writer_schema_sql.h"

using tvlo::db::sqlArgs;

const std::string& TBBookCharacterMention::createTableSQL() {
    return WriterSchemaSql::bookCharacterMention.createTableSQL;
}
const std::string& TBBookCharacterMention::createIndexSQL() {
    return WriterSchemaSql::bookCharacterMention.createIndexSQL;
}

QCoro::Task<TBBase::SqlRows> TBBookCharacterMention::findMentionsByCharacter(QString characterId,
                                                                             qint64 generation) {
    co_return co_await rawQuery(
        "SELECT * FROM book_character_mention WHERE characterId=? AND generation=? AND mentionCount>0",
        sqlArgs(JsonUtil::s(characterId), generation));
}

namespace {
// LIMIT 1 without an order takes whichever row comes first, which relies on the rows of one
// chapter and generation sharing their contentHash.
const char* const kChapterScanSelect =
    "SELECT contentHash FROM book_character_mention WHERE chapterId=? AND generation=? LIMIT 1";

// No rows become nullopt: the chapter has no row in that generation. Otherwise the caller gets the
// whole row, with contentHash as its one column.
std::optional<Json> chapterScanRowOf(const TBBase::SqlRows& rows) {
    std::optional<Json> out;
    if (!rows.empty()) {
        out = rows.front();
    }
    return out;
}
} // namespace

QCoro::Task<std::optional<Json>> TBBookCharacterMention::findChapterScan(QString chapterId,
                                                                         qint64 generation) {
    const auto rows = co_await rawQuery(kChapterScanSelect, sqlArgs(JsonUtil::s(chapterId), generation));
    co_return chapterScanRowOf(rows);
}

std::optional<Json> TBBookCharacterMention::chapterScanOn(tvlo::db::SqliteConnection& connection,
                                                          const QString& chapterId, qint64 generation) {
    // Nothing is awaited here: the query runs at once on the calling thread.
    return chapterScanRowOf(connection.query(kChapterScanSelect, sqlArgs(JsonUtil::s(chapterId), generation)));
}

QCoro::Task<int> TBBookCharacterMention::deleteChapterGeneration(QString chapterId, qint64 generation) {
    co_return co_await rawDelete("DELETE FROM book_character_mention WHERE chapterId=? AND generation=?",
                                 sqlArgs(JsonUtil::s(chapterId), generation));
}

QCoro::Task<int> TBBookCharacterMention::deleteOtherGenerations(QString bookId, qint64 generation) {
    // Newer generations go as well as older ones: with 3 given, rows of 2 and of 4 are both
    // deleted.
    co_return co_await rawDelete("DELETE FROM book_character_mention WHERE bookId=? AND generation<>?",
                                 sqlArgs(JsonUtil::s(bookId), generation));
}

QCoro::Task<int> TBBookCharacterMention::deleteByChapter(QString chapterId) {
    co_return co_await rawDelete("DELETE FROM book_character_mention WHERE chapterId=?",
                                 sqlArgs(JsonUtil::s(chapterId)));
}

QCoro::Task<int> TBBookCharacterMention::deleteByCharacter(QString characterId) {
    // Where a chapter's rows were all this character's, findChapterScan finds nothing for that
    // chapter afterwards.
    co_return co_await rawDelete("DELETE FROM book_character_mention WHERE characterId=?",
                                 sqlArgs(JsonUtil::s(characterId)));
}

QCoro::Task<int> TBBookCharacterMention::deleteByBook(QString bookId) {
    co_return co_await rawDelete("DELETE FROM book_character_mention WHERE bookId=?",
                                 sqlArgs(JsonUtil::s(bookId)));
}
