// The version-16 file format: what a new file holds, and that files of older versions
// upgrade to the same tables, columns and indexes with their data kept.
#include "data/local/writer_schema.h"
#include "local_db_fixture.h"

#include <QDir>
#include <map>
#include <set>

using tvlo::db::SqliteConnection;
using tvlo::db::SqliteDatabase;

namespace {

// Columns as "name TYPE [NOTNULL] [=default] [PKn]", in table order.
const std::vector<std::pair<std::string, std::string>> kTables = {
    {"book_group", "id TEXT PK1, name TEXT, sort INTEGER, usn INTEGER, dirty INTEGER, expunged INTEGER, "
                   "createdAt INTEGER, updatedAt INTEGER"},
    {"book",
     "id TEXT PK1, groupId TEXT, recentChapterId TEXT, cover TEXT, coverPreset TEXT ='', "
     "mindMapMarkerJson TEXT ='', name TEXT, author TEXT, tag TEXT, quickInput TEXT, sort INTEGER, "
     "usn INTEGER, dirty INTEGER, expunged INTEGER, createdAt INTEGER, updatedAt INTEGER, deletedAt INTEGER"},
    {"book_volume",
     "id TEXT PK1, bookId TEXT, title TEXT, sort INTEGER, usn TEXT, dirty INTEGER, expunged TEXT, "
     "createdAt INTEGER, updatedAt INTEGER, deletedAt INTEGER"},
    {"book_chapter", "id TEXT PK1, bookId TEXT, volumeId TEXT, title TEXT, content TEXT, "
                     "lastInputPosition INTEGER NOTNULL =-1, wordCount INTEGER, type INTEGER, sort INTEGER, "
                     "usn INTEGER, conflict INTEGER, dirty INTEGER, expunged INTEGER, createdAt INTEGER, "
                     "updatedAt INTEGER, deletedAt INTEGER"},
    {"book_chapter_history", "id INTEGER PK1, chapterId TEXT, title TEXT, content TEXT, wordCount INTEGER, "
                             "createdAt INTEGER, updatedAt INTEGER"},
    {"book_chapter_conflict",
     "id TEXT PK1, bookId TEXT, volumeId TEXT, title TEXT, content TEXT, "
     "lastInputPosition INTEGER NOTNULL =-1, wordCount INTEGER, type INTEGER, sort INTEGER, "
     "usn INTEGER, conflict INTEGER, dirty INTEGER, expunged INTEGER, createdAt INTEGER, "
     "updatedAt INTEGER, deletedAt INTEGER"},
    {"book_statistic",
     "id TEXT PK1, inputSeconds INTEGER, timingVersion INTEGER, sessionSeconds INTEGER, "
     "idleSeconds INTEGER, inputWordCount INTEGER, usn INTEGER, dirty INTEGER, createdAt INTEGER, "
     "updatedAt INTEGER"},
    {"code_word_plan",
     "id TEXT PK1, userId INTEGER, seriesId TEXT, revision INTEGER, cycleType INTEGER, "
     "dailyTarget INTEGER, cycleTargetMode INTEGER, cycleTarget INTEGER, effectiveDate TEXT, "
     "endDate TEXT, status INTEGER, usn INTEGER, dirty INTEGER, createdAt INTEGER, updatedAt INTEGER"},
    {"book_sync", "id INTEGER PK1, lastSyncUsn INTEGER, createdAt INTEGER, updatedAt INTEGER"},
    {"memo_group", "id TEXT PK1, name TEXT, sort INTEGER, usn INTEGER, dirty INTEGER, expunged INTEGER, "
                   "createdAt INTEGER, updatedAt INTEGER, deletedAt INTEGER"},
    {"memo_note",
     "id TEXT PK1, groupId TEXT, title TEXT, contentDelta TEXT, plainText TEXT, pinnedAt INTEGER, "
     "usn INTEGER, dirty INTEGER, expunged INTEGER, createdAt INTEGER, updatedAt INTEGER, "
     "deletedAt INTEGER"},
    {"memo_asset",
     "id TEXT PK1, noteId TEXT, qiniuKey TEXT, localPath TEXT, mimeType TEXT, sizeBytes INTEGER, "
     "sha256 TEXT, width INTEGER, height INTEGER, status INTEGER, usn INTEGER, dirty INTEGER, "
     "expunged INTEGER, createdAt INTEGER, updatedAt INTEGER, deletedAt INTEGER"},
    {"book_character",
     "id TEXT PK1, bookId TEXT, groupId TEXT, name TEXT, aliasesJson TEXT, summary TEXT, "
     "tagsJson TEXT, attributesJson TEXT, outlineChapterId TEXT, highlightColor TEXT, sort INTEGER, "
     "usn INTEGER, dirty INTEGER, expunged INTEGER, createdAt INTEGER, updatedAt INTEGER, "
     "deletedAt INTEGER"},
    {"book_character_group", "id TEXT PK1, bookId TEXT, name TEXT, sort INTEGER, usn INTEGER, dirty INTEGER, "
                             "expunged INTEGER, createdAt INTEGER, updatedAt INTEGER, deletedAt INTEGER"},
    {"book_character_relation",
     "id TEXT PK1, bookId TEXT, characterAId TEXT, characterBId TEXT, aToBLabel TEXT, "
     "bToALabel TEXT, description TEXT, color TEXT, usn INTEGER, dirty INTEGER, "
     "expunged INTEGER, createdAt INTEGER, updatedAt INTEGER, deletedAt INTEGER"},
    {"book_character_mention",
     "bookId TEXT PK1, chapterId TEXT PK2, characterId TEXT PK3, mentionCount INTEGER, "
     "positionsJson TEXT, contentHash TEXT, generation INTEGER PK4, updatedAt INTEGER"},
    {"book_foreshadow",
     "id TEXT PK1, bookId TEXT, title TEXT, note TEXT, status INTEGER, plantChapterId TEXT, "
     "plantText TEXT, plantOffsetHint INTEGER, plantPrefix TEXT, plantSuffix TEXT, "
     "payoffChapterId TEXT, payoffText TEXT, payoffOffsetHint INTEGER, payoffPrefix TEXT, "
     "payoffSuffix TEXT, completedAt INTEGER, usn INTEGER, dirty INTEGER, expunged INTEGER, "
     "createdAt INTEGER, updatedAt INTEGER, deletedAt INTEGER"},
    {"book_mind_map",
     "id TEXT PK1, bookId TEXT, title TEXT, documentJson TEXT, sort INTEGER, usn INTEGER, "
     "dirty INTEGER, expunged INTEGER, createdAt INTEGER, updatedAt INTEGER, deletedAt INTEGER"},
    {"character_scan_meta",
     "bookId TEXT PK1, activeGeneration INTEGER, targetGeneration INTEGER, matcherHash TEXT, "
     "scanStatus INTEGER, totalChapters INTEGER, scannedChapters INTEGER, lastScanAt INTEGER"},
    {"feature_sync_state", "feature TEXT PK1, initialized INTEGER, initializedAt INTEGER, "
                           "lastUsn INTEGER NOTNULL =0"},
    {"content_visibility",
     "targetType TEXT NOTNULL PK1, targetId TEXT NOTNULL PK2, hidden INTEGER NOTNULL =0, "
     "usn INTEGER NOTNULL =0, updatedAt INTEGER NOTNULL =0, expunged INTEGER NOTNULL =0, "
     "dirty INTEGER NOTNULL =0, localRevision INTEGER NOTNULL =0, "
     "syncError TEXT NOTNULL =''"},
    {"book_totals", "bookId TEXT NOTNULL PK1, volumeCount INTEGER NOTNULL =0, chapterCount INTEGER NOTNULL =0, "
                    "outlineCount INTEGER NOTNULL =0, chapterWordCount INTEGER NOTNULL =0, "
                    "outlineWordCount INTEGER NOTNULL =0"},
    {"memo_note_search", "body "},
    {"memo_note_search_data", "id INTEGER PK1, block BLOB"},
    {"memo_note_search_idx", "segid  NOTNULL PK1, term  NOTNULL PK2, pgno "},
    {"memo_note_search_config", "k  NOTNULL PK1, v "},
    {"memo_note_search_skip", "noteRowid INTEGER PK1"},
    {"memo_note_search_fill", "id INTEGER PK1, filledTo INTEGER NOTNULL, lastRowid INTEGER NOTNULL, "
                              "done INTEGER NOTNULL, total INTEGER NOTNULL"},
    {"memo_note_search_queue", "noteRowid INTEGER PK1, hasOld INTEGER NOTNULL, title TEXT, contentDelta TEXT"},
    {"memo_image_ref", "assetId TEXT NOTNULL PK1, noteRowid INTEGER NOTNULL PK2"},
};

// Four groups of insert, update and delete triggers. Only names are listed here; the upgrade test
// compares the trigger texts with those of a newly created file.
const std::set<std::string> kTriggers = {
    "trg_book_chapter_totals_insert", "trg_book_chapter_totals_delete", "trg_book_chapter_totals_update",
    "trg_book_volume_totals_insert",  "trg_book_volume_totals_delete",  "trg_book_volume_totals_update",
    "memo_note_search_queue_insert",  "memo_note_search_queue_delete",  "memo_note_search_queue_update",
    "memo_image_ref_insert",          "memo_image_ref_update",          "memo_image_ref_delete"};

// Index name to "table(columns)"; "<expr>" for an expression column.
const std::map<std::string, std::string> kIndexes = {
    {"idx_book_global_search", "book(<expr>,id)"},
    {"idx_book_groupId", "book(groupId)"},
    {"idx_book_dirty", "book(dirty)"},
    {"idx_book_deletedAt", "book(deletedAt)"},
    {"idx_book_expunged", "book(expunged)"},
    {"idx_book_sort", "book(sort)"},
    {"idx_book_groupId_dirty_deletedAt", "book(groupId,dirty,deletedAt)"},
    {"idx_book_groupId_expunged_sort", "book(groupId,expunged,sort)"},
    {"idx_book_volume_global_search", "book_volume(<expr>,id)"},
    {"idx_book_volume_bookId", "book_volume(bookId)"},
    {"idx_book_volume_sort", "book_volume(sort)"},
    {"idx_book_volume_deletedAt", "book_volume(deletedAt)"},
    {"idx_book_volume_expunged", "book_volume(expunged)"},
    {"idx_book_volume_dirty", "book_volume(dirty)"},
    {"idx_book_volume_bookId_sort", "book_volume(bookId,sort)"},
    {"idx_book_volume_bookId_deletedAt_expunged", "book_volume(bookId,deletedAt,expunged)"},
    {"idx_book_chapter_global_search", "book_chapter(<expr>,id)"},
    {"idx_book_chapter_bookId", "book_chapter(bookId)"},
    {"idx_book_chapter_bookId_deletedAt_type", "book_chapter(bookId,deletedAt,type)"},
    {"idx_book_chapter_deletedAt_expunged", "book_chapter(deletedAt,expunged)"},
    {"idx_book_chapter_sort", "book_chapter(sort)"},
    {"idx_book_chapter_volumeId_type", "book_chapter(volumeId,type)"},
    {"idx_book_chapter_wordCount", "book_chapter(wordCount)"},
    {"idx_book_chapter_dirty", "book_chapter(dirty)"},
    {"idx_book_chapter_conflict", "book_chapter(conflict)"},
    {"idx_book_chapter_history_chapterId", "book_chapter_history(chapterId)"},
    {"idx_book_chapter_history_createdAt", "book_chapter_history(createdAt)"},
    {"idx_book_chapter_history_chapterId_createdAt", "book_chapter_history(chapterId,createdAt DESC)"},
    {"idx_book_group_sort", "book_group(sort)"},
    {"idx_book_group_dirty", "book_group(dirty)"},
    {"idx_book_group_expunged", "book_group(expunged)"},
    {"idx_book_statistic_createdAt", "book_statistic(createdAt)"},
    {"idx_book_statistic_dirty", "book_statistic(dirty)"},
    {"idx_book_statistic_wordCount_inputSeconds", "book_statistic(inputWordCount,inputSeconds)"},
    {"idx_book_statistic_range", "book_statistic(createdAt,updatedAt)"},
    {"idx_code_word_plan_status", "code_word_plan(status)"},
    {"idx_code_word_plan_dirty", "code_word_plan(dirty)"},
    {"idx_code_word_plan_series_revision", "code_word_plan(seriesId,revision)"},
    {"idx_code_word_plan_effective_date", "code_word_plan(effectiveDate)"},
    {"idx_book_sync_lastSyncUsn", "book_sync(lastSyncUsn)"},
    {"idx_memo_group_sort", "memo_group(sort)"},
    {"idx_memo_group_dirty", "memo_group(dirty)"},
    {"idx_memo_group_expunged", "memo_group(expunged)"},
    {"idx_memo_note_groupId", "memo_note(groupId)"},
    {"idx_memo_note_dirty", "memo_note(dirty)"},
    {"idx_memo_note_deletedAt_expunged", "memo_note(deletedAt,expunged)"},
    {"idx_memo_note_updatedAt", "memo_note(updatedAt)"},
    {"idx_memo_note_createdAt", "memo_note(createdAt)"},
    {"idx_memo_note_title", "memo_note(title)"},
    {"idx_memo_note_pinnedAt", "memo_note(pinnedAt)"},
    {"idx_memo_note_search", "memo_note(deletedAt,expunged,<expr> DESC,id)"},
    {"idx_memo_note_list", "memo_note(expunged,deletedAt,groupId,updatedAt,createdAt,title,id,pinnedAt,usn,dirty,<expr>)"},
    {"idx_memo_asset_noteId", "memo_asset(noteId)"},
    {"idx_memo_asset_dirty", "memo_asset(dirty)"},
    {"idx_memo_asset_status", "memo_asset(status)"},
    {"idx_memo_asset_expunged", "memo_asset(expunged)"},
    {"idx_memo_asset_qiniuKey", "memo_asset(qiniuKey)"},
    {"idx_memo_image_ref_note", "memo_image_ref(noteRowid)"},
    {"idx_book_character_book_sort", "book_character(bookId,sort)"},
    {"idx_book_character_group_sort", "book_character(bookId,groupId,sort)"},
    {"idx_book_character_dirty", "book_character(dirty)"},
    {"idx_book_character_deleted_expunged", "book_character(deletedAt,expunged)"},
    {"idx_book_character_outline", "book_character(outlineChapterId)"},
    {"idx_book_character_group_book_sort", "book_character_group(bookId,sort)"},
    {"idx_book_character_group_dirty", "book_character_group(dirty)"},
    {"idx_book_character_group_expunged", "book_character_group(expunged)"},
    {"idx_book_character_relation_book", "book_character_relation(bookId)"},
    {"idx_book_character_relation_a", "book_character_relation(characterAId)"},
    {"idx_book_character_relation_b", "book_character_relation(characterBId)"},
    {"idx_book_character_relation_dirty", "book_character_relation(dirty)"},
    {"idx_book_character_mention_character", "book_character_mention(characterId,mentionCount)"},
    {"idx_book_character_mention_chapter", "book_character_mention(chapterId)"},
    {"idx_book_character_mention_book_generation", "book_character_mention(bookId,generation)"},
    {"idx_book_foreshadow_book_status", "book_foreshadow(bookId,status)"},
    {"idx_book_foreshadow_dirty", "book_foreshadow(dirty)"},
    {"idx_book_foreshadow_deleted_expunged", "book_foreshadow(deletedAt,expunged)"},
    {"idx_book_foreshadow_plant_chapter", "book_foreshadow(plantChapterId)"},
    {"idx_book_foreshadow_payoff_chapter", "book_foreshadow(payoffChapterId)"},
    {"idx_book_mind_map_book_sort", "book_mind_map(bookId,sort)"},
    {"idx_book_mind_map_dirty", "book_mind_map(dirty)"},
    {"idx_book_mind_map_deleted_expunged", "book_mind_map(deletedAt,expunged)"},
    {"idx_character_scan_meta_status", "character_scan_meta(scanStatus)"},
    {"idx_feature_sync_state_initialized", "feature_sync_state(initialized)"},
    {"idx_content_visibility_dirty", "content_visibility(dirty)"},
};

// Cuts at a comma followed by a space, so no column description may contain that pair, not even
// inside a default value. An empty input gives one empty string, not an empty list.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        auto comma = s.find(", ", start);
        out.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            return out;
        }
        start = comma + 2;
    }
}

