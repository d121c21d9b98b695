#pragma once
// The statement texts of the writing database's tables: each table's CREATE TABLE statement
// and its CREATE INDEX statements (";"-separated). The table mappers expose these as their
// createTableSQL / createIndexSQL; the schema steps run them.
#include <string>
#include <vector>

namespace WriterSchemaSql {

struct TableSql {
    const char* name;
    std::string createTableSQL;
    std::string createIndexSQL; // "" when the table has no index of its own
};

// The chapter statement, for book_chapter and book_chapter_conflict.
std::string chapterCreateTableSQL(const std::string& table);

extern const TableSql bookGroup;
extern const TableSql book;
extern const TableSql bookVolume;
extern const TableSql bookChapter;
extern const TableSql bookChapterHistory;
extern const TableSql bookChapterConflict;
extern const TableSql bookStatistic;
extern const TableSql codeWordPlan;
extern const TableSql bookSync;
extern const TableSql memoGroup;
extern const TableSql memoNote;
// The memo list's one-line preview of a note. idx_memo_note_list stores exactly this expression
// so that the list reads its rows from that index and never walks the long texts; a list query
// must spell it the same way, and a new length needs a new index (a schema step).
inline constexpr const char* memoNoteListIndex = "idx_memo_note_list";
inline constexpr const char* memoNotePreview = "substr(plainText, 1, 200)";
// The memo search's keyset order over the live notes.
inline constexpr const char* memoNoteSearchIndex = "idx_memo_note_search";
extern const TableSql memoAsset;
extern const TableSql bookCharacter;
extern const TableSql bookCharacterGroup;
extern const TableSql bookCharacterRelation;
extern const TableSql bookCharacterMention;
extern const TableSql bookForeshadow;
extern const TableSql bookMindMap;
extern const TableSql characterScanMeta;
extern const TableSql featureSyncState;
extern const TableSql contentVisibility;

// Each book's live volume, chapter and outline counts and word totals (live = deletedAt 0),
// kept by triggers on book_chapter and book_volume in the transaction of every write, whoever
// writes the row; not among allTables().
extern const TableSql bookTotals;
// Fills book_totals from the rows (once, into an empty table).
std::string bookTotalsFillSQL();
// The triggers, as one batch of statements.
std::string bookTotalsTriggerSQL();

// The 21 tables in creation order.
const std::vector<const TableSql*>& allTables();

// The global-search indexes of book, book_volume and book_chapter (live rows, newest first).
std::string searchIndexSQL(const std::string& table);
const std::vector<std::string>& searchIndexTables();

} // namespace WriterSchemaSql
