/*
 * Gives stored rows fresh ids and carries the change into the columns and JSON documents that
 * refer to them. One path renames a whole offline database before it is merged into an account's
 * file; the other renames only ids the server refused, which are first read out of its 409 reply.
 * Both draw an old-to-new map per data type, rewrite the primary keys, then rewrite the
 * references. The offline and book paths finish by deleting auxiliary rows whose owner is gone,
 * which is correct only after the references have moved. The steps of a path share one
 * transaction, and its statements share one temporary id table that is refilled before use.
 */
#include "data/local/sync_identity_repair_util.h"

#include "data/local/mapper/writer/tb_content_visibility.h"
#include "data/local/sqlite/sqlite_database.h"
#include "data/local/tb_base.h"
#include "generated/json/json_convert.h"
#include "utils/id_util.h"
#include "utils/log_util.h"
#include "utils/mind_map/mind_map_document_util.h"

using tvlo::db::sqlArgs;
using tvlo::db::SqlExecutor;
using tvlo::db::SqlRows;

namespace {

// An image reference is this scheme followed directly by the asset id, so the rest of the string
// is looked up as an id exactly as it stands.
const QString kMemoImageScheme = QStringLiteral("memo-image://");

// The twelve tables whose permanently deleted rows are dropped before a merge.
const std::vector<std::string>& purgedTables() {
    // The purge filters on the expunged column, so a table may stand here only if it has one.
    // book_statistic and code_word_plan take part in the renaming but are not purged.
    static const std::vector<std::string> tables = {"book_group",      "book",
                                                    "book_volume",     "book_chapter",
                                                    "memo_group",      "memo_note",
                                                    "memo_asset",      "book_character_group",
                                                    "book_character",  "book_character_relation",
                                                    "book_foreshadow", "book_mind_map"};
    return tables;
}

// A column that is missing from a row is passed in as a null Json, so NULL and absent both come
// out as an empty string, which the callers treat as "no id".
QString textOf(const Json& value) {
    if (value.is_null()) {
        return QString();
    }
    return JsonConvert::textForm(value);
}

std::string s(const QString& text) {
    return JsonUtil::s(text);
}

QCoro::Task<QStringList> columnNames(SqlExecutor& db, std::string table) {
    const SqlRows rows = co_await db.query("PRAGMA table_info(" + table + ")", {});
    QStringList names;
    for (const Json& row : rows) {
        const QString name = textOf(row.value("name", Json()));
        if (!name.isEmpty()) {
            names.push_back(name);
        }
    }
    co_return names;
}

// NULL and empty values are dropped, duplicates are kept. Callers that need distinct values build
// a set, and _createReplacements compares the two sizes to detect repeats.
QCoro::Task<QStringList> nonEmptyValues(SqlExecutor& db, std::string table, std::string column) {
    const SqlRows rows = co_await db.query("SELECT " + column + " FROM " + table, {});
    QStringList values;
    for (const Json& row : rows) {
        const QString value = textOf(row.value(column, Json()));
        if (!value.isEmpty()) {
            values.push_back(value);
        }
    }
    co_return values;
}

// Loads the pairs into a temporary table of the connection, so that one statement rewrites a
// column for all of them (a merge replaces tens of thousands of ids).
QCoro::Task<void> loadIdMap(SqlExecutor& db, const IdReplacements& replacements) {
    // The temporary table outlives this call on the connection, so it may still hold the pairs of
    // the previous update. Without the DELETE those would mix with the new ones. It holds one map
    // at a time: load it directly before the UPDATE that reads it.
    co_await db.executeBatch(
        "CREATE TEMP TABLE IF NOT EXISTS tvlo_id_map(old TEXT PRIMARY KEY, new TEXT NOT NULL);"
        "DELETE FROM tvlo_id_map;");
    // Each pair binds two values, so a full statement binds 800, which stays below 999, a common
    // SQLite limit on bound parameters. 1000 pairs go out as statements of 400, 400 and 200.
    constexpr int perStatement = 400;
    auto it = replacements.begin();
    while (it != replacements.end()) {
        std::string sql = "INSERT INTO tvlo_id_map(old,new) VALUES";
        tvlo::db::SqlArgs args;
        // Both the counter and the iterator advance here, and the outer loop continues where this
        // one stopped. With an empty map the outer loop never starts, so no INSERT without values
        // is built.
        for (int n = 0; n < perStatement && it != replacements.end(); ++n, ++it) {
            sql += n == 0 ? "(?,?)" : ",(?,?)";
            args.push_back(s(it.key()));
            args.push_back(s(it.value()));
        }
        co_await db.change(sql, args);
    }
}

// Replaces every memo-image:// string of the replaced assets, in nested arrays and objects.
bool rewriteImageStrings(Json& value, const IdReplacements& assets) {
    bool changed = false;
    if (value.is_string()) {
        const QString text = JsonUtil::q(value.get<std::string>());
        if (text.startsWith(kMemoImageScheme)) {
            // The whole remainder after the scheme must equal an old id. A string with anything
            // appended to the id finds no match and stays as it is.
            auto it = assets.find(text.mid(kMemoImageScheme.size()));
            if (it != assets.end()) {
                value = s(kMemoImageScheme + it.value());
                changed = true;
            }
        }
    } else if (value.is_array() || value.is_object()) {
        for (Json& child : value) {
            // The recursive call stands left of the || so that it runs for every child. The other
            // way round, the first replaced image would short-circuit the rest and leave later
            // images on their old ids.
            changed = rewriteImageStrings(child, assets) || changed;
        }
    }
    return changed;
}

// The forbidden ids of each table and the forbidden plan series, read from the account's file.
struct ForbiddenIds {
    // Keyed by table name, while the replacement maps are keyed by data type: "book_chapter" here,
    // "chapter" there.
    QMap<QString, QSet<QString>> byTable;
    QSet<QString> seriesIds;
};

// Collects what the account's file already uses, so that the offline rows cannot be given an id
// that collides when they are merged. Tables the file lacks are skipped and simply forbid nothing.
QCoro::Task<ForbiddenIds> readForbiddenIds(SqlExecutor& account) {
    ForbiddenIds forbidden;
    for (const auto& entry : SyncIdentityRepairUtil::dataTypeTables()) {
        const bool exists = co_await SyncIdentityRepairUtil::_tableExists(account, entry.table);
        if (!exists) {
            continue;
        }
        const QStringList ids = co_await nonEmptyValues(account, entry.table, "id");
        forbidden.byTable[QString::fromLatin1(entry.table)] = QSet<QString>(ids.begin(), ids.end());
    }
    const bool hasConflicts = co_await SyncIdentityRepairUtil::_tableExists(account, "book_chapter_conflict");
    if (hasConflicts) {
        const QStringList ids = co_await nonEmptyValues(account, "book_chapter_conflict", "id");
        // Conflict copies are filed under their chapter's table, because a copy carries a chapter
        // id and a new chapter must not take the id of an existing copy.
        QSet<QString>& chapters = forbidden.byTable[QStringLiteral("book_chapter")];
        chapters.unite(QSet<QString>(ids.begin(), ids.end()));
    }
    const bool hasPlans = co_await SyncIdentityRepairUtil::_tableExists(account, "code_word_plan");
    if (hasPlans) {
        const QStringList ids = co_await nonEmptyValues(account, "code_word_plan", "seriesId");
        forbidden.seriesIds = QSet<QString>(ids.begin(), ids.end());
    }
    co_return forbidden;
}

// Draws until the id is outside the reserved set, but does not reserve it. The caller must insert
// the result before the next draw, or two rows could receive the same id.
QString drawFreeId(const QSet<QString>& reserved) {
    QString id = IDUtil::getId();
    while (reserved.contains(id)) {
        id = IDUtil::getId();
    }
    return id;
}

// The order of the steps matters: unwanted rows go first, every map is drawn before a key changes,
// keys are replaced before references, and orphans are removed last. Run earlier, the orphan step
// would see a history row still naming an old chapter id and delete it. Apart from the executor,
// the parameters are taken by value because the coroutine outlives the call that started it.
QCoro::Task<void> regenerate(SqlExecutor& db, qint64 userId, ForbiddenIds forbidden,
                             std::optional<qint64> changedAfter) {
    const qint64 now = TBBase::now();
    if (changedAfter) {
        // Rows an earlier committed copy already moved stay out of this one.
        for (const auto& entry : SyncIdentityRepairUtil::dataTypeTables()) {
            const bool exists = co_await SyncIdentityRepairUtil::_tableExists(db, entry.table);
            if (exists) {
                // A row without updatedAt counts as 0. With changedAfter 500, rows stamped 500 or
                // NULL are deleted and a row stamped 501 stays. This has to precede the renaming,
                // which stamps the rows it touches with the current time.
                co_await db.change(std::string("DELETE FROM ") + entry.table +
                                       " WHERE COALESCE(updatedAt,0)<=?",
                                   sqlArgs(*changedAfter));
            }
        }
    }
    // Done before the ids are read, so a purged row gets no replacement and is not marked dirty
    // again by the key update.
    for (const std::string& table : purgedTables()) {
        const bool exists = co_await SyncIdentityRepairUtil::_tableExists(db, table);
        if (exists) {
            co_await db.change("DELETE FROM " + table + " WHERE expunged=1", {});
        }
    }
    // The maps for all data types are complete before the first key is replaced, since a reference
    // in one table needs the map of another: a chapter row needs those of its book and its volume.
    IdReplacementsByType maps;
    for (const auto& entry : SyncIdentityRepairUtil::dataTypeTables()) {
        const bool exists = co_await SyncIdentityRepairUtil::_tableExists(db, entry.table);
        if (!exists) {
            continue;
        }
        const QStringList ids = co_await nonEmptyValues(db, entry.table, "id");
        const QSet<QString> forbiddenIds = forbidden.byTable.value(QString::fromLatin1(entry.table));
        maps[QString::fromLatin1(entry.dataType)] =
            co_await SyncIdentityRepairUtil::_createReplacements(db, entry.table, ids, forbiddenIds);
    }
    for (const auto& entry : SyncIdentityRepairUtil::dataTypeTables()) {
        const IdReplacements replacements = maps.value(QString::fromLatin1(entry.dataType));
        if (!replacements.isEmpty()) {
            co_await SyncIdentityRepairUtil::_replacePrimaryKeys(db, entry.table, replacements, now);
        }
    }
    co_await SyncIdentityRepairUtil::_rewriteAllReferences(db, maps, now);
    co_await SyncIdentityRepairUtil::_regeneratePlanSeriesIds(db, userId, now, forbidden.seriesIds);
    co_await SyncIdentityRepairUtil::_removeOrphanAuxiliaryRows(db);
    const bool hasFeatures = co_await SyncIdentityRepairUtil::_tableExists(db, "feature_sync_state");
    if (hasFeatures) {
        // The copy writes this row into the account's file; finding it there later proves that
        // copy committed even when this file was never deleted.
        const std::string prefix = SyncIdentityRepairUtil::offlineMergeMarkerPrefix;
        // Removes the markers of earlier runs, so that one remains after the insert. Comparing
        // with substr avoids the wildcards LIKE would see in the prefix. The bound length counts
        // bytes while substr counts characters of text, so the prefix must stay plain ASCII.
        co_await db.change("DELETE FROM feature_sync_state WHERE substr(feature,1,?)=?",
                           sqlArgs(qint64(prefix.size()), prefix));
        co_await db.insert("INSERT INTO feature_sync_state(feature,initialized,initializedAt) VALUES(?,0,?)",
                           sqlArgs(prefix + s(IDUtil::getId()), now));
    }
}

} // namespace