std::vector<std::string> columnsOf(SqliteConnection& c, const std::string& table) {
    std::vector<std::string> out;
    for (const auto& r : c.query("PRAGMA table_info(" + table + ")")) {
        // The space after the name is written even when the column has no declared type. That is
        // why the list has entries such as "body " with a trailing space and "segid  NOTNULL PK1"
        // with two spaces.
        std::string d = r["name"].get<std::string>() + " " + r["type"].get<std::string>();
        if (r["notnull"].get<int>() != 0) {
            d += " NOTNULL";
        }
        // SQLite returns the default as the SQL text of the declaration. An empty-string default
        // thus appears as ='' with its quotes, and NULL means that no default was declared.
        if (!r["dflt_value"].is_null()) {
            d += " =" + r["dflt_value"].get<std::string>();
        }
        // The value is the column's place within the primary key, counted from 1, and 0 for
        // columns outside it. In book_character_mention the column generation is therefore PK4
        // although it is the seventh column.
        if (r["pk"].get<int>() != 0) {
            d += " PK" + std::to_string(r["pk"].get<int>());
        }
        out.push_back(d);
    }
    return out;
}

// The filter leaves out SQLite's own tables, such as the sqlite_sequence table that AUTOINCREMENT
// brings. A full-text table and its shadow tables are ordinary entries in sqlite_master, so they
// are returned and must be listed in kTables.
std::set<std::string> tablesOf(SqliteConnection& c) {
    std::set<std::string> out;
    for (const auto& r :
         c.query("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'")) {
        out.insert(r["name"].get<std::string>());
    }
    return out;
}

