#include "data/local/memo_image_refs.h"

namespace MemoImageRefs {

namespace {

// The asset ids a row's Delta names; nothing for a Delta that is not JSON.
std::string namedBy(const std::string& row) {
    const std::string value = "trim(j.value)";
    // A Delta without a reference is not parsed at all: most saves are of such notes.
    return "SELECT substr(" + value + ", 14), " + row + ".rowid FROM json_tree(CASE WHEN instr(" + row +
           ".contentDelta, 'memo-image://') > 0 AND json_valid(" + row + ".contentDelta) THEN " + row +
           ".contentDelta ELSE '[]' END) j WHERE j.key = 'image' AND j.type = 'text' AND "
           "substr(" + value + ", 1, 13) = 'memo-image://' AND length(" + value + ") > 13";
}

} // namespace

void create(tvlo::db::SqliteConnection& db) {
    // Derived from the notes alone: whatever stood here is made again.
    db.exec("DROP TRIGGER IF EXISTS memo_image_ref_insert; DROP TRIGGER IF EXISTS memo_image_ref_update; "
            "DROP TRIGGER IF EXISTS memo_image_ref_delete; DROP TABLE IF EXISTS memo_image_ref;");
    db.exec("CREATE TABLE memo_image_ref (assetId TEXT NOT NULL, noteRowid INTEGER NOT NULL, "
            "PRIMARY KEY (assetId, noteRowid)) WITHOUT ROWID;\n"
            "CREATE INDEX idx_memo_image_ref_note ON memo_image_ref(noteRowid);\n"
            "CREATE TRIGGER memo_image_ref_insert AFTER INSERT ON memo_note WHEN instr(new.contentDelta, "
            "'memo-image://') > 0 BEGIN INSERT OR IGNORE INTO memo_image_ref(assetId, noteRowid) " +
            namedBy("new") +
            "; END;\n"
            "CREATE TRIGGER memo_image_ref_update AFTER UPDATE OF contentDelta ON memo_note WHEN old.contentDelta IS "
            "NOT new.contentDelta BEGIN DELETE FROM memo_image_ref WHERE noteRowid = old.rowid; "
            "INSERT OR IGNORE INTO memo_image_ref(assetId, noteRowid) " +
            namedBy("new") +
            "; END;\n"
            "CREATE TRIGGER memo_image_ref_delete AFTER DELETE ON memo_note BEGIN DELETE FROM memo_image_ref WHERE "
            "noteRowid = old.rowid; END;");
    // Only the notes that hold a reference are parsed.
    std::string fill = namedBy("n");
    fill.replace(fill.find(" FROM "), 6, " FROM memo_note n, ");
    db.exec("INSERT OR IGNORE INTO memo_image_ref(assetId, noteRowid) " + fill);
}

const std::string& namedElsewhereSql() {
    static const std::string sql = "SELECT 1 AS named FROM memo_image_ref r JOIN memo_note n ON n.rowid = r.noteRowid "
                                   "WHERE r.assetId = ? AND n.id != ? AND n.expunged = 0 LIMIT 1";
    return sql;
}

} // namespace MemoImageRefs
