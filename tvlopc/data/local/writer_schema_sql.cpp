/*
 * Builds the SQL text for the database's tables, indexes and triggers as strings; nothing here
 * runs a statement. Most of it is constant TableSql objects that allTables() hands out in creation
 * order. The rest generates the book_totals machinery: chapterShare and volumeShare describe what
 * one row adds to its book's totals, and both the triggers and the one-time fill are built from
 * them, so the two count alike. The texts are built during static initialization, so another
 * file's static initializer must not rely on them being ready. No table declares a foreign key, so
 * deleting a parent row removes no child rows by cascade.
 */
#include "data/local/writer_schema_sql.h"

namespace WriterSchemaSql {

// Both chapter tables take their columns from this one text, so a column added here reaches both
// in the same position. The name is pasted in unquoted and must be a plain identifier. There is no
// IF NOT EXISTS, so running the statement on a file that already has the table fails.
std::string chapterCreateTableSQL(const std::string& table) {
    return "CREATE TABLE " + table +
           " (id TEXT PRIMARY KEY, bookId TEXT, volumeId TEXT, title TEXT, content TEXT, "
           "lastInputPosition INTEGER NOT NULL DEFAULT -1, wordCount INTEGER, type INTEGER, sort INTEGER, "
           "usn INTEGER, conflict INTEGER, dirty INTEGER, expunged INTEGER, createdAt INTEGER, "
           "updatedAt INTEGER, deletedAt INTEGER)";
}

// The index statements can be repeated, the table statement cannot. IF NOT EXISTS compares index
// names and not definitions: a changed column list under an old name leaves the old index in place
// in existing files, so it needs a new name or a DROP INDEX first.
const TableSql bookGroup{
    "book_group",
    "CREATE TABLE book_group (id TEXT PRIMARY KEY, name TEXT, sort INTEGER, usn INTEGER, dirty INTEGER, "
    "expunged INTEGER, createdAt INTEGER, updatedAt INTEGER)",
    "CREATE INDEX IF NOT EXISTS idx_book_group_sort ON book_group(sort);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_group_dirty ON book_group(dirty);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_group_expunged ON book_group(expunged);"};

// The "--" line belongs to the SQL text and ends at its \n; without that newline it would swallow
// the CREATE INDEX that follows. The defaults of coverPreset and mindMapMarkerJson apply when an
// insert leaves the column out; an explicit NULL is still stored as NULL, because neither column
// is NOT NULL.
const TableSql book{
    "book",
    "CREATE TABLE book (id TEXT PRIMARY KEY, groupId TEXT, recentChapterId TEXT, cover TEXT, "
    "coverPreset TEXT DEFAULT '', mindMapMarkerJson TEXT DEFAULT '', name TEXT, author TEXT, tag TEXT, "
    "quickInput TEXT, sort INTEGER, usn INTEGER, dirty INTEGER, expunged INTEGER, createdAt INTEGER, "
    "updatedAt INTEGER, deletedAt INTEGER)",
    "CREATE INDEX IF NOT EXISTS idx_book_groupId ON book(groupId);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_dirty ON book(dirty);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_deletedAt ON book(deletedAt);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_expunged ON book(expunged);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_sort ON book(sort);\n"
    "-- the bookshelf lists a group's live books and its sync counts\n"
    "CREATE INDEX IF NOT EXISTS idx_book_groupId_dirty_deletedAt ON book(groupId, dirty, deletedAt);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_groupId_expunged_sort ON book(groupId, expunged, sort);"};

// expunged has TEXT affinity here, so an inserted 0 is stored as '0'. A test such as expunged = 0
// still matches, since SQLite applies the column's affinity to the literal; the partial index from
// searchIndexSQL depends on this for volumes.
const TableSql bookVolume{
    "book_volume",
    "CREATE TABLE book_volume (id TEXT PRIMARY KEY, bookId TEXT, title TEXT, sort INTEGER, usn TEXT, "
    "dirty INTEGER, expunged TEXT, createdAt INTEGER, updatedAt INTEGER, deletedAt INTEGER)",
    "CREATE INDEX IF NOT EXISTS idx_book_volume_bookId ON book_volume(bookId);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_volume_sort ON book_volume(sort);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_volume_deletedAt ON book_volume(deletedAt);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_volume_expunged ON book_volume(expunged);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_volume_dirty ON book_volume(dirty);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_volume_bookId_sort ON book_volume(bookId, sort);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_volume_bookId_deletedAt_expunged ON book_volume(bookId, deletedAt, "
    "expunged);"};

// The C++ comment between the literals stays out of the SQL, unlike the "--" line in book. The
// triggers from bookTotalsTriggerSQL read bookId, type, wordCount and deletedAt of this table, so
// renaming one of these means changing the shares and the trigger column list as well.
const TableSql bookChapter{
    "book_chapter", chapterCreateTableSQL("book_chapter"),
    "CREATE INDEX IF NOT EXISTS idx_book_chapter_bookId ON book_chapter(bookId);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_chapter_bookId_deletedAt_type ON book_chapter(bookId, deletedAt, "
    "type);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_chapter_deletedAt_expunged ON book_chapter(deletedAt, expunged);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_chapter_sort ON book_chapter(sort);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_chapter_volumeId_type ON book_chapter(volumeId, type);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_chapter_wordCount ON book_chapter(wordCount);\n"
    // The sync engine asks every second whether any chapter is unsynced or in conflict; the
    // dirty column lies behind the text, so without them each question reads every chapter.
    "CREATE INDEX IF NOT EXISTS idx_book_chapter_dirty ON book_chapter(dirty);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_chapter_conflict ON book_chapter(conflict);"};

// AUTOINCREMENT keeps the id of a deleted entry from being handed out again. The index on
// (chapterId, createdAt DESC) returns one chapter's entries newest first without a sort, while the
// one on createdAt alone serves age queries across chapters.
const TableSql bookChapterHistory{
    "book_chapter_history",
    "CREATE TABLE book_chapter_history (id INTEGER PRIMARY KEY AUTOINCREMENT, chapterId TEXT, title TEXT, "
    "content TEXT, wordCount INTEGER, createdAt INTEGER, updatedAt INTEGER)",
    "CREATE INDEX IF NOT EXISTS idx_book_chapter_history_chapterId ON book_chapter_history(chapterId);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_chapter_history_createdAt ON book_chapter_history(createdAt);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_chapter_history_chapterId_createdAt ON "
    "book_chapter_history(chapterId, "
    "createdAt DESC);"};

// Has the same columns as book_chapter, but the totals triggers are not attached to it, so a
// chapter copy stored here does not count towards its book.
const TableSql bookChapterConflict{"book_chapter_conflict", chapterCreateTableSQL("book_chapter_conflict"),
                                   ""};

const TableSql bookStatistic{
    "book_statistic",
    "CREATE TABLE book_statistic (id TEXT PRIMARY KEY, inputSeconds INTEGER, timingVersion INTEGER, "
    "sessionSeconds INTEGER, idleSeconds INTEGER, inputWordCount INTEGER, usn INTEGER, dirty INTEGER, "
    "createdAt INTEGER, updatedAt INTEGER)",
    "CREATE INDEX IF NOT EXISTS idx_book_statistic_createdAt ON book_statistic(createdAt);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_statistic_dirty ON book_statistic(dirty);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_statistic_wordCount_inputSeconds ON book_statistic(inputWordCount, "
    "inputSeconds);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_statistic_range ON book_statistic(createdAt, updatedAt);"};

// The index on (seriesId, revision) is not UNIQUE, so the database accepts two rows with the same
// pair; uniqueness is up to the writer. effectiveDate and endDate are TEXT and compare as strings,
// so range queries need a format whose text order is its date order.
const TableSql codeWordPlan{
    "code_word_plan",
    "CREATE TABLE code_word_plan (id TEXT PRIMARY KEY, userId INTEGER, seriesId TEXT, revision INTEGER, "
    "cycleType INTEGER, dailyTarget INTEGER, cycleTargetMode INTEGER, cycleTarget INTEGER, effectiveDate "
    "TEXT, "
    "endDate TEXT, status INTEGER, usn INTEGER, dirty INTEGER, createdAt INTEGER, updatedAt INTEGER)",
    "CREATE INDEX IF NOT EXISTS idx_code_word_plan_status ON code_word_plan(status);\n"
    "CREATE INDEX IF NOT EXISTS idx_code_word_plan_dirty ON code_word_plan(dirty);\n"
    "CREATE INDEX IF NOT EXISTS idx_code_word_plan_series_revision ON code_word_plan(seriesId, revision);\n"
    "CREATE INDEX IF NOT EXISTS idx_code_word_plan_effective_date ON code_word_plan(effectiveDate);"};

const TableSql bookSync{
    "book_sync",
    "CREATE TABLE book_sync (id INTEGER PRIMARY KEY AUTOINCREMENT, lastSyncUsn INTEGER, createdAt INTEGER, "
    "updatedAt INTEGER)",
    "CREATE INDEX IF NOT EXISTS idx_book_sync_lastSyncUsn ON book_sync(lastSyncUsn);"};

// Unlike book_group, this table has deletedAt, so a memo group can be marked as deleted while its
// row stays.
const TableSql memoGroup{
    "memo_group",
    "CREATE TABLE memo_group (id TEXT PRIMARY KEY, name TEXT, sort INTEGER, usn INTEGER, dirty INTEGER, "
    "expunged INTEGER, createdAt INTEGER, updatedAt INTEGER, deletedAt INTEGER)",
    "CREATE INDEX IF NOT EXISTS idx_memo_group_sort ON memo_group(sort);\n"
    "CREATE INDEX IF NOT EXISTS idx_memo_group_dirty ON memo_group(dirty);\n"
    "CREATE INDEX IF NOT EXISTS idx_memo_group_expunged ON memo_group(expunged);"};

// idx_memo_note_search has equality columns first, then the sort key. COALESCE puts a NULL
// updatedAt last as 0, and id breaks ties so that a page can resume at an exact place: (500, a),
// (500, b), (NULL, c) come out in that order. SQLite uses an expression index when the query
// spells the expression the same way, hence the shared memoNotePreview. It is wrapped in
// std::string because a literal and a const char* cannot be joined with +.
const TableSql memoNote{
    "memo_note",
    "CREATE TABLE memo_note (id TEXT PRIMARY KEY, groupId TEXT, title TEXT, contentDelta TEXT, plainText "
    "TEXT, "
    "pinnedAt INTEGER, usn INTEGER, dirty INTEGER, expunged INTEGER, createdAt INTEGER, updatedAt INTEGER, "
    "deletedAt INTEGER)",
    "CREATE INDEX IF NOT EXISTS idx_memo_note_groupId ON memo_note(groupId);\n"
    "CREATE INDEX IF NOT EXISTS idx_memo_note_dirty ON memo_note(dirty);\n"
    "CREATE INDEX IF NOT EXISTS idx_memo_note_deletedAt_expunged ON memo_note(deletedAt, expunged);\n"
    "CREATE INDEX IF NOT EXISTS idx_memo_note_updatedAt ON memo_note(updatedAt);\n"
    "CREATE INDEX IF NOT EXISTS idx_memo_note_createdAt ON memo_note(createdAt);\n"
    "CREATE INDEX IF NOT EXISTS idx_memo_note_title ON memo_note(title);\n"
    "CREATE INDEX IF NOT EXISTS idx_memo_note_pinnedAt ON memo_note(pinnedAt);\n"
    // The memo search: live notes newest first, in the keyset order of its pages.
    "CREATE INDEX IF NOT EXISTS idx_memo_note_search ON memo_note(deletedAt, expunged, COALESCE(updatedAt, 0) DESC, "
    "id);\n"
    // Every column of the preview list and the counts by group, so that neither reads a row.
    "CREATE INDEX IF NOT EXISTS idx_memo_note_list ON memo_note(expunged, deletedAt, groupId, updatedAt, "
    "createdAt, title, id, pinnedAt, usn, dirty, " + std::string(memoNotePreview) + ");"};

const TableSql memoAsset{"memo_asset",
                         "CREATE TABLE memo_asset (id TEXT PRIMARY KEY, noteId TEXT, qiniuKey TEXT, "
                         "localPath TEXT, mimeType TEXT, "
                         "sizeBytes INTEGER, sha256 TEXT, width INTEGER, height INTEGER, status INTEGER, usn "
                         "INTEGER, dirty INTEGER, "
                         "expunged INTEGER, createdAt INTEGER, updatedAt INTEGER, deletedAt INTEGER)",
                         "CREATE INDEX IF NOT EXISTS idx_memo_asset_noteId ON memo_asset(noteId);\n"
                         "CREATE INDEX IF NOT EXISTS idx_memo_asset_dirty ON memo_asset(dirty);\n"
                         "CREATE INDEX IF NOT EXISTS idx_memo_asset_status ON memo_asset(status);\n"
                         "CREATE INDEX IF NOT EXISTS idx_memo_asset_expunged ON memo_asset(expunged);\n"
                         "CREATE INDEX IF NOT EXISTS idx_memo_asset_qiniuKey ON memo_asset(qiniuKey);"};

// Both sort indexes are needed. With sorts 1 and 3 in group g1 and 2 in g2, (bookId, groupId,
// sort) yields 1, 3, 2: right within a group, wrong for the whole book, which (bookId, sort)
// returns as 1, 2, 3.
const TableSql bookCharacter{
    "book_character",
    "CREATE TABLE book_character (id TEXT PRIMARY KEY, bookId TEXT, groupId TEXT, name TEXT, aliasesJson "
    "TEXT, "
    "summary TEXT, tagsJson TEXT, attributesJson TEXT, outlineChapterId TEXT, highlightColor TEXT, sort "
    "INTEGER, "
    "usn INTEGER, dirty INTEGER, expunged INTEGER, createdAt INTEGER, updatedAt INTEGER, deletedAt INTEGER)",
    "CREATE INDEX IF NOT EXISTS idx_book_character_book_sort ON book_character(bookId, sort);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_character_group_sort ON book_character(bookId, groupId, sort);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_character_dirty ON book_character(dirty);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_character_deleted_expunged ON book_character(deletedAt, expunged);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_character_outline ON book_character(outlineChapterId);"};

// Index names are shared by the whole database, not kept per table. idx_book_character_group_sort
// already belongs to book_character, so an index of that name added here would be skipped silently
// by IF NOT EXISTS.
const TableSql bookCharacterGroup{
    "book_character_group",
    "CREATE TABLE book_character_group (id TEXT PRIMARY KEY, bookId TEXT, name TEXT, sort INTEGER, usn "
    "INTEGER, "
    "dirty INTEGER, expunged INTEGER, createdAt INTEGER, updatedAt INTEGER, deletedAt INTEGER)",
    "CREATE INDEX IF NOT EXISTS idx_book_character_group_book_sort ON book_character_group(bookId, sort);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_character_group_dirty ON book_character_group(dirty);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_character_group_expunged ON book_character_group(expunged);"};

// A character can stand on either side of a relation, so finding its relations means searching
// characterAId and characterBId, each with its own index. The key is id alone, so the table itself
// does not stop a second row for the same pair or for the pair reversed.
const TableSql bookCharacterRelation{
    "book_character_relation",
    "CREATE TABLE book_character_relation (id TEXT PRIMARY KEY, bookId TEXT, characterAId TEXT, "
    "characterBId TEXT, aToBLabel TEXT, bToALabel TEXT, description TEXT, color TEXT, usn INTEGER, "
    "dirty INTEGER, expunged INTEGER, createdAt INTEGER, updatedAt INTEGER, deletedAt INTEGER)",
    "CREATE INDEX IF NOT EXISTS idx_book_character_relation_book ON book_character_relation(bookId);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_character_relation_a ON book_character_relation(characterAId);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_character_relation_b ON book_character_relation(characterBId);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_character_relation_dirty ON book_character_relation(dirty);"};

// generation is part of the key, so results of two generations for the same chapter and character
// can stand side by side: generations 3 and 4 are two rows, not a conflict. The (bookId,
// generation) index finds one whole generation of a book. The key begins with bookId, so a lookup
// by chapterId alone needs its own index.
const TableSql bookCharacterMention{
    "book_character_mention",
    "CREATE TABLE book_character_mention (bookId TEXT, chapterId TEXT, characterId TEXT, mentionCount "
    "INTEGER, "
    "positionsJson TEXT, contentHash TEXT, generation INTEGER, updatedAt INTEGER, "
    "PRIMARY KEY(bookId, chapterId, characterId, generation))",
    "CREATE INDEX IF NOT EXISTS idx_book_character_mention_character ON book_character_mention(characterId, "
    "mentionCount);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_character_mention_chapter ON book_character_mention(chapterId);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_character_mention_book_generation ON book_character_mention(bookId, "
    "generation);"};

// The plant and payoff ends carry the same five columns each: chapter id, text, offset hint,
// prefix and suffix. A change to how one end is stored usually has to be made to the other too.
const TableSql bookForeshadow{
    "book_foreshadow",
    "CREATE TABLE book_foreshadow (id TEXT PRIMARY KEY, bookId TEXT, title TEXT, note TEXT, status INTEGER, "
    "plantChapterId TEXT, plantText TEXT, plantOffsetHint INTEGER, plantPrefix TEXT, plantSuffix TEXT, "
    "payoffChapterId TEXT, payoffText TEXT, payoffOffsetHint INTEGER, payoffPrefix TEXT, payoffSuffix TEXT, "
    "completedAt INTEGER, usn INTEGER, dirty INTEGER, expunged INTEGER, createdAt INTEGER, updatedAt "
    "INTEGER, "
    "deletedAt INTEGER)",
    "CREATE INDEX IF NOT EXISTS idx_book_foreshadow_book_status ON book_foreshadow(bookId, status);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_foreshadow_dirty ON book_foreshadow(dirty);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_foreshadow_deleted_expunged ON book_foreshadow(deletedAt, "
    "expunged);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_foreshadow_plant_chapter ON book_foreshadow(plantChapterId);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_foreshadow_payoff_chapter ON book_foreshadow(payoffChapterId);"};

const TableSql bookMindMap{
    "book_mind_map",
    "CREATE TABLE book_mind_map (id TEXT PRIMARY KEY, bookId TEXT, title TEXT, documentJson TEXT, sort "
    "INTEGER, "
    "usn INTEGER, dirty INTEGER, expunged INTEGER, createdAt INTEGER, updatedAt INTEGER, deletedAt INTEGER)",
    "CREATE INDEX IF NOT EXISTS idx_book_mind_map_book_sort ON book_mind_map(bookId, sort);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_mind_map_dirty ON book_mind_map(dirty);\n"
    "CREATE INDEX IF NOT EXISTS idx_book_mind_map_deleted_expunged ON book_mind_map(deletedAt, expunged);"};

// bookId is the key, so a book has one row, with separate columns for the active and the target
// generation; both numbers can be held at once.
const TableSql characterScanMeta{
    "character_scan_meta",
    "CREATE TABLE character_scan_meta (bookId TEXT PRIMARY KEY, activeGeneration INTEGER, "
    "targetGeneration INTEGER, matcherHash TEXT, scanStatus INTEGER, totalChapters INTEGER, "
    "scannedChapters INTEGER, lastScanAt INTEGER)",
    "CREATE INDEX IF NOT EXISTS idx_character_scan_meta_status ON character_scan_meta(scanStatus);"};

// lastUsn is NOT NULL with default 0, so a row inserted without it can be compared at once;
// initialized has no default and may be NULL.
const TableSql featureSyncState{
    "feature_sync_state",
    "CREATE TABLE feature_sync_state (feature TEXT PRIMARY KEY, initialized INTEGER, initializedAt INTEGER, "
    "lastUsn INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS idx_feature_sync_state_initialized ON feature_sync_state(initialized);"};

// The one table statement here with IF NOT EXISTS: it can be repeated, but a table already present
// keeps the columns it has. The index text is a single statement without a closing ";", so whoever
// splits these texts must also run a last piece that has no terminator.
const TableSql contentVisibility{
    "content_visibility",
    "CREATE TABLE IF NOT EXISTS content_visibility (targetType TEXT NOT NULL, targetId TEXT NOT NULL, "
    "hidden INTEGER NOT NULL DEFAULT 0, usn INTEGER NOT NULL DEFAULT 0, updatedAt INTEGER NOT NULL DEFAULT "
    "0, "
    "expunged INTEGER NOT NULL DEFAULT 0, dirty INTEGER NOT NULL DEFAULT 0, "
    "localRevision INTEGER NOT NULL DEFAULT 0, syncError TEXT NOT NULL DEFAULT '', "
    "PRIMARY KEY(targetType, targetId))",
    "CREATE INDEX IF NOT EXISTS idx_content_visibility_dirty ON content_visibility(dirty)"};

namespace {
// This order is a contract. The shares, the aliases in shareColumns and the column lists written
// out in addShare and bookTotalsFillSQL match it by position, so a new total must be added at the
// same place in each of them.
const char* const kTotals[] = {"volumeCount", "chapterCount", "outlineCount", "chapterWordCount",
                               "outlineWordCount"};

// One row's share of its book's totals, one expression per column of kTotals, of the row r
// ("new", "old" or a table name); a row in the trash (or of no known type) counts nothing.
std::vector<std::string> chapterShare(const std::string& r) {
    // A NULL deletedAt makes the test NULL, and CASE then takes its ELSE 0, so such a row is not
    // counted. expunged plays no part here, unlike in the search indexes.
    const std::string live = r + ".deletedAt = 0";
    const std::string chapter = "CASE WHEN " + live + " AND " + r + ".type = 0 THEN ";
    const std::string outline = "CASE WHEN " + live + " AND " + r + ".type > 0 THEN ";
    // Completes the CASE opened by chapter or outline. COALESCE matters because a NULL word count
    // would turn the sum NULL, and the NOT NULL column would then reject the chapter write that
    // fired the trigger.
    const std::string words = "COALESCE(" + r + ".wordCount, 0) ELSE 0 END";
    // A live row of type 0 with 1200 words gives 0, 1, 0, 1200, 0; a live one of type 2 with 80
    // words gives 0, 0, 1, 0, 80. A negative type gives five zeros.
    return {"0", chapter + "1 ELSE 0 END", outline + "1 ELSE 0 END", chapter + words, outline + words};
}

// The four zeros keep the positions of kTotals, so volumes pass through the same builders as
// chapters.
std::vector<std::string> volumeShare(const std::string& r) {
    return {"CASE WHEN " + r + ".deletedAt = 0 THEN 1 ELSE 0 END", "0", "0", "0", "0"};
}

// An upsert: a book's first row creates its totals, later ones add to them. In the SET part the
// bare column is the stored value and excluded.column the share just offered, so a stored
// chapterWordCount of 9000 plus a 1200-word chapter becomes 10200.
std::string addShare(const std::string& r, const std::vector<std::string>& share) {
    std::string values;
    std::string sets;
    // share must not be longer than kTotals, which is indexed by the same i. values starts with a
    // comma because it follows bookId in the SELECT; sets takes commas only between its items.
    for (size_t i = 0; i < share.size(); ++i) {
        values += ", " + share[i];
        sets += std::string(i ? ", " : "") + kTotals[i] + " = " + kTotals[i] + " + excluded." + kTotals[i];
    }
    // With a NULL bookId the WHERE leaves no row to insert, so the write goes through instead of
    // failing on the NOT NULL key. A row in the trash still passes and may create a totals row of
    // zeros.
    return "INSERT INTO book_totals(bookId, volumeCount, chapterCount, outlineCount, chapterWordCount, "
           "outlineWordCount) SELECT " + r + ".bookId" + values + " WHERE " + r +
           ".bookId IS NOT NULL ON CONFLICT(bookId) DO UPDATE SET " + sets + ";";
}

// The reverse of addShare, applied to the old row. A NULL bookId equals nothing, so no totals
// change, matching the row that addShare skipped. When the last chapter goes, the totals row stays
// with zeros.
std::string takeShare(const std::string& r, const std::vector<std::string>& share) {
    std::string sets;
    for (size_t i = 0; i < share.size(); ++i) {
        sets += std::string(i ? ", " : "") + kTotals[i] + " = " + kTotals[i] + " - (" + share[i] + ")";
    }
    return "UPDATE book_totals SET " + sets + " WHERE bookId = " + r + ".bookId;";
}

// An update takes the old share from the old book and adds the new share to the new one, which
// covers edits, moves, trashing and restoring alike: 1200 words becoming 1500 is -1200 then +1500.
// The trigger fires when a listed column appears in the UPDATE's SET, so columns must name bookId
// and whatever the share reads; a title-only update costs nothing. As with indexes, IF NOT EXISTS
// keeps an old trigger body, so a changed one must be dropped first.
std::string totalsTriggers(const std::string& table, const std::string& columns,
                           std::vector<std::string> (*share)(const std::string&)) {
    const std::string p = "trg_" + table + "_totals_";
    return "CREATE TRIGGER IF NOT EXISTS " + p + "insert AFTER INSERT ON " + table + " BEGIN " +
           addShare("new", share("new")) + " END;\n"
           "CREATE TRIGGER IF NOT EXISTS " + p + "delete AFTER DELETE ON " + table + " BEGIN " +
           takeShare("old", share("old")) + " END;\n"
           "CREATE TRIGGER IF NOT EXISTS " + p + "update AFTER UPDATE OF " + columns + " ON " + table + " BEGIN " +
           takeShare("old", share("old")) + " " + addShare("new", share("new")) + " END;";
}

// Here the shares are rendered with a real table name instead of new or old. bookTotalsFillSQL
// sums by these aliases, so they must change together.
std::string shareColumns(const std::vector<std::string>& share) {
    static const char* const alias[] = {"v", "c", "o", "cw", "ow"};
    std::string out;
    for (size_t i = 0; i < share.size(); ++i) out += ", " + share[i] + " AS " + alias[i];
    return out;
}
} // namespace

// NOT NULL is spelled out on the key because SQLite otherwise allows NULL in a TEXT primary key.
// Lookups go by bookId, which the key already serves.
const TableSql bookTotals{
    "book_totals",
    "CREATE TABLE book_totals (bookId TEXT PRIMARY KEY NOT NULL, volumeCount INTEGER NOT NULL DEFAULT 0, "
    "chapterCount INTEGER NOT NULL DEFAULT 0, outlineCount INTEGER NOT NULL DEFAULT 0, "
    "chapterWordCount INTEGER NOT NULL DEFAULT 0, outlineWordCount INTEGER NOT NULL DEFAULT 0)",
    ""};

// UNION ALL is essential: two chapters of a book with equal shares are identical rows, and UNION
// would merge them into one. Two volumes, chapters of 1200 and 800 words and an outline of 100
// give 2, 2, 1, 2000, 100. SUM raises an error on integer overflow, while TOTAL adds as floating
// point and the CAST brings the result back to an integer. A book without volumes or chapters gets
// no row, so a reader must take a missing row as zeros. Chapter and volume writes between this
// fill and the creation of the triggers would go uncounted.
std::string bookTotalsFillSQL() {
    return "INSERT INTO book_totals(bookId, volumeCount, chapterCount, outlineCount, chapterWordCount, "
           "outlineWordCount) SELECT bookId, SUM(v), SUM(c), SUM(o), CAST(TOTAL(cw) AS INTEGER), "
           // TOTAL: a stored word count out of range must not make the file unopenable.
           "CAST(TOTAL(ow) AS INTEGER) FROM ("
           "SELECT bookId" + shareColumns(volumeShare("book_volume")) + " FROM book_volume WHERE bookId IS NOT NULL "
           "UNION ALL SELECT bookId" + shareColumns(chapterShare("book_chapter")) +
           " FROM book_chapter WHERE bookId IS NOT NULL) GROUP BY bookId";
}

// The trigger bodies contain ";" themselves, so this text must be run as a whole and not cut at
// semicolons like the index texts. Each column list repeats what its share function reads, plus
// bookId for moves between books.
std::string bookTotalsTriggerSQL() {
    return totalsTriggers("book_chapter", "bookId, type, wordCount, deletedAt", &chapterShare) + "\n" +
           totalsTriggers("book_volume", "bookId, deletedAt", &volumeShare);
}

// The entries are pointers to the constants above, so callers share those objects rather than
// copies. A table defined above but not listed here is unknown to code that walks this list, as is
// meant for bookTotals.
const std::vector<const TableSql*>& allTables() {
    static const std::vector<const TableSql*> tables{&bookGroup,
                                                     &book,
                                                     &bookVolume,
                                                     &bookChapter,
                                                     &bookChapterHistory,
                                                     &bookChapterConflict,
                                                     &bookStatistic,
                                                     &codeWordPlan,
                                                     &bookSync,
                                                     &memoGroup,
                                                     &memoNote,
                                                     &memoAsset,
                                                     &bookCharacter,
                                                     &bookCharacterGroup,
                                                     &bookCharacterRelation,
                                                     &bookCharacterMention,
                                                     &bookForeshadow,
                                                     &bookMindMap,
                                                     &characterScanMeta,
                                                     &featureSyncState,
                                                     &contentVisibility};
    return tables;
}

// Negating the time lets both key columns ascend while the newest row comes first: 500, 300 and
// NULL are stored as -500, -300 and 0, with ties ordered by id. A page can then continue with one
// "greater than" comparison on the pair. The index holds live rows only, so a query must repeat
// both WHERE conditions and the same expression for SQLite to use it.
std::string searchIndexSQL(const std::string& table) {
    return "CREATE INDEX IF NOT EXISTS idx_" + table + "_global_search ON " + table +
           "(-COALESCE(updatedAt, 0), id) WHERE deletedAt = 0 AND expunged = 0";
}

// A table listed here must have id, updatedAt, deletedAt and expunged, or its index statement
// fails; book_group, for example, lacks deletedAt.
const std::vector<std::string>& searchIndexTables() {
    static const std::vector<std::string> tables{"book", "book_volume", "book_chapter"};
    return tables;
}

} // namespace WriterSchemaSql