// Index name to "table(columns)".
std::map<std::string, std::string> indexesOf(SqliteConnection& c) {
    std::map<std::string, std::string> out;
    // Indexes that SQLite makes by itself for a primary key or a UNIQUE constraint have no SQL
    // text. Skipping them leaves the ones made by a CREATE INDEX statement.
    for (const auto& r :
         c.query("SELECT name, tbl_name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL")) {
        const std::string name = r["name"].get<std::string>();
        std::string cols;
        for (const auto& k : c.query("PRAGMA index_xinfo(" + name + ")")) {
            if (k["key"].get<int>() == 0) {
                continue;
            }
            if (!cols.empty()) {
                cols += ",";
            }
            // An expression has no column name, so its content is lost here, as is any WHERE
            // clause of the index. Tests that care about either compare the stored SQL as well. A
            // descending key gets a suffix, as in "book_chapter_history(chapterId,createdAt
            // DESC)".
            cols += k["name"].is_null() ? "<expr>" : k["name"].get<std::string>();
            if (k["desc"].get<int>() != 0) {
                cols += " DESC";
            }
        }
        out[name] = r["tbl_name"].get<std::string>() + "(" + cols + ")";
    }
    return out;
}

std::set<std::string> triggersOf(SqliteConnection& c) {
    std::set<std::string> out;
    for (const auto& r : c.query("SELECT name FROM sqlite_master WHERE type='trigger'")) {
        out.insert(r["name"].get<std::string>());
    }
    return out;
}