// The names on the left are the keys of the replacement maps and the type names accepted by
// parseConflict and repair; the right side is the table. The order here is the order of renaming
// and of the counts in the log. A new synchronised type needs an entry here as well as its
// reference steps below.
const std::vector<SyncIdentityRepairUtil::DataTypeTable>& SyncIdentityRepairUtil::dataTypeTables() {
    static const std::vector<DataTypeTable> tables = {
        {"group", "book_group"},           {"book", "book"},
        {"volume", "book_volume"},         {"chapter", "book_chapter"},
        {"statistic", "book_statistic"},   {"codeWordPlan", "code_word_plan"},
        {"memoGroup", "memo_group"},       {"memoNote", "memo_note"},
        {"memoAsset", "memo_asset"},       {"characterGroup", "book_character_group"},
        {"character", "book_character"},   {"characterRelation", "book_character_relation"},
        {"foreshadow", "book_foreshadow"}, {"mindMap", "book_mind_map"}};
    return tables;
}

// Looks in the main file's schema only, so views and temporary tables do not count. The callers
// use it to step over tables a given database does not have.
QCoro::Task<bool> SyncIdentityRepairUtil::_tableExists(SqlExecutor& db, std::string table) {
    const SqlRows rows = co_await db.query(
        "SELECT 1 FROM sqlite_master WHERE type='table' AND name=? LIMIT 1", sqlArgs(table));
    co_return !rows.empty();
}

