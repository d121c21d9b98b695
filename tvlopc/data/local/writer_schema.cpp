#include "data/local/writer_schema.h"

#include "data/local/db_log.h"
#include "data/local/memo_image_refs.h"
#include "data/local/memo_search_index.h"
#include "data/local/writer_schema_sql.h"

#include <regex>

using tvlo::db::SqliteConnection;
namespace S = WriterSchemaSql;

void BookSearchSchema::createIndexes(SqliteConnection& db) {
    for (const auto& table : S::searchIndexTables()) {
        db.exec(S::searchIndexSQL(table));
    }
}

namespace WriterSchema {

namespace {
std::string trim(const std::string& s) {
    const auto begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) {
        return {};
    }
    const auto end = s.find_last_not_of(" \t\r\n");
    return s.substr(begin, end - begin + 1);
}

// The table an index statement is on, read past any line comments.
std::string indexTable(const std::string& statement) {
    static const std::regex on(R"(\bON\s+([A-Za-z_][A-Za-z0-9_]*)\s*\()", std::regex::icase);
    std::string code;
    size_t pos = 0;
    while (pos < statement.size()) {
        auto nl = statement.find('\n', pos);
        std::string line = statement.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (trim(line).rfind("--", 0) != 0) {
            code += line + "\n";
        }
        if (nl == std::string::npos) {
            break;
        }
        pos = nl + 1;
    }
    std::smatch m;
    return std::regex_search(code, m, on) ? m[1].str() : std::string();
}

void createTableIfMissing(SqliteConnection& db, const S::TableSql& table) {
    if (!tableExists(db, table.name)) {
        db.exec(table.createTableSQL);
    }
}

void addColumnIfMissing(SqliteConnection& db, const std::string& table, const std::string& column,
                        const std::string& statement) {
    if (!hasColumn(db, table, column)) {
        db.exec(statement);
    }
}

QString num(int v) {
    return QString::number(v);
}

// The per-book totals: the table, its rows from the chapters and volumes already stored, and
// the triggers that keep it from then on.
void createBookTotals(SqliteConnection& db) {
    db.exec(S::bookTotals.createTableSQL);
    db.exec(S::bookTotalsFillSQL());
    db.exec(S::bookTotalsTriggerSQL());
}
} // namespace

bool tableExists(SqliteConnection& db, const std::string& table) {
    return !db.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ? LIMIT 1", {table})
                .empty();
}

bool hasColumn(SqliteConnection& db, const std::string& table, const std::string& column) {
    // Table names here are the schema's own constants.
    for (const auto& row : db.query("PRAGMA table_info(" + table + ")")) {
        if (row.value("name", std::string()) == column) {
            return true;
        }
    }
    return false;
}