// Gives the CREATE text that SQLite keeps for a table, index or trigger, or an empty string if
// there is none by that name. Two files that both lack an object would thus compare equal, so the
// sets of names have to be compared first.
std::string storedSql(SqliteConnection& c, const std::string& name) {
    const auto rows = c.query("SELECT sql FROM sqlite_master WHERE name=?", {name});
    return rows.empty() ? std::string() : rows.front()["sql"].get<std::string>();
}

// Opening with these options is what creates or upgrades the schema. A step that fails comes out
// of this call as an exception.
WriterDatabase openWriter(const QString& path) {
    return tvlo::test::runSync(SqliteDatabase::open(path, WriterSchema::openOptions()));
}

// Runs the schema steps and closes the file again, so that a test can then look at the result
// through a plain connection, which runs none of them.
void openAndClose(const QString& path) {
    auto db = openWriter(path);
    tvlo::test::runSync(db->close());
}

// The tables of the first versions, before any later column.
void createVersion1Tables(SqliteConnection& c, bool integerVolumeSort) {
    // Columns that came later, such as coverPreset, lastInputPosition and timingVersion, are
    // absent, as are the memo tables. The type of book_volume.sort is chosen by the caller:
    // version 3 already has INTEGER, versions 1 and 2 have TEXT.
    c.exec(
        "CREATE TABLE book_group (id TEXT PRIMARY KEY, name TEXT, sort INTEGER, usn INTEGER, dirty INTEGER, "
        "expunged INTEGER, createdAt INTEGER, updatedAt INTEGER);"
        "CREATE TABLE book (id TEXT PRIMARY KEY, groupId TEXT, recentChapterId TEXT, cover TEXT, name TEXT, "
        "author TEXT, tag TEXT, quickInput TEXT, sort INTEGER, usn INTEGER, dirty INTEGER, expunged INTEGER, "
        "createdAt INTEGER, updatedAt INTEGER, deletedAt INTEGER);"
        "CREATE TABLE book_volume (id TEXT PRIMARY KEY, bookId TEXT, title TEXT, sort " +
        std::string(integerVolumeSort ? "INTEGER" : "TEXT") +
        ", usn TEXT, dirty INTEGER, expunged TEXT, createdAt INTEGER, updatedAt INTEGER, deletedAt INTEGER);"
        "CREATE TABLE book_chapter (id TEXT PRIMARY KEY, bookId TEXT, volumeId TEXT, title TEXT, content "
        "TEXT, "
        "wordCount INTEGER, type INTEGER, sort INTEGER, usn INTEGER, conflict INTEGER, dirty INTEGER, "
        "expunged INTEGER, createdAt INTEGER, updatedAt INTEGER, deletedAt INTEGER);"
        "CREATE TABLE book_chapter_history (id INTEGER PRIMARY KEY AUTOINCREMENT, chapterId TEXT, title "
        "TEXT, "
        "content TEXT, wordCount INTEGER, createdAt INTEGER, updatedAt INTEGER);"
        "CREATE TABLE book_chapter_conflict (id TEXT PRIMARY KEY, bookId TEXT, volumeId TEXT, title TEXT, "
        "content TEXT, wordCount INTEGER, type INTEGER, sort INTEGER, usn INTEGER, conflict INTEGER, "
        "dirty INTEGER, expunged INTEGER, createdAt INTEGER, updatedAt INTEGER, deletedAt INTEGER);"
        "CREATE TABLE book_statistic (id TEXT PRIMARY KEY, inputSeconds INTEGER, inputWordCount INTEGER, "
        "usn INTEGER, dirty INTEGER, createdAt INTEGER, updatedAt INTEGER);"
        "CREATE TABLE book_sync (id INTEGER PRIMARY KEY AUTOINCREMENT, lastSyncUsn INTEGER, createdAt "
        "INTEGER, "
        "updatedAt INTEGER);");
    // One row in each of four tables, found again by id after the upgrade. The volume's sort is
    // given as the text '3': a TEXT column keeps it as text, an INTEGER column turns it into the
    // number 3, so with the older versions the upgrade has a real conversion to do.
    c.exec(
        "INSERT INTO book(id, name, usn, dirty, expunged, createdAt, updatedAt, deletedAt) "
        "VALUES('b1', '书', 1, 0, 0, 10, 20, 0);"
        "INSERT INTO book_volume(id, bookId, title, sort, usn, dirty, expunged, createdAt, updatedAt, "
        "deletedAt) "
        "VALUES('v1', 'b1', '第一卷', '3', '1', 0, '0', 10, 20, 0);"
        "INSERT INTO book_chapter(id, bookId, volumeId, title, content, wordCount, type, sort, usn, dirty, "
        "expunged, createdAt, updatedAt, deletedAt) VALUES('c1', 'b1', 'v1', '第一章', '正文', 2, 0, 1, 1, "
        "0, 0, "
        "10, 20, 0);"
        "INSERT INTO book_statistic(id, inputSeconds, inputWordCount, usn, dirty, createdAt, updatedAt) "
        "VALUES('s1', 60, 100, 1, 0, 10, 20);");
}