// Maps every given id to a fresh one that is neither requested, forbidden, present in the table,
// nor already handed out in this call. A repeated or absent source id throws, which ends the
// enclosing transaction instead of repairing part of the list. An empty list gives an empty map.
QCoro::Task<IdReplacements> SyncIdentityRepairUtil::_createReplacements(SqlExecutor& db, std::string table,
                                                                        QStringList ids,
                                                                        QSet<QString> forbiddenIds) {
    IdReplacements replacements;
    if (ids.isEmpty()) {
        co_return replacements;
    }
    QSet<QString> reserved(ids.begin(), ids.end());
    // The set drops repeats, so a smaller set means a duplicate: a, b, a gives 2 against 3 and
    // throws.
    if (reserved.size() != ids.size()) {
        throw std::runtime_error(table + " 待修复标识重复");
    }
    reserved.unite(forbiddenIds);
    // The ids in use, read once: nothing else writes inside the transaction.
    const QStringList existing = co_await nonEmptyValues(db, table, "id");
    const QSet<QString> present(existing.begin(), existing.end());
    QSet<QString> used = present;
    // Ids of conflict copies are added to the used set only. They block a fresh id, since that
    // copy would otherwise attach itself to the renamed chapter, but an id found only among the
    // copies still fails the source check below.
    if (table == "book_chapter") {
        const bool hasConflicts = co_await _tableExists(db, "book_chapter_conflict");
        if (hasConflicts) {
            const QStringList copies = co_await nonEmptyValues(db, "book_chapter_conflict", "id");
            used.unite(QSet<QString>(copies.begin(), copies.end()));
        }
    }
    for (const QString& id : ids) {
        if (!present.contains(id)) {
            throw std::runtime_error(table + " 标识修复源记录不存在");
        }
        QString fresh = drawFreeId(reserved);
        // A draw that hits an id in use joins the reserved set, so drawFreeId cannot return it
        // again and the loop moves on.
        while (used.contains(fresh)) {
            reserved.insert(fresh);
            fresh = drawFreeId(reserved);
        }
        reserved.insert(fresh);
        replacements.insert(id, fresh);
    }
    co_return replacements;
}

QCoro::Task<bool> SyncIdentityRepairUtil::_identityExists(SqlExecutor& db, std::string table, QString id) {
    const SqlRows rows = co_await db.query("SELECT 1 FROM " + table + " WHERE id=? LIMIT 1", sqlArgs(s(id)));
    if (!rows.empty()) {
        co_return true;
    }
    if (table != "book_chapter") {
        co_return false;
    }
    // A chapter's conflict copy shares the chapter's id.
    const bool hasConflicts = co_await _tableExists(db, "book_chapter_conflict");
    if (!hasConflicts) {
        co_return false;
    }
    const SqlRows copies =
        co_await db.query("SELECT 1 FROM book_chapter_conflict WHERE id=? LIMIT 1", sqlArgs(s(id)));
    co_return !copies.empty();
}

