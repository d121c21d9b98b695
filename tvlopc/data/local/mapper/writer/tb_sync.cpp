/*
 * Keeps the sync position in book_sync, creating its row on demand. Reading and updating both go
 * through tryCreateSyncUsn first, so the UPDATE, which inserts nothing itself, has a row to change
 * even on an empty table.
 */
#include "data/local/mapper/writer/tb_sync.h"

#include "data/local/writer_schema_sql.h"

const std::string& TBSync::createTableSQL() {
    return WriterSchemaSql::bookSync.createTableSQL;
}
const std::string& TBSync::createIndexSQL() {
    return WriterSchemaSql::bookSync.createIndexSQL;
}

QCoro::Task<qint64> TBSync::getTotalRow() {
    co_return firstInt(co_await rawQuery("SELECT COUNT(id) FROM book_sync"));
}

QCoro::Task<void> TBSync::tryCreateSyncUsn() {
    const qint64 total = co_await getTotalRow();
    if (total == 0) {
        co_await rawInsert("INSERT INTO book_sync(lastSyncUsn) VALUES(?)", tvlo::db::sqlArgs(0));
    }
}

QCoro::Task<qint64> TBSync::findLastSyncUsn() {
    co_await tryCreateSyncUsn();
    const auto rows = co_await rawQuery("SELECT * FROM book_sync");
    if (rows.empty()) {
        co_return 0;
    }
    const auto usn = parseInt(rows.front().value("lastSyncUsn", Json()));
    // An unparsable value throws instead of counting as 0, because 0 is what a freshly created row
    // holds and would pass for a position never advanced.
    if (!usn) {
        throw std::invalid_argument("FormatException: lastSyncUsn 无法解析为整数");
    }
    co_return *usn;
}

QCoro::Task<int> TBSync::updateSyncUsn(qint64 usn) {
    co_await tryCreateSyncUsn();
    co_return co_await rawUpdate("UPDATE book_sync SET lastSyncUsn=?, updatedAt=?",
                                 tvlo::db::sqlArgs(usn, now()));
}