// Makes a file of an older version in one of two ways. Up to version 3 the tables are written out
// by hand. Later versions start from the current schema, and the blocks below take away whatever
// came after them: for version 12 these are the full-text and image reference objects and the book
// totals, while both memo indexes stay. A new schema version usually needs another such block
// here.
void buildFixture(const QString& path, int version) {
    SqliteConnection c(path);
    if (version <= 3) {
        createVersion1Tables(c, version == 3);
        if (version == 1) {
            // This index is not in kIndexes, so the comparison after the upgrade passes only if
            // the old index has been removed and not merely joined by the current ones.
            c.exec("CREATE INDEX idx_book_name_old ON book(name)");
        } else {
            // Versions 2 and 3 carry the index set of their time.
            WriterSchema::createIndexSet(c, /*skipMissingTables=*/true);
        }
    } else {
        WriterSchema::onCreate(c, version);
        // The later columns are left out of this insert, so the statement suits every version and
        // they are NULL in this row, whether or not they are dropped just below.
        c.exec(
            "INSERT INTO book_statistic(id, inputSeconds, inputWordCount, usn, dirty, createdAt, updatedAt) "
            "VALUES('s1', 60, 100, 1, 0, 10, 20)");
        if (version < 10) {
            c.exec("ALTER TABLE book_statistic DROP COLUMN timingVersion;"
                   "ALTER TABLE book_statistic DROP COLUMN sessionSeconds;"
                   "ALTER TABLE book_statistic DROP COLUMN idleSeconds;");
        }
        // Among the versions built from the current schema, 8 is the only one the tests use that
        // predates content_visibility and lastUsn. The table's index goes with the table.
        if (version == 8) {
            c.exec("DROP TABLE content_visibility; ALTER TABLE feature_sync_state DROP COLUMN lastUsn;");
        }
        // Before version 11 the memo notes had no search index, before 12 no list index.
        if (version < 11) {
            c.exec("DROP INDEX idx_memo_note_search;");
        }
        if (version < 12) {
            c.exec("DROP INDEX idx_memo_note_list;");
        }
        // Before version 14 the memo notes had no full-text index (version 14's own is
        // replaced by the upgrade as a whole, made again here as the current one).
        if (version < 15) {
            // The triggers need their own statements because SQLite removes a trigger only
            // together with the table it is attached to, not with a table its body writes to.
            // Dropping the virtual table memo_note_search takes its shadow tables along, so these
            // are not named.
            c.exec("DROP TRIGGER memo_note_search_queue_insert; DROP TRIGGER memo_note_search_queue_delete; "
                   "DROP TRIGGER memo_note_search_queue_update; DROP TABLE memo_note_search; "
                   "DROP TABLE memo_note_search_skip; DROP TABLE memo_note_search_fill; "
                   "DROP TABLE memo_note_search_queue; DROP TRIGGER memo_image_ref_insert; "
                   "DROP TRIGGER memo_image_ref_update; DROP TRIGGER memo_image_ref_delete; DROP TABLE memo_image_ref;");
        }
        // Before version 13 the books kept no totals.
        if (version < 13) {
            // This block has to come after the one before it. Any version below 13 is also below
            // 15, so the search and image triggers are already gone and those still found are the
            // ones for the totals. The names are collected into a set first, so no query on
            // sqlite_master is open while triggers are dropped.
            for (const std::string& trigger : triggersOf(c)) {
                c.exec("DROP TRIGGER " + trigger);
            }
            c.exec("DROP TABLE book_totals;");
        }
        // Inserted after the removals, so that triggers of later versions do not see the row. In a
        // version 15 file they are still in place and fire as usual.
        c.exec("INSERT INTO memo_note(id, groupId, title, contentDelta, plainText, pinnedAt, usn, dirty, "
               "expunged, createdAt, updatedAt, deletedAt) VALUES('m1', 'g1', '笔记', '[]', '正文', 0, 1, 0, 0, "
               "10, 20, 0);");
    }
    // The stored version decides which upgrade steps run on the next opening. It is set last and
    // for both ways of building, so it always equals the version asked for.
    c.setUserVersion(version);
}