// Renames the rows and also sets usn to 0, dirty to 1 and updatedAt to now. The statement names
// these columns unchecked, so the table must have them. The replacements must come from
// _createReplacements: no new id equals an id in use, so the primary key stays unique while the
// rows change one after another.
QCoro::Task<void> SyncIdentityRepairUtil::_replacePrimaryKeys(SqlExecutor& db, std::string table,
                                                              IdReplacements replacements, qint64 now) {
    // Visibility entries are looked up by kind and id for these three tables, so they are moved
    // pair by pair together with the rows. The kind is the table name.
    if (table == "book" || table == "book_group" || table == "memo_note") {
        const bool hasVisibility = co_await _tableExists(db, "content_visibility");
        if (hasVisibility) {
            const TBContentVisibility visibility(&db);
            const QString kind = QString::fromStdString(table);
            for (auto it = replacements.begin(); it != replacements.end(); ++it) {
                co_await visibility.replaceIdentity(kind, it.key(), it.value());
            }
        }
    }
    // Each old id is a primary key: as many changed rows as pairs means one row for each.
    co_await loadIdMap(db, replacements);
    const int changed =
        co_await db.change("UPDATE " + table + " SET id=(SELECT new FROM tvlo_id_map WHERE old=" + table +
                               ".id), usn=0, dirty=1, updatedAt=? WHERE id IN (SELECT old FROM "
                               "tvlo_id_map)",
                           sqlArgs(now));
    // Three pairs that change only two rows mean one source row was missing. Throwing here
    // abandons the transaction, so no reference is ever moved to an id that no row carries.
    if (changed != replacements.size()) {
        throw std::runtime_error(table + " 标识修复写入失败");
    }
}

// Moves one column from old ids to new ones with a single UPDATE. An empty map, a missing table or
// a missing column makes it a no-op, so callers can list references that a given schema may lack.
// Table and column names are joined into the SQL and must be fixed names from the code.
QCoro::Task<void> SyncIdentityRepairUtil::_replaceColumnReferences(SqlExecutor& db, std::string table,
                                                                   std::string column,
                                                                   IdReplacements replacements, qint64 now,
                                                                   bool markDirty, bool activeOnly) {
    if (replacements.isEmpty()) {
        co_return;
    }
    const bool exists = co_await _tableExists(db, table);
    if (!exists) {
        co_return;
    }
    const QStringList columns = co_await columnNames(db, table);
    if (!columns.contains(QString::fromStdString(column))) {
        co_return;
    }
    // Decides both the placeholder in the SQL and the value bound to it further down. The two must
    // agree, or the statement would have one parameter too many or too few.
    const bool stamp = markDirty && columns.contains(QStringLiteral("updatedAt"));
    std::string sql = "UPDATE " + table + " SET " + column +
                      "=(SELECT new FROM tvlo_id_map WHERE old=" + table + "." + column + ")";
    if (markDirty && columns.contains(QStringLiteral("dirty"))) {
        sql += ", dirty=1";
    }
    if (stamp) {
        sql += ", updatedAt=?";
    }
    // This filter is required, not just faster: for a row whose value is not in the map the
    // subselect finds nothing, and the UPDATE would set its column to NULL.
    sql += " WHERE " + column + " IN (SELECT old FROM tvlo_id_map)";
    // Permanently deleted rows are left untouched, so they are neither re-marked as dirty nor
    // given a new updatedAt.
    if (activeOnly && columns.contains(QStringLiteral("expunged"))) {
        sql += " AND expunged=0";
    }
    tvlo::db::SqlArgs args;
    if (stamp) {
        args.push_back(now);
    }
    co_await loadIdMap(db, replacements);
    co_await db.change(sql, args);
}

// Chapter ids occur in plain columns and inside mind map documents. The columns are rewritten by
// one statement each; the documents have to be read, changed and stored one by one.
QCoro::Task<void> SyncIdentityRepairUtil::_rewriteChapterReferences(SqlExecutor& db, IdReplacements chapters,
                                                                    qint64 now) {
    if (chapters.isEmpty()) {
        co_return;
    }
    co_await _replaceColumnReferences(db, "book_chapter_conflict", "id", chapters, now);
    co_await _replaceColumnReferences(db, "book_chapter_history", "chapterId", chapters, now);
    co_await _replaceColumnReferences(db, "book_reader_progress", "chapterId", chapters, now);
    // When called from _rewriteAllReferences this column has already been rewritten. The second
    // pass then matches nothing, because a fresh id is never one of the old ids; when called for a
    // chapter repair it is the only pass.
    co_await _replaceColumnReferences(db, "book", "recentChapterId", chapters, now, true, true);
    co_await _replaceColumnReferences(db, "book_character", "outlineChapterId", chapters, now, true, true);
    co_await _replaceColumnReferences(db, "book_character_mention", "chapterId", chapters, now);
    co_await _replaceColumnReferences(db, "book_foreshadow", "plantChapterId", chapters, now, true, true);
    co_await _replaceColumnReferences(db, "book_foreshadow", "payoffChapterId", chapters, now, true, true);
    const bool hasMaps = co_await _tableExists(db, "book_mind_map");
    if (!hasMaps) {
        co_return;
    }
    const SqlRows maps = co_await db.query("SELECT id, documentJson FROM book_mind_map WHERE expunged=0", {});
    for (const Json& row : maps) {
        const std::optional<QString> document =
            MindMapDocumentUtil::replaceTargetBindings(textOf(row.value("documentJson", Json())), chapters);
        // Without a returned document nothing is written, so that map keeps its dirty flag and
        // updatedAt.
        if (document) {
            co_await db.change("UPDATE book_mind_map SET documentJson=?, dirty=1, updatedAt=? WHERE id=?",
                               sqlArgs(s(*document), now, row["id"]));
        }
    }
}

