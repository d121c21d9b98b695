#pragma once
// The base of every table mapper: raw statements that run through the current session's
// gate (or directly on the transaction the mapper is bound to), the transaction runner, and
// the row rules of the synchronised tables. Rows are Json objects keyed by column name; a
// record type R takes part through RowCodec<R> (its fromJson/toJson by default).
#include "data/local/writer_db.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <vector>

// How a record becomes a row and back. Specialise for a record whose JSON form differs.
template <typename R> struct RowCodec {
    static Json encode(const R& record) { return record.toJson(); }
    static R decode(const Json& row) { return R::fromJson(row); }
    // Hands the sync columns a row rule changed back to the caller's record.
    static void assign(R& record, const Json& changed) {
        Json json = encode(record);
        for (auto it = changed.begin(); it != changed.end(); ++it) {
            json[it.key()] = it.value();
        }
        record = decode(json);
    }
};

template <> struct RowCodec<Json> {
    static Json encode(const Json& row) { return row; }
    static Json decode(const Json& row) { return row; }
    static void assign(Json& row, const Json& changed) {
        for (auto it = changed.begin(); it != changed.end(); ++it) {
            row[it.key()] = it.value();
        }
    }
};

// A synchronised table as the row rules see it: its name and every column, in order. The
// row-rule coroutines keep a reference to it: pass a table that outlives the call (a static).
struct SyncTable {
    std::string name;
    std::vector<std::string> columns;
    bool hasDeletedAt = true;
};

class TBBase {
public:
    using SqlArgs = tvlo::db::SqlArgs;
    using SqlRows = tvlo::db::SqlRows;

    TBBase() = default;
    explicit TBBase(tvlo::db::SqlExecutor* transaction) : txn(transaction) {}
    virtual ~TBBase() = default;

    // When set, every statement runs on it directly (no gate, no session check).
    tvlo::db::SqlExecutor* txn = nullptr;

    QCoro::Task<SqlRows> rawQuery(std::string sql, SqlArgs args = {}) const;
    QCoro::Task<qint64> rawInsert(std::string sql, SqlArgs args = {}) const;
    QCoro::Task<int> rawUpdate(std::string sql, SqlArgs args = {}) const;
    QCoro::Task<int> rawDelete(std::string sql, SqlArgs args = {}) const;
    // Runs fn with the connection on the database's thread (inside the bound transaction).
    QCoro::Task<void> rawRun(std::function<void(tvlo::db::SqliteConnection&)> fn) const;

    // One gated operation of the current session: BEGIN IMMEDIATE, the action, COMMIT. True
    // when committed; false (logged unless the session changed) on any failure.
    static QCoro::Task<bool>
    runTransaction(std::function<QCoro::Task<void>(tvlo::db::SqlTransaction&)> action);

    // The current time as the rows store it.
    static qint64 now();
    // A value's text form parsed as a decimal integer (integers as themselves).
    static std::optional<qint64> parseInt(const Json& value);
    // The first value of the first row as an integer, 0 when there is no row; throws when
    // the value does not parse.
    static qint64 firstInt(const SqlRows& rows);

protected:
    // SELECT COUNT(id) with an optional dirty filter.
    QCoro::Task<qint64> getTotalRow(std::string table, std::optional<bool> isDirty = std::nullopt) const;
    QCoro::Task<std::optional<Json>> findRow(std::string table, Json id) const;

    // Create: from the server dirty = 0, times as received; otherwise dirty = 1 and, unless
    // the row moves in from the signed-out file, createdAt = updatedAt = now. The record sees
    // the new values. Every column is written.
    template <typename R>
    QCoro::Task<qint64> insertRecord(const SyncTable& table, R& record, bool isMergeData = false,
                                     bool isSyncData = false) const;
    // True when the stored row, read back as a record, encodes to the same JSON.
    template <typename R> QCoro::Task<bool> checkIgnoreUpdate(const SyncTable& table, const R& record) const;
    // Nothing is written (0) when checkIgnoreUpdate holds; else every column but id and
    // createdAt, with dirty = 0 for server data or dirty = 1 and updatedAt = now.
    template <typename R>
    QCoro::Task<int> updateRecord(const SyncTable& table, R& record, bool isSyncData = false) const;
    QCoro::Task<int> softDeleteRow(const SyncTable& table, Json id) const;
    QCoro::Task<int> restoreRow(const SyncTable& table, Json id) const;
    // A never-synced row is deleted; otherwise it is marked expunged and dirty so the next
    // push tells the server.
    QCoro::Task<int> hardDeleteRow(const SyncTable& table, Json id, bool neverSynced) const;
    QCoro::Task<int> deleteRowFromDB(std::string table, Json id) const;
    QCoro::Task<void> deleteBatchFromDB(std::string table, std::vector<Json> ids) const;
    // A pulled row: expunged deletes; missing creates; a local dirty row with a usn not
    // older than the pulled one wins; otherwise the pulled row overwrites.
    template <typename R> QCoro::Task<void> applySyncRecord(const SyncTable& table, R pulled) const;
    // A pushed row came back with usn: dirty clears only when the row still equals the
    // pushed copy (leaving out the ignored columns); an unchanged expunged row is removed.
    template <typename R>
    QCoro::Task<void> acknowledgeSync(const SyncTable& table, R pushed, qint64 usn,
                                      std::vector<std::string> ignoredColumns = {}) const;

private:
    template <typename T>
    QCoro::Task<T> _withDatabase(const char* label,
                                 std::function<QCoro::Task<T>(tvlo::db::SqlExecutor&)> statement) const;
};