// Gives up the order so that upgraded tables can be compared, since an added column stands at the
// end there and in the middle of a new table.
std::set<std::string> sorted(const std::vector<std::string>& v) {
    return {v.begin(), v.end()};
}

class SchemaTest : public LocalDbTest {
protected:
    QString pathFor(const QString& name) const {
        // SQLite creates a missing file but not a missing directory, so the directory is made
        // first.
        QDir().mkpath(appSupport.appSupportPath());
        return appSupport.appSupportPath() + "/" + name;
    }
};

} // namespace

TEST_F(SchemaTest, NewFileHasTheWholeVersion16Schema) {
    const QString path = pathFor("new.db");
    openAndClose(path);
    SqliteConnection c(path);
    EXPECT_EQ(c.userVersion(), 16);
    EXPECT_EQ(triggersOf(c), kTriggers);
    std::set<std::string> expectedTables;
    for (const auto& [table, columns] : kTables) {
        expectedTables.insert(table);
        // In a new file the order of the columns counts too, so the lists are compared as they
        // stand.
        EXPECT_EQ(columnsOf(c, table), split(columns)) << table;
    }
    // The loop finds missing or changed tables, and this comparison finds tables that are not in
    // the list.
    EXPECT_EQ(tablesOf(c), expectedTables);
    EXPECT_EQ(indexesOf(c), kIndexes);
    // These indexes appear in kIndexes only as "<expr>,id", so their full text is checked here,
    // including the negated updatedAt and the WHERE clause. Spacing counts as well, because SQLite
    // keeps the statement as it was written.
    for (const std::string table : {"book", "book_volume", "book_chapter"}) {
        EXPECT_EQ(storedSql(c, "idx_" + table + "_global_search"),
                  "CREATE INDEX idx_" + table + "_global_search ON " + table +
                      "(-COALESCE(updatedAt, 0), id) WHERE deletedAt = 0 AND expunged = 0");
    }
    // The journal is WAL, so a killed writer loses no committed transaction.
    const auto journal = c.query("PRAGMA journal_mode");
    // WAL mode is recorded in the database file, so this plain connection reports what the writer
    // set although the writer has closed.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal.front()["journal_mode"], "wal");
}