// Asset ids stand inside the JSON content of notes, out of reach of a column update, so the
// content of each note that is not expunged is parsed and searched.
QCoro::Task<void> SyncIdentityRepairUtil::_rewriteMemoImageReferences(SqlExecutor& db, IdReplacements assets,
                                                                      qint64 now) {
    if (assets.isEmpty()) {
        co_return;
    }
    const bool hasNotes = co_await _tableExists(db, "memo_note");
    if (!hasNotes) {
        co_return;
    }
    const SqlRows notes = co_await db.query("SELECT id, contentDelta FROM memo_note WHERE expunged=0", {});
    for (const Json& row : notes) {
        std::optional<Json> delta = JsonUtil::tryParse(textOf(row.value("contentDelta", Json())));
        // Content that does not parse is left exactly as stored, and the test order keeps the
        // empty optional from being dereferenced. Notes without a replaced image are skipped, so
        // they are not marked dirty.
        if (!delta || !rewriteImageStrings(*delta, assets)) {
            continue;
        }
        co_await db.change("UPDATE memo_note SET contentDelta=?, dirty=1, updatedAt=? WHERE id=?",
                           sqlArgs(JsonUtil::dump(*delta), now, row["id"]));
    }
}

// Runs every known reference against the maps. A data type absent from the maps yields an empty
// map and its steps do nothing: a book repair passes no "group" entry, so book.groupId keeps its
// value.
QCoro::Task<void> SyncIdentityRepairUtil::_rewriteAllReferences(SqlExecutor& db, IdReplacementsByType maps,
                                                                qint64 now) {
    struct Step {
        const char* table;
        const char* column;
        const char* dataType;
        // Passed on as both markDirty and activeOnly. True flags the row as changed and skips
        // expunged rows; false, used for the auxiliary tables, rewrites matching rows without
        // flagging them.
        bool marked;
    };
    static const std::vector<Step> before = {{"book", "groupId", "group", true},
                                             {"book", "recentChapterId", "chapter", true},
                                             {"book_volume", "bookId", "book", true},
                                             {"book_chapter", "bookId", "book", true},
                                             {"book_chapter", "volumeId", "volume", true},
                                             {"book_chapter_conflict", "bookId", "book", false},
                                             {"book_chapter_conflict", "volumeId", "volume", false},
                                             {"book_character_group", "bookId", "book", true},
                                             {"book_character", "bookId", "book", true},
                                             {"book_character", "groupId", "characterGroup", true},
                                             {"book_character_relation", "bookId", "book", true},
                                             {"book_character_relation", "characterAId", "character", true},
                                             {"book_character_relation", "characterBId", "character", true},
                                             {"book_foreshadow", "bookId", "book", true},
                                             {"book_mind_map", "bookId", "book", true},
                                             {"memo_note", "groupId", "memoGroup", true},
                                             {"memo_asset", "noteId", "memoNote", true}};
    static const std::vector<Step> after = {{"book_character_mention", "bookId", "book", false},
                                            {"book_character_mention", "characterId", "character", false},
                                            {"character_scan_meta", "bookId", "book", false},
                                            {"book_reader_progress", "bookId", "book", false}};
    for (const Step& step : before) {
        const IdReplacements map = maps.value(QString::fromLatin1(step.dataType));
        co_await _replaceColumnReferences(db, step.table, step.column, map, now, step.marked, step.marked);
    }
    const IdReplacements chapters = maps.value(QStringLiteral("chapter"));
    co_await _rewriteChapterReferences(db, chapters, now);
    for (const Step& step : after) {
        const IdReplacements map = maps.value(QString::fromLatin1(step.dataType));
        co_await _replaceColumnReferences(db, step.table, step.column, map, now, step.marked, step.marked);
    }
    const IdReplacements assets = maps.value(QStringLiteral("memoAsset"));
    co_await _rewriteMemoImageReferences(db, assets, now);
}

