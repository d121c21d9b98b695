#pragma once
// A thin RAII layer over the SQLite C API: one connection, prepared statements with typed
// binding, and a transaction guard. Values are always bound; SQL text never carries data.
// Synchronous and not thread-safe: each connection is used by one thread at a time (the
// database's own worker, see SqliteDatabase).
#include "extension/json_util.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_blob;
struct sqlite3_stmt;

namespace tvlo::db {

// One bound value per "?" in order. Json null, booleans (as 0/1), integers, doubles and
// strings bind as themselves; objects and arrays bind as their JSON text.
using SqlArgs = std::vector<Json>;
// One result row: column name (or alias) to value, in column order.
using SqlRow = Json;
using SqlRows = std::vector<Json>;

// Builds the argument list. Inside a coroutine use this instead of a braced list: g++ 12
// cannot compile an initializer list inside a co_await expression.
template <typename... A> SqlArgs sqlArgs(A&&... values) {
    SqlArgs args;
    args.reserve(sizeof...(values));
    (args.emplace_back(std::forward<A>(values)), ...);
    return args;
}

class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& message);
    int code() const { return _code; }

private:
    int _code;
};

class SqliteConnection;

class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, const std::string& sql);
    // Takes an idle prepared statement of the same SQL from the connection when it has one, and
    // hands it back (reset, bindings cleared) when done.
    SqliteStatement(SqliteConnection& connection, const std::string& sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    void bind(int index, const Json& value); // index from 1
    void bindAll(const SqlArgs& args);
    // Binds without a copy: the bytes must stay alive until the statement is done.
    void bindText(int index, const QByteArray& bytes);
    // A temporary would be freed before the statement reads it.
    void bindText(int index, QByteArray&& bytes) = delete;
    void bindInt(int index, qint64 value);
    // One step: true while a row is available, false when done.
    bool step();
    void reset();
    int columnCount() const;
    Json column(int index) const;
    SqlRow row() const;
    // The stored bytes of a text column, valid until the next step or reset; empty for NULL.
    std::string_view textAt(int index) const;
    // The column as an integer (converted as SQLite converts); nullopt for NULL.
    std::optional<qint64> intAt(int index) const;

private:
    void prepare();

    sqlite3* _db;
    sqlite3_stmt* _stmt = nullptr;
    std::string _sql;
    SqliteConnection* _owner = nullptr;
};

// Reads one stored TEXT or BLOB value in place (incremental I/O): its size is known without
// loading it, and a comparison reads it a slice at a time instead of copying it whole.
class SqliteBlob {
public:
    // Throws SqliteError when the row is missing or the value is neither text nor a blob.
    SqliteBlob(SqliteConnection& connection, const std::string& table, const std::string& column, qint64 rowid);
    ~SqliteBlob();
    SqliteBlob(const SqliteBlob&) = delete;
    SqliteBlob& operator=(const SqliteBlob&) = delete;

    qint64 size() const;
    // True when the stored bytes are exactly these.
    bool equals(std::string_view bytes) const;

private:
    sqlite3* _db;
    sqlite3_blob* _blob = nullptr;
};

class SqliteConnection {
public:
    // Opens (creating when missing) the file; throws SqliteError on failure.
    explicit SqliteConnection(const QString& path);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    const QString& path() const { return _path; }
    bool isOpen() const { return _db != nullptr; }
    void close();

    // Runs one or more statements without arguments (";"-separated batch).
    void exec(const std::string& sql);
    SqlRows query(const std::string& sql, const SqlArgs& args = {});
    // Runs one statement; returns the row id of the last insertion on this connection.
    qint64 insert(const std::string& sql, const SqlArgs& args = {});
    // Runs one statement; returns the number of rows it changed.
    int change(const std::string& sql, const SqlArgs& args = {});

    int userVersion();
    void setUserVersion(int version);
    bool inTransaction() const;
    // The rows changed by the last UPDATE or DELETE.
    int changes() const;
    // The row id of the last insertion on this connection.
    qint64 lastInsertRowId() const;
    // Frees the cached pages no statement uses now; the bytes the page cache holds.
    void releaseCacheMemory();
    int cacheUsedBytes() const;

    // The write-ahead journal is folded into the file once it holds this much after a commit,
    // and the next commit cuts it back to this size (journal_size_limit); after a write that
    // failed (a full disk) it is cut to nothing. It never fills a nearly full volume on its own.
    static constexpr qint64 largeJournalBytes = 2 * 1024 * 1024;
    // Installs the commit hook and sets the journal's size limit (WAL files only).
    void boundJournal();
    // A full checkpoint that truncates the journal; best effort, false when it could not
    // finish (a reader, a full disk). Outside a transaction only.
    bool truncateJournal();
    // A write failed with a full disk or an I/O error since the last truncation.
    void noteWriteFailure(int code);
    bool wantsJournalTrim() const { return _journalTrimWanted; }

private:
    friend class SqliteBlob;
    friend class SqliteStatement;
    void runToEnd(const std::string& sql, const SqlArgs& args);
    sqlite3* handle() const;
    // Prepared statements not in use, the most recently used last: a save runs the same few
    // statements each time, and preparing one costs more than running it.
    sqlite3_stmt* takeIdleStatement(const std::string& sql);
    void keepIdleStatement(std::string sql, sqlite3_stmt* stmt);

    static int journalCommitted(void* self, sqlite3* db, const char* name, int frames);

    QString _path;
    sqlite3* _db = nullptr;
    std::vector<std::pair<std::string, sqlite3_stmt*>> _idle;
    qint64 _pageSize = 0;
    bool _journalTrimWanted = false;
};

// BEGIN on construction; rolls back on destruction unless committed.
class SqliteTransactionGuard {
public:
    SqliteTransactionGuard(SqliteConnection& connection, const char* beginSql = "BEGIN IMMEDIATE");
    ~SqliteTransactionGuard();
    SqliteTransactionGuard(const SqliteTransactionGuard&) = delete;
    SqliteTransactionGuard& operator=(const SqliteTransactionGuard&) = delete;
    void commit();

private:
    SqliteConnection& _connection;
    bool _done = false;
};

} // namespace tvlo::db
