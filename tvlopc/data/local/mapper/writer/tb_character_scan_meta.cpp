/*
 * Keeps the scan state of each book as one row that is written whole. Reads from a coroutine and
 * reads on an open connection share one query and one conversion. Since a save replaces all
 * columns, changing only the status means reading the row first and writing its other values back.
 */
#include "data/local/mapper/writer/tb_character_scan_meta.h"

#include "data/local/mapper/writer/record_columns.h"
#include "data/local/writer_schema_sql.h"
#include "generated/json/json_convert.h"

using tvlo::db::sqlArgs;

const std::string& TBCharacterScanMeta::createTableSQL() {
    return WriterSchemaSql::characterScanMeta.createTableSQL;
}
const std::string& TBCharacterScanMeta::createIndexSQL() {
    return WriterSchemaSql::characterScanMeta.createIndexSQL;
}

namespace {
const char* const kMetaSelect = "SELECT * FROM character_scan_meta WHERE bookId=?";

std::optional<Json> metaRowOf(const TBBase::SqlRows& rows) {
    std::optional<Json> out;
    if (!rows.empty()) {
        out = rows.front();
    }
    return out;
}
} // namespace

QCoro::Task<std::optional<Json>> TBCharacterScanMeta::findMeta(QString bookId) {
    const auto rows = co_await rawQuery(kMetaSelect, sqlArgs(JsonUtil::s(bookId)));
    co_return metaRowOf(rows);
}

std::optional<Json> TBCharacterScanMeta::metaOn(tvlo::db::SqliteConnection& connection, const QString& bookId) {
    return metaRowOf(connection.query(kMetaSelect, sqlArgs(JsonUtil::s(bookId))));
}

// Fields left at their defaults overwrite the stored ones: a Meta with only bookId set resets both
// generations to 1 and the counts to 0.
QCoro::Task<qint64> TBCharacterScanMeta::saveMeta(Meta meta) {
    // Only an absent time becomes now; an explicit 0 is stored as 0, which markStale uses for a
    // book without a row.
    const qint64 lastScanAt = meta.lastScanAt ? *meta.lastScanAt : now();
    co_return co_await rawInsert(
        "INSERT OR REPLACE INTO character_scan_meta(bookId,activeGeneration,targetGeneration,matcherHash,"
        "scanStatus,totalChapters,scannedChapters,lastScanAt) VALUES(?,?,?,?,?,?,?,?)",
        sqlArgs(JsonUtil::s(meta.bookId), meta.activeGeneration, meta.targetGeneration,
                JsonUtil::s(meta.matcherHash), meta.scanStatus, meta.totalChapters, meta.scannedChapters,
                lastScanAt));
}

QCoro::Task<qint64> TBCharacterScanMeta::markStale(QString bookId) {
    const std::optional<Json> stored = co_await findMeta(bookId);
    // An empty object sends each lookup below to its default, so a book without a row gets
    // generations 1, counts 0 and status 2.
    const Json row = stored ? *stored : Json::object();
    Meta meta;
    meta.bookId = bookId;
    meta.activeGeneration = RecordColumns::intOr(row, "activeGeneration", 1);
    meta.targetGeneration = RecordColumns::intOr(row, "targetGeneration", 1);
    auto hash = row.find("matcherHash");
    meta.matcherHash = hash == row.end() || hash->is_null() ? QString() : JsonConvert::textForm(*hash);
    meta.scanStatus = stale;
    meta.totalChapters = RecordColumns::intOr(row, "totalChapters", 0);
    meta.scannedChapters = RecordColumns::intOr(row, "scannedChapters", 0);
    meta.lastScanAt = RecordColumns::intOr(row, "lastScanAt", 0);
    co_return co_await saveMeta(meta);
}

// Unlike markStale this also forgets the generations, so a later markStale starts again from 1.
QCoro::Task<int> TBCharacterScanMeta::deleteByBook(QString bookId) {
    co_return co_await rawDelete("DELETE FROM character_scan_meta WHERE bookId=?",
                                 sqlArgs(JsonUtil::s(bookId)));
}