class SchemaUpgradeTest : public SchemaTest, public ::testing::WithParamInterface<int> {};

TEST_P(SchemaUpgradeTest, UpgradesToTheSameSchemaAndKeepsRows) {
    const int version = GetParam();
    // A file created directly by the current schema serves as the model for the trigger and index
    // texts, which are then not repeated in the test.
    const QString reference = pathFor("reference.db");
    openAndClose(reference);
    const QString path = pathFor(QString("v%1.db").arg(version));
    buildFixture(path, version);

    // Started only after the reference and the old file have been made, so the messages checked at
    // the end come from the upgrade alone.
    LogCatcher log;
    openAndClose(path);

    SqliteConnection fresh(reference);
    SqliteConnection c(path);
    EXPECT_EQ(c.userVersion(), 16);
    EXPECT_EQ(tablesOf(c), tablesOf(fresh));
    EXPECT_EQ(triggersOf(c), kTriggers);
    // An old trigger with the right name but an outdated body would pass the comparison of names,
    // so the texts are compared too.
    for (const std::string& trigger : kTriggers) {
        EXPECT_EQ(storedSql(c, trigger), storedSql(fresh, trigger)) << trigger;
    }
    for (const auto& [table, columns] : kTables) {
        // Columns added by ALTER TABLE come last, so only the set is the same.
        EXPECT_EQ(sorted(columnsOf(c, table)), sorted(split(columns))) << table;
    }
    EXPECT_EQ(indexesOf(c), kIndexes);
    for (const auto& [name, shape] : kIndexes) {
        // Finds an index that kept its name and columns but has another expression or WHERE clause
        // than the one in a new file. Both files are known to have the index from the comparison
        // above.
        EXPECT_EQ(storedSql(c, name), storedSql(fresh, name)) << name;
    }
    // SQLite answers with a single row "ok" if it finds nothing wrong, and with descriptions of
    // the problems otherwise.
    const auto integrity = c.query("PRAGMA integrity_check");
    ASSERT_EQ(integrity.size(), 1u);
    EXPECT_EQ(integrity.front()["integrity_check"], "ok");

    const auto stat = c.query("SELECT * FROM book_statistic WHERE id='s1'");
    ASSERT_EQ(stat.size(), 1u);
    EXPECT_EQ(stat[0]["inputWordCount"], 100);
    // The row is older than the column or was written without it, so the upgrade must leave NULL
    // and not fill in a value that would pass for a recorded one.
    EXPECT_TRUE(stat[0]["timingVersion"].is_null());
    if (version <= 3) {
        const auto volume = c.query("SELECT sort, typeof(sort) AS kind FROM book_volume WHERE id='v1'");
        ASSERT_EQ(volume.size(), 1u);
        // Both value and type are checked, since a text '3' would sort differently from a number:
        // as text, '10' comes before '3'.
        EXPECT_EQ(volume[0]["sort"], 3);
        EXPECT_EQ(volume[0]["kind"], "integer");
        const auto chapter = c.query("SELECT lastInputPosition FROM book_chapter WHERE id='c1'");
        ASSERT_EQ(chapter.size(), 1u);
        // SQLite adds a NOT NULL column to an existing table only with a default other than NULL,
        // and rows already there take that default, here -1.
        EXPECT_EQ(chapter.front()["lastInputPosition"], -1);
        const auto book = c.query("SELECT coverPreset FROM book WHERE id='b1'");
        ASSERT_EQ(book.size(), 1u);
        EXPECT_EQ(book.front()["coverPreset"], "");
        EXPECT_TRUE(log.contains("备忘录数据表已创建"));
        // These rows were there before the totals table and its triggers, so the upgrade has to
        // count them itself: one volume, and one chapter with a wordCount of 2.
        const auto totals = c.query("SELECT volumeCount, chapterCount, chapterWordCount FROM book_totals WHERE bookId='b1'");
        ASSERT_EQ(totals.size(), 1u);
        EXPECT_EQ(totals.front()["volumeCount"], 1);
        EXPECT_EQ(totals.front()["chapterCount"], 1);
        EXPECT_EQ(totals.front()["chapterWordCount"], 2);
    }
    if (version >= 4) {
        // INDEXED BY makes the statement fail if the named index is missing or cannot serve the
        // query, so this checks that the list index is usable and that the note from the fixture
        // is still found.
        const auto memo = c.query("SELECT plainText FROM memo_note INDEXED BY idx_memo_note_list "
                                  "WHERE expunged = 0 AND deletedAt = 0 AND groupId = 'g1'");
        ASSERT_EQ(memo.size(), 1u);
        EXPECT_EQ(memo.front()["plainText"], "正文");
    }
    // Checked in both directions: the message must appear when upgrading from version 1 and must
    // be absent for every other version tested.
    EXPECT_EQ(version < 2, log.contains("数据库所有索引已更新"));
}