template <typename R>
QCoro::Task<qint64> TBBase::insertRecord(const SyncTable& table, R& record, bool isMergeData,
                                         bool isSyncData) const {
    Json changed = Json::object();
    if (isSyncData) {
        changed["dirty"] = 0;
    } else {
        changed["dirty"] = 1;
        if (!isMergeData) {
            const qint64 t = now();
            changed["createdAt"] = t;
            changed["updatedAt"] = t;
        }
    }
    RowCodec<R>::assign(record, changed);
    const Json row = RowCodec<R>::encode(record);
    std::string names;
    std::string marks;
    SqlArgs args;
    for (const auto& column : table.columns) {
        names += (names.empty() ? "" : ",") + column;
        marks += marks.empty() ? "?" : ",?";
        args.push_back(row.contains(column) ? row[column] : Json(nullptr));
    }
    co_return co_await rawInsert("INSERT INTO " + table.name + "(" + names + ") VALUES(" + marks + ")", args);
}

template <typename R>
QCoro::Task<bool> TBBase::checkIgnoreUpdate(const SyncTable& table, const R& record) const {
    const Json incoming = RowCodec<R>::encode(record);
    const auto stored = co_await findRow(table.name, incoming.value("id", Json()));
    if (!stored) {
        co_return false;
    }
    Json current = RowCodec<R>::encode(RowCodec<R>::decode(*stored));
    if (incoming.contains("userId")) {
        current["userId"] = incoming["userId"]; // not a column of most tables
    }
    co_return JsonUtil::dump(current) == JsonUtil::dump(incoming);
}

template <typename R>
QCoro::Task<int> TBBase::updateRecord(const SyncTable& table, R& record, bool isSyncData) const {
    const bool unchanged = co_await checkIgnoreUpdate(table, record);
    if (unchanged) {
        co_return 0;
    }
    Json changed = Json::object();
    if (isSyncData) {
        changed["dirty"] = 0;
    } else {
        changed["dirty"] = 1;
        changed["updatedAt"] = now();
    }
    RowCodec<R>::assign(record, changed);
    const Json row = RowCodec<R>::encode(record);
    std::string sets;
    SqlArgs args;
    for (const auto& column : table.columns) {
        if (column == "id" || column == "createdAt") {
            continue;
        }
        sets += (sets.empty() ? "" : ",") + column + "=?";
        args.push_back(row.contains(column) ? row[column] : Json(nullptr));
    }
    args.push_back(row.value("id", Json()));
    co_return co_await rawUpdate("UPDATE " + table.name + " SET " + sets + " WHERE id=?", args);
}

template <typename R> QCoro::Task<void> TBBase::applySyncRecord(const SyncTable& table, R pulled) const {
    const Json incoming = RowCodec<R>::encode(pulled);
    const Json id = incoming.value("id", Json());
    if (parseInt(incoming.value("expunged", Json())).value_or(0) == 1) {
        co_await deleteRowFromDB(table.name, id);
        co_return;
    }
    const auto local = co_await findRow(table.name, id);
    if (!local) {
        co_await insertRecord(table, pulled, false, true);
        co_return;
    }
    const bool localDirty = parseInt(local->value("dirty", Json())).value_or(0) == 1;
    const qint64 localUsn = parseInt(local->value("usn", Json())).value_or(0);
    const qint64 pulledUsn = parseInt(incoming.value("usn", Json())).value_or(0);
    if (localDirty && localUsn >= pulledUsn) {
        co_return; // the local change wins and goes out with the next push
    }
    co_await updateRecord(table, pulled, true);
}

template <typename R>
QCoro::Task<void> TBBase::acknowledgeSync(const SyncTable& table, R pushed, qint64 usn,
                                          std::vector<std::string> ignoredColumns) const {
    const Json sent = RowCodec<R>::encode(pushed);
    const Json id = sent.value("id", Json());
    const auto stored = co_await findRow(table.name, id);
    if (!stored) {
        co_return;
    }
    const Json current = RowCodec<R>::encode(RowCodec<R>::decode(*stored));
    bool unchanged = true;
    for (auto it = stored->begin(); it != stored->end(); ++it) {
        if (std::find(ignoredColumns.begin(), ignoredColumns.end(), it.key()) != ignoredColumns.end()) {
            continue;
        }
        const Json a = current.contains(it.key()) ? current[it.key()] : Json(nullptr);
        const Json b = sent.contains(it.key()) ? sent[it.key()] : Json(nullptr);
        if (a != b) {
            unchanged = false;
            break;
        }
    }
    if (unchanged && parseInt(sent.value("expunged", Json())).value_or(0) == 1) {
        co_await deleteRowFromDB(table.name, id);
        co_return;
    }
    const Json dirty = unchanged ? Json(0) : stored->value("dirty", Json());
    co_await rawUpdate("UPDATE " + table.name + " SET usn=MAX(CAST(COALESCE(usn,0) AS INTEGER),?), dirty=? WHERE id=?",
                       tvlo::db::sqlArgs(usn, dirty, id));
}