// Deletes auxiliary rows whose book, chapter or character no longer exists. Call it only after
// keys and references are rewritten. Only the table being cleaned is checked for existence; the
// tables named in its subselects must be there. Reading progress with a NULL or empty chapterId is
// kept as long as its book exists.
QCoro::Task<void> SyncIdentityRepairUtil::_removeOrphanAuxiliaryRows(SqlExecutor& db) {
    static const std::vector<std::pair<const char*, const char*>> statements = {
        {"book_chapter_history",
         "DELETE FROM book_chapter_history WHERE chapterId NOT IN (SELECT id FROM book_chapter)"},
        {"book_chapter_conflict",
         "DELETE FROM book_chapter_conflict WHERE id NOT IN (SELECT id FROM book_chapter)"},
        {"book_character_mention",
         "DELETE FROM book_character_mention WHERE bookId NOT IN (SELECT id FROM book) OR chapterId NOT IN "
         "(SELECT id FROM book_chapter) OR characterId NOT IN (SELECT id FROM book_character)"},
        {"character_scan_meta", "DELETE FROM character_scan_meta WHERE bookId NOT IN (SELECT id FROM book)"},
        {"book_reader_progress", "DELETE FROM book_reader_progress WHERE bookId NOT IN (SELECT id FROM book) "
                                 "OR (chapterId IS NOT NULL AND "
                                 "chapterId != '' AND chapterId NOT IN (SELECT id FROM book_chapter))"}};
    for (const auto& [table, sql] : statements) {
        const bool exists = co_await _tableExists(db, table);
        if (exists) {
            co_await db.change(sql, {});
        }
    }
}

// Plans that share a seriesId must still share one afterwards, so an id is drawn per series, not
// per row. Rows with series A, B, A and none lead to three draws: one for both A rows, one for B
// and one for the last row alone.
QCoro::Task<void> SyncIdentityRepairUtil::_regeneratePlanSeriesIds(SqlExecutor& db, qint64 userId, qint64 now,
                                                                   QSet<QString> forbiddenSeriesIds) {
    const bool exists = co_await _tableExists(db, "code_word_plan");
    if (!exists) {
        co_return;
    }
    // In the offline path this runs after the primary keys were replaced, so the ids read here are
    // already the new ones and can be used to address rows below.
    const SqlRows rows = co_await db.query("SELECT id, seriesId FROM code_word_plan", {});
    QSet<QString> reserved = forbiddenSeriesIds;
    for (const Json& row : rows) {
        const QString series = textOf(row.value("seriesId", Json()));
        if (!series.isEmpty()) {
            // Every old series is reserved before the first draw. If a fresh id equalled an old
            // series that is renamed later, that later UPDATE would also catch the rows just moved
            // and merge two series.
            reserved.insert(series);
        }
    }
    QList<QPair<QString, QString>> renamed; // old series to new, in the order met
    QSet<QString> seen;
    QList<Json> withoutSeries;
    for (const Json& row : rows) {
        const QString series = textOf(row.value("seriesId", Json()));
        if (series.isEmpty()) {
            // Kept as Json, so the id is bound later in the form in which it was read. These rows
            // have no series to match on and are updated by id.
            withoutSeries.push_back(row.value("id", Json()));
            continue;
        }
        if (seen.contains(series)) {
            continue;
        }
        seen.insert(series);
        const QString fresh = drawFreeId(reserved);
        reserved.insert(fresh);
        renamed.push_back({series, fresh});
    }
    for (const auto& [old, fresh] : renamed) {
        co_await db.change(
            "UPDATE code_word_plan SET seriesId=?, userId=?, usn=0, dirty=1, updatedAt=? WHERE seriesId=?",
            sqlArgs(s(fresh), userId, now, s(old)));
    }
    for (const Json& id : withoutSeries) {
        const QString fresh = drawFreeId(reserved);
        reserved.insert(fresh);
        co_await db.change(
            "UPDATE code_word_plan SET seriesId=?, userId=?, usn=0, dirty=1, updatedAt=? WHERE id=?",
            sqlArgs(s(fresh), userId, now, id));
    }
}

// The account's file is only read here; the changes go to the offline file in one transaction. An
// exception from either part is logged and turned into false, so the caller must check the result
// before it copies anything.
QCoro::Task<bool> SyncIdentityRepairUtil::regenerateOfflineDatabaseIdentities(
    std::shared_ptr<tvlo::db::SqliteDatabase> offline, std::shared_ptr<tvlo::db::SqliteDatabase> account,
    qint64 userId, std::optional<qint64> changedAfter) {
    try {
        const ForbiddenIds forbidden = co_await readForbiddenIds(*account);
        std::function<QCoro::Task<void>(tvlo::db::SqlTransaction&)> action =
            [forbidden, userId, changedAfter](tvlo::db::SqlTransaction& txn) {
                // The lambda is no coroutine itself. It returns the task of regenerate, whose
                // frame holds its own copies of the captured values; only the transaction is held
                // by reference, and it lasts as long as the action.
                return regenerate(txn, userId, forbidden, changedAfter);
            };
        co_await offline->transaction(action);
        co_return true;
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("访客数据标识重建失败: ") + QString::fromUtf8(e.what()));
        co_return false;
    } catch (...) {
        LogUtil::e(QStringLiteral("访客数据标识重建失败: 未知错误"));
        co_return false;
    }
}

// ---- ids the server refused -------------------------------------------------------------