// Each value must be a version that buildFixture can shape. For 15 it strips nothing, so the
// upgrade has to cope with a file where the current tables, indexes and triggers already exist.
INSTANTIATE_TEST_SUITE_P(Versions, SchemaUpgradeTest, ::testing::Values(1, 2, 3, 8, 9, 10, 11, 12, 13, 15));

TEST_F(SchemaTest, NewerFileIsOpenedWithoutSchemaStepsAndKeepsItsVersion) {
    const QString path = pathFor("newer.db");
    {
        // The connection lives in its own block so that it is closed before the writer opens the
        // file.
        SqliteConnection c(path);
        c.exec("CREATE TABLE book (id TEXT PRIMARY KEY, futureColumn TEXT)");
        c.setUserVersion(WriterSchema::version + 1);
    }
    openAndClose(path);
    SqliteConnection c(path);
    EXPECT_EQ(c.userVersion(), WriterSchema::version + 1);
    // A single table with an unknown column stands for a file from a later program. Still finding
    // just this table shows that neither the creation nor an upgrade step ran.
    EXPECT_EQ(tablesOf(c), std::set<std::string>{"book"});
}

TEST_F(SchemaTest, FailingStepRollsTheWholeUpgradeBack) {
    const QString path = pathFor("broken.db");
    buildFixture(path, 8);
    {
        SqliteConnection c(path);
        c.exec("DROP TABLE book_statistic"); // step 10 cannot add its columns
    }
    // Step 9 succeeds before step 10 fails on the missing table. The checks below need both the
    // old version number and the absence of step 9's changes, which holds only if all steps and
    // the version share one transaction.
    EXPECT_THROW(openWriter(path), tvlo::db::SqliteError);
    SqliteConnection c(path);
    EXPECT_EQ(c.userVersion(), 8);
    EXPECT_EQ(tablesOf(c).count("content_visibility"), 0u); // step 9 undone
    EXPECT_FALSE(WriterSchema::hasColumn(c, "feature_sync_state", "lastUsn"));
}

TEST_F(SchemaTest, IndexTextsRunStatementByStatementPastComments) {
    const QString path = pathFor("texts.db");
    SqliteConnection c(path);
    c.exec("CREATE TABLE t (a INTEGER, b INTEGER)");
    // The text holds a comment, an empty statement and three index statements. The first two run
    // and are counted, the blank one is not, and the one on a missing table is passed over instead
    // of failing, so the result is 2. The old fixtures use the same flag to apply the index set to
    // files that lack later tables.
    const int ran = WriterSchema::executeStatements(
        c,
        "-- first\nCREATE INDEX IF NOT EXISTS i1 ON t(a);\n\n ; CREATE INDEX IF NOT EXISTS i2 ON t(b);\n"
        "CREATE INDEX IF NOT EXISTS i3 ON missing(x)",
        /*skipMissingTables=*/true);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(c.query("SELECT name FROM sqlite_master WHERE type='index' ORDER BY name").size(), 2u);
}