int executeStatements(SqliteConnection& db, const std::string& text, bool skipMissingTables) {
    int ran = 0;
    size_t start = 0;
    while (start <= text.size()) {
        const auto semi = text.find(';', start);
        const std::string piece =
            trim(text.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (!piece.empty()) {
            const std::string table = indexTable(piece);
            if (!skipMissingTables || table.empty() || tableExists(db, table)) {
                db.exec(piece + ";");
                ++ran;
            }
        }
        if (semi == std::string::npos) {
            break;
        }
        start = semi + 1;
    }
    return ran;
}

void createIndexSet(SqliteConnection& db, bool skipMissingTables) {
    if (skipMissingTables) {
        for (const auto& table : S::searchIndexTables()) {
            if (tableExists(db, table)) {
                db.exec(S::searchIndexSQL(table));
            }
        }
    } else {
        BookSearchSchema::createIndexes(db);
    }
    static const std::vector<const S::TableSql*> order{&S::book,
                                                       &S::bookChapter,
                                                       &S::bookChapterHistory,
                                                       &S::bookGroup,
                                                       &S::bookStatistic,
                                                       &S::codeWordPlan,
                                                       &S::bookSync,
                                                       &S::bookVolume,
                                                       &S::memoGroup,
                                                       &S::memoNote,
                                                       &S::memoAsset,
                                                       &S::bookCharacter,
                                                       &S::bookCharacterGroup,
                                                       &S::bookCharacterRelation,
                                                       &S::bookCharacterMention,
                                                       &S::bookForeshadow,
                                                       &S::bookMindMap,
                                                       &S::characterScanMeta,
                                                       &S::featureSyncState};
    for (const auto* table : order) {
        executeStatements(db, table->createIndexSQL, skipMissingTables);
    }
}

void onCreate(SqliteConnection& db, int newVersion) {
    std::string batch;
    for (const auto* table : S::allTables()) {
        batch += table->createTableSQL + ";\n";
    }
    batch += S::contentVisibility.createIndexSQL + ";";
    db.exec(batch);
    createBookTotals(db);
    MemoSearchIndex::create(db, /*existingNotes=*/false);
    MemoImageRefs::create(db);
    DbLog::d("创建写作数据表 " + num(newVersion));
    createIndexSet(db);
    DbLog::d("创建写作数据表 " + num(newVersion) + " 中的索引");
}

void onUpgrade(SqliteConnection& db, int oldVersion, int newVersion) {
    DbLog::d("更新写作数据表 " + num(oldVersion) + " 到 " + num(newVersion));
    if (oldVersion < 2) {
        const auto indexes =
            db.query("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%';");
        for (const auto& row : indexes) {
            const std::string name = row.value("name", std::string());
            // Names come from the file's own catalogue; quote them as identifiers.
            std::string quoted = "\"";
            for (char c : name) {
                quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            }
            db.exec("DROP INDEX IF EXISTS " + quoted + "\";");
        }
        createIndexSet(db, /*skipMissingTables=*/true);
        DbLog::i("数据库所有索引已更新");
    }
    if (oldVersion < 3) {
        db.exec(
            "ALTER TABLE book_volume RENAME TO book_volume_temp;\n" + S::bookVolume.createTableSQL +
            ";\n"
            "INSERT INTO book_volume SELECT id, bookId, title, CAST(sort AS INTEGER), usn, dirty, expunged, "
            "createdAt, updatedAt, deletedAt FROM book_volume_temp;\n"
            "DROP TABLE IF EXISTS book_volume_temp;");
    }
    if (oldVersion < 4) {
        for (const auto* t : {&S::memoGroup, &S::memoNote, &S::memoAsset}) {
            createTableIfMissing(db, *t);
        }
        for (const auto* t : {&S::memoGroup, &S::memoNote, &S::memoAsset}) {
            executeStatements(db, t->createIndexSQL);
        }
        DbLog::i("备忘录数据表已创建");

        addColumnIfMissing(db, "book", "coverPreset",
                           "ALTER TABLE book ADD COLUMN coverPreset TEXT DEFAULT ''");
        DbLog::i("书籍内置封面字段已更新");

        createTableIfMissing(db, S::codeWordPlan);
        executeStatements(db, S::codeWordPlan.createIndexSQL);

        const std::vector<const S::TableSql*> characters{&S::bookCharacter,         &S::bookCharacterGroup,
                                                         &S::bookCharacterRelation, &S::bookCharacterMention,
                                                         &S::characterScanMeta,     &S::featureSyncState};
        for (const auto* t : characters) {
            createTableIfMissing(db, *t);
        }
        for (const auto* t : characters) {
            executeStatements(db, t->createIndexSQL);
        }
        DbLog::i("角色管理数据表已创建");

        createTableIfMissing(db, S::bookForeshadow);
        executeStatements(db, S::bookForeshadow.createIndexSQL);
        DbLog::i("伏笔管理数据表已创建");
    }
    if (oldVersion < 5) {
        for (const std::string table : {"book_chapter", "book_chapter_conflict"}) {
            addColumnIfMissing(db, table, "lastInputPosition",
                               "ALTER TABLE " + table +
                                   " ADD COLUMN lastInputPosition INTEGER NOT NULL DEFAULT -1");
        }
        DbLog::i("章节最后输入位置字段已更新");
    }
    if (oldVersion < 6) {
        createTableIfMissing(db, S::bookMindMap);
        executeStatements(db, S::bookMindMap.createIndexSQL);
        DbLog::i("脑图数据表已创建");
    }
    if (oldVersion < 7) {
        addColumnIfMissing(db, "book", "mindMapMarkerJson",
                           "ALTER TABLE book ADD COLUMN mindMapMarkerJson TEXT DEFAULT ''");
        DbLog::i("书籍脑图节点标记字段已更新");
    }
    if (oldVersion < 8) {
        BookSearchSchema::createIndexes(db);
    }
    if (oldVersion < 9) {
        db.exec(S::contentVisibility.createTableSQL);
        executeStatements(db, S::contentVisibility.createIndexSQL);
        createTableIfMissing(db, S::featureSyncState);
        addColumnIfMissing(db, "feature_sync_state", "lastUsn",
                           "ALTER TABLE feature_sync_state ADD COLUMN lastUsn INTEGER NOT NULL DEFAULT 0");
    }
    if (oldVersion < 10) {
        for (const std::string column : {"timingVersion", "sessionSeconds", "idleSeconds"}) {
            addColumnIfMissing(db, "book_statistic", column,
                               "ALTER TABLE book_statistic ADD COLUMN " + column + " INTEGER");
        }
    }
    if (oldVersion < 11) {
        // The memo search's index; the index set below creates it with the others.
        DbLog::i("备忘录搜索索引已更新");
    }
    if (oldVersion < 12) {
        // The memo list's covering index; building it reads every note once.
        executeStatements(db, S::memoNote.createIndexSQL, /*skipMissingTables=*/true);
        DbLog::i("备忘录列表索引已更新");
    }
    if (oldVersion < 13) {
        // The shelf's totals were summed over every chapter per query; from now on each book
        // keeps its own, filled here in one pass.
        createBookTotals(db);
        DbLog::i("书籍章节统计已建立");
    }
    if (oldVersion < 16) {
        // Only the memo search's index table, its queue and their triggers: the notes already
        // stored are indexed afterwards, batch by batch (MemoSearchIndex::fillInBackground).
        // Version 14's index (triggers that called a function of that program's own, so no
        // other program could write a note) and version 15's (pairs of characters, slow to
        // fill) go.
        MemoSearchIndex::replace(db);
        DbLog::i("备忘录全文索引已创建");
    }
    if (oldVersion < 15) {
        // Which note shows which picture, so that a clean-up keeps a picture another note shows.
        MemoImageRefs::create(db);
        DbLog::i("备忘录图片引用已建立");
    }
    // The volume rebuild (from versions 1 and 2) drops the volume indexes with the old
    // table; restore every index of the current schema so no upgrade path ends without them.
    createIndexSet(db);
    executeStatements(db, S::contentVisibility.createIndexSQL);
}

tvlo::db::SqliteOpenOptions openOptions() {
    tvlo::db::SqliteOpenOptions options;
    options.version = version;
    options.onCreate = &onCreate;
    options.onUpgrade = &onUpgrade;
    // The writer's texts: a save reported as done must survive a power loss.
    options.fullSync = true;
    return options;
}

} // namespace WriterSchema