namespace {

// Returns null for an unknown type. It doubles as the check that a type name from outside leads to
// a known table before that table name is joined into SQL.
const char* tableOfDataType(const QString& dataType) {
    for (const auto& entry : SyncIdentityRepairUtil::dataTypeTables()) {
        if (dataType == QLatin1String(entry.dataType)) {
            return entry.table;
        }
    }
    return nullptr;
}

// The data types whose rows belong to a book through bookId, in repair order.
const std::vector<SyncIdentityRepairUtil::DataTypeTable>& bookAggregateTables() {
    static const std::vector<SyncIdentityRepairUtil::DataTypeTable> tables = {
        {"volume", "book_volume"},
        {"chapter", "book_chapter"},
        {"characterGroup", "book_character_group"},
        {"character", "book_character"},
        {"characterRelation", "book_character_relation"},
        {"foreshadow", "book_foreshadow"},
        {"mindMap", "book_mind_map"}};
    return tables;
}

QString repairCounts(const IdReplacementsByType& maps) {
    QStringList parts;
    for (const auto& entry : SyncIdentityRepairUtil::dataTypeTables()) {
        const QString type = QString::fromLatin1(entry.dataType);
        // A type that was not part of the repair is left out, while one that was looked at without
        // finding rows shows as 0, for example "{book: 1, volume: 0, chapter: 12}".
        if (maps.contains(type)) {
            parts << type + QStringLiteral(": ") + QString::number(maps.value(type).size());
        }
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// "(?,?,?)" and the bound ids.
std::string placeholders(const QStringList& ids, tvlo::db::SqlArgs& args) {
    // The ids are appended to args, so anything bound before the list in the SQL must already be
    // there. An empty list gives "()", which the caller avoids by testing for owners first.
    std::string list = "(";
    for (qsizetype i = 0; i < ids.size(); ++i) {
        list += i == 0 ? "?" : ",?";
        args.push_back(s(ids[i]));
    }
    return list + ")";
}

} // namespace

// Accepts a reply as a whole or not at all: one malformed, unknown or repeated id gives nullopt,
// so a repair never starts from a partly understood answer. The ids keep the order in which the
// server listed them.
std::optional<SyncIdentityConflict> SyncIdentityRepairUtil::parseConflict(const ResponseEntity& reply,
                                                                          const QString& dataType,
                                                                          const QStringList& pushedIds) {
    // Cloud editor backgrounds are not synchronised rows: their conflicts are recognised so
    // that the upload can retry under a fresh id, but there is nothing to repair.
    const bool parsedOnly = dataType == QLatin1String("editorBackground");
    if ((!parsedOnly && !tableOfDataType(dataType)) || reply.status != 409 || !reply.data.is_object()) {
        return std::nullopt;
    }
    const Json type = reply.data.value("conflictType", Json());
    if (!type.is_string()) {
        return std::nullopt;
    }
    const QString conflictType = JsonUtil::q(type.get<std::string>());
    const QString prefix = dataType + QStringLiteral("_id_");
    // For "book" the accepted values are "book_id_ownership" and "book_id_retired". A conflict
    // reported for another data type than the one pushed does not match.
    if (conflictType != prefix + QStringLiteral("ownership") && conflictType != prefix + QStringLiteral("retired")) {
        return std::nullopt;
    }
    const Json dataIds = reply.data.value("dataIds", Json());
    if (!dataIds.is_array() || dataIds.empty()) {
        return std::nullopt;
    }
    const QSet<QString> pushed(pushedIds.begin(), pushedIds.end());
    SyncIdentityConflict conflict{dataType, {}};
    QSet<QString> seen;
    for (const Json& element : dataIds) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        const QString id = JsonUtil::q(element.get<std::string>());
        // Only ids from this very push are accepted, so a reply cannot cause other local rows to
        // be renamed. Repeats are refused here, as repair would reject such a list anyway.
        if (id.isEmpty() || id.size() > 64 || !pushed.contains(id) || seen.contains(id)) {
            return std::nullopt;
        }
        seen.insert(id);
        conflict.ids << id;
    }
    return conflict;
}

// Serves the repair of a single data type other than "book", which needs its child rows renamed
// too and goes through _repairBookAggregates. Chapters and memo assets are also referenced inside
// JSON and have their own functions. A known type without an entry in the list, such as "mindMap",
// has no reference to move and passes through unchanged.
QCoro::Task<void> SyncIdentityRepairUtil::_repairDirectReferences(SqlExecutor& db, QString dataType,
                                                                  IdReplacements replacements, qint64 now) {
    struct Reference {
        const char* dataType;
        const char* table;
        const char* column;
        bool marked;
    };
    static const std::vector<Reference> references = {
        {"group", "book", "groupId", true},
        {"volume", "book_chapter", "volumeId", true},
        {"volume", "book_chapter_conflict", "volumeId", false},
        {"memoGroup", "memo_note", "groupId", true},
        {"memoNote", "memo_asset", "noteId", true},
        {"characterGroup", "book_character", "groupId", true},
        {"character", "book_character_relation", "characterAId", true},
        {"character", "book_character_relation", "characterBId", true},
        {"character", "book_character_mention", "characterId", false}};
    if (!tableOfDataType(dataType)) {
        throw std::runtime_error("不支持的同步实体类型: " + s(dataType));
    }
    if (dataType == QLatin1String("chapter")) {
        co_await _rewriteChapterReferences(db, replacements, now);
        co_return;
    }
    if (dataType == QLatin1String("memoAsset")) {
        co_await _rewriteMemoImageReferences(db, replacements, now);
        co_return;
    }
    for (const Reference& ref : references) {
        if (dataType == QLatin1String(ref.dataType)) {
            co_await _replaceColumnReferences(db, ref.table, ref.column, replacements, now, ref.marked,
                                              ref.marked);
        }
    }
}

// Renames the given books together with the rows that belong to them. Child rows are found through
// bookId, so they must be collected and purged while that column still holds the old book ids;
// keys and references change only after the loop. An exception leaves the surrounding transaction
// to undo the work.
QCoro::Task<IdReplacementsByType> SyncIdentityRepairUtil::_repairBookAggregates(SqlExecutor& db,
                                                                                QStringList bookIds,
                                                                                qint64 now) {
    IdReplacementsByType maps;
    const std::string bookTable = "book";
    const QString bookType = QStringLiteral("book");
    const IdReplacements books = co_await _createReplacements(db, bookTable, bookIds);
    maps[bookType] = books;
    QStringList owners;
    for (const QString& id : bookIds) {
        if (!id.isEmpty()) {
            owners << id;
        }
    }
    for (const auto& entry : bookAggregateTables()) {
        const QString type = QString::fromLatin1(entry.dataType);
        // Set before the checks, so the type appears in the result with an empty map even if its
        // table is missing or has no rows for these books.
        maps[type] = IdReplacements();
        const bool exists = co_await _tableExists(db, entry.table);
        if (!exists || owners.isEmpty()) {
            continue;
        }
        const QStringList columns = co_await columnNames(db, entry.table);
        if (!columns.contains(QStringLiteral("bookId"))) {
            continue;
        }
        const bool hasExpunged = columns.contains(QStringLiteral("expunged"));
        tvlo::db::SqlArgs args;
        // The marks and args hold just the book ids, so the same pair serves both the SELECT and
        // the DELETE below.
        const std::string in = placeholders(owners, args);
        const std::string select = std::string("SELECT id FROM ") + entry.table + " WHERE bookId IN " + in +
                                   (hasExpunged ? " AND expunged=0" : "");
        const SqlRows rows = co_await db.query(select, args);
        QStringList ids;
        for (const Json& row : rows) {
            const QString id = textOf(row.value("id", Json()));
            if (!id.isEmpty()) {
                ids << id;
            }
        }
        const std::string table = entry.table;
        const IdReplacements rowsOfBooks = co_await _createReplacements(db, table, ids);
        maps[type] = rowsOfBooks;
        // Expunged children get no new id, and the reference rewrite skips expunged rows. Left in
        // place, they would keep pointing to a book id that no longer exists.
        if (hasExpunged) {
            const std::string purge = "DELETE FROM " + table + " WHERE bookId IN " + in + " AND expunged=1";
            co_await db.change(purge, args);
        }
    }
    co_await _replacePrimaryKeys(db, bookTable, books, now);
    for (const auto& entry : bookAggregateTables()) {
        const IdReplacements map = maps.value(QString::fromLatin1(entry.dataType));
        const std::string table = entry.table;
        if (!map.isEmpty()) {
            co_await _replacePrimaryKeys(db, table, map, now);
        }
    }
    co_await _rewriteAllReferences(db, maps, now);
    co_await _removeOrphanAuxiliaryRows(db);
    co_return maps;
}

// Gives nullopt, without opening a transaction, for an unknown type, an empty list or repeated
// ids, and also when the transaction does not commit. On success the result tells holders of old
// ids what to replace them with; for a book it includes the ids of its child rows.
QCoro::Task<std::optional<SyncIdentityRepairResult>> SyncIdentityRepairUtil::repair(QStringList ids,
                                                                                      QString dataType) {
    const char* table = tableOfDataType(dataType);
    const QSet<QString> distinct(ids.begin(), ids.end());
    if (!table || ids.isEmpty() || distinct.size() != ids.size()) {
        co_return std::nullopt;
    }
    const qint64 now = TBBase::now();
    // Carries the maps out of the action. std::function may copy the lambda, and through the
    // shared pointer every copy fills the same object. It is read only after the commit, since
    // maps of an undone transaction would name ids that do not exist.
    auto maps = std::make_shared<IdReplacementsByType>();
    const std::string tableName = table;
    // This lambda is itself a coroutine, and its captures live in the function object, not in the
    // coroutine's frame. The named variable keeps them alive until the transaction has been
    // awaited.
    std::function<QCoro::Task<void>(tvlo::db::SqlTransaction&)> action =
        [ids, dataType, tableName, now, maps](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        if (dataType == QLatin1String("book")) {
            *maps = co_await _repairBookAggregates(txn, ids, now);
            co_return;
        }
        const IdReplacements replacements = co_await _createReplacements(txn, tableName, ids);
        (*maps)[dataType] = replacements;
        // Keys come before references, as in the other paths, and both use the same timestamp, so
        // the rows touched by one repair carry the same updatedAt.
        co_await _replacePrimaryKeys(txn, tableName, replacements, now);
        co_await _repairDirectReferences(txn, dataType, replacements, now);
    };
    const bool committed = co_await TBBase::runTransaction(action);
    if (!committed) {
        co_return std::nullopt;
    }
    LogUtil::w(QStringLiteral("已安全重建同步实体标识: dataType=") + dataType + QStringLiteral(", counts=") +
               repairCounts(*maps));
    co_return SyncIdentityRepairResult{*maps};
}
