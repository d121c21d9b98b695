/*
 * Runs SQL on one SQLite connection and turns the library's failure codes into SqliteError.
 * query(), insert() and change() build a SqliteStatement, which takes an idle prepared statement
 * with the same text or prepares a new one, binds the arguments, steps to the end and gives the
 * statement back when destroyed. A null database handle means closed, and both the statements and
 * the connection go by it. Beside this, a commit hook keeps the write-ahead journal small, and a
 * flag set by a failed write stays up until truncateJournal() next attempts a checkpoint.
 */
#include "data/local/sqlite/sqlite_connection.h"

#include <QFile>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace tvlo::db {

SqliteError::SqliteError(int code, const std::string& message) : std::runtime_error(message), _code(code) {}

namespace {
// With a handle the text is that of its latest failure, so this must run before another call on
// the same connection replaces it.
[[noreturn]] void raise(sqlite3* db, int code, const std::string& context) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    if (!context.empty()) {
        message += " (" + context + ")";
    }
    throw SqliteError(code, message);
}
} // namespace

SqliteStatement::SqliteStatement(sqlite3* db, const std::string& sql) : _db(db), _sql(sql) {
    prepare();
}

// handle() throws on a closed connection, so the idle list is searched on an open one only.
SqliteStatement::SqliteStatement(SqliteConnection& connection, const std::string& sql)
    : _db(connection.handle()), _sql(sql), _owner(&connection) {
    _stmt = connection.takeIdleStatement(sql);
    if (!_stmt) {
        prepare();
    }
}

void SqliteStatement::prepare() {
    // Compiles just the first statement of the text and ignores the rest, which is why exec()
    // sends text with a ";" another way.
    const int rc = sqlite3_prepare_v2(_db, _sql.c_str(), static_cast<int>(_sql.size()), &_stmt, nullptr);
    if (rc != SQLITE_OK) {
        raise(_db, rc, _sql);
    }
    // SQLite reports success but gives no statement for text that is blank or only a comment.
    if (!_stmt) {
        throw SqliteError(SQLITE_MISUSE, "empty statement: " + _sql);
    }
}

void SqliteStatement::bindText(int index, const QByteArray& bytes) {
    // Static: the caller keeps the bytes until the statement is done, so none are copied.
    const int rc =
        sqlite3_bind_text(_stmt, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    if (rc != SQLITE_OK) {
        raise(_db, rc, _sql);
    }
}

void SqliteStatement::bindInt(int index, qint64 value) {
    const int rc = sqlite3_bind_int64(_stmt, index, value);
    if (rc != SQLITE_OK) {
        raise(_db, rc, _sql);
    }
}

// The text is fetched before its length: the first call may convert the value, and the second then
// counts the converted bytes.
std::string_view SqliteStatement::textAt(int index) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, index));
    return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(_stmt, index)))
             : std::string_view();
}

std::optional<qint64> SqliteStatement::intAt(int index) const {
    // Checked first because SQLite reads NULL as 0, which could not be told from a stored 0.
    if (sqlite3_column_type(_stmt, index) == SQLITE_NULL) {
        return std::nullopt;
    }
    return sqlite3_column_int64(_stmt, index);
}

SqliteStatement::~SqliteStatement() {
    // close() nulls the owner's handle, so a statement that outlives it no longer matches and is
    // finalized here instead of joining the idle list. The connection object itself must still
    // exist, as it is read for this test.
    if (_owner && _owner->_db == _db) {
        _owner->keepIdleStatement(std::move(_sql), _stmt);
    } else {
        sqlite3_finalize(_stmt); // its connection closed meanwhile
    }
}

void SqliteStatement::bind(int index, const Json& value) {
    int rc = SQLITE_OK;
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        rc = sqlite3_bind_null(_stmt, index);
        break;
    case Json::value_t::boolean:
        rc = sqlite3_bind_int64(_stmt, index, value.get<bool>() ? 1 : 0);
        break;
    case Json::value_t::number_integer:
        rc = sqlite3_bind_int64(_stmt, index, value.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        rc = sqlite3_bind_int64(_stmt, index, static_cast<sqlite3_int64>(value.get<std::uint64_t>()));
        break;
    case Json::value_t::number_float:
        rc = sqlite3_bind_double(_stmt, index, value.get<double>());
        break;
    case Json::value_t::string: {
        const auto& s = value.get_ref<const std::string&>();
        rc = sqlite3_bind_text(_stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        break;
    }
    case Json::value_t::binary: {
        const auto& b = value.get_binary();
        rc = sqlite3_bind_blob(_stmt, index, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
        break;
    }
    case Json::value_t::object:
    case Json::value_t::array: {
        // The dumped text dies at the end of this case, so SQLite has to take its own copy
        // (SQLITE_TRANSIENT).
        const std::string s = JsonUtil::dump(value);
        rc = sqlite3_bind_text(_stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        break;
    }
    }
    if (rc != SQLITE_OK) {
        raise(_db, rc, _sql);
    }
}

void SqliteStatement::bindAll(const SqlArgs& args) {
    const int expected = sqlite3_bind_parameter_count(_stmt);
    // SQLite would treat an unbound parameter as NULL without complaint. "a = ? AND b = ?" with
    // one argument therefore throws here instead of matching nothing.
    if (expected != static_cast<int>(args.size())) {
        throw SqliteError(SQLITE_RANGE, "statement expects " + std::to_string(expected) + " arguments, got " +
                                            std::to_string(args.size()) + " (" + _sql + ")");
    }
    for (size_t i = 0; i < args.size(); ++i) {
        bind(static_cast<int>(i) + 1, args[i]);
    }
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    raise(_db, rc, _sql);
}

void SqliteStatement::reset() {
    // The result is ignored because it only repeats a failure that step() has already thrown. A
    // reset alone keeps the old bindings, hence the second call.
    sqlite3_reset(_stmt);
    sqlite3_clear_bindings(_stmt);
}

int SqliteStatement::columnCount() const {
    return sqlite3_column_count(_stmt);
}

Json SqliteStatement::column(int index) const {
    switch (sqlite3_column_type(_stmt, index)) {
    case SQLITE_INTEGER:
        return Json(static_cast<std::int64_t>(sqlite3_column_int64(_stmt, index)));
    case SQLITE_FLOAT:
        return Json(sqlite3_column_double(_stmt, index));
    case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, index));
        return Json(std::string(p, static_cast<size_t>(sqlite3_column_bytes(_stmt, index))));
    }
    case SQLITE_BLOB: {
        // An empty blob gives a null pointer and a length of 0, so the range is empty and the
        // result is an empty binary value, not Json null.
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(_stmt, index));
        const int n = sqlite3_column_bytes(_stmt, index);
        return Json::binary(std::vector<std::uint8_t>(p, p + n));
    }
    default:
        return Json(nullptr);
    }
}

SqlRow SqliteStatement::row() const {
    SqlRow r = Json::object();
    const int n = columnCount();
    for (int i = 0; i < n; ++i) {
        // Columns that share a name share one entry, and the last one wins: "SELECT 1 AS n, 2 AS
        // n" gives n = 2. Aliases keep both.
        r[sqlite3_column_name(_stmt, i)] = column(i);
    }
    return r;
}

SqliteBlob::SqliteBlob(SqliteConnection& connection, const std::string& table, const std::string& column,
                       qint64 rowid)
    : _db(connection.handle()) {
    const int rc = sqlite3_blob_open(_db, "main", table.c_str(), column.c_str(), rowid, 0, &_blob);
    if (rc != SQLITE_OK) {
        // The destructor does not run after a throwing constructor, so the handle is released
        // here; closing a null one does nothing.
        sqlite3_blob_close(_blob);
        _blob = nullptr;
        raise(_db, rc, table + "." + column);
    }
}

SqliteBlob::~SqliteBlob() {
    sqlite3_blob_close(_blob);
}

qint64 SqliteBlob::size() const {
    return sqlite3_blob_bytes(_blob);
}

bool SqliteBlob::equals(std::string_view bytes) const {
    // Different lengths settle the answer without reading any content, and equal ones keep each
    // read below inside the blob. For 150000 bytes the slices are 65536, 65536 and 18928; for none
    // the loop is skipped and the result is true.
    if (size() != qint64(bytes.size())) {
        return false;
    }
    constexpr int slice = 64 * 1024;
    std::unique_ptr<char[]> buffer(new char[slice]);
    const int total = int(bytes.size());
    for (int at = 0; at < total; at += slice) {
        const int take = std::min(slice, total - at);
        const int rc = sqlite3_blob_read(_blob, buffer.get(), take, at);
        if (rc != SQLITE_OK) {
            raise(_db, rc, "blob read");
        }
        if (std::memcmp(buffer.get(), bytes.data() + at, size_t(take)) != 0) {
            return false;
        }
    }
    return true;
}

namespace {
// A statement that fires a trigger keeps the pages it changes in a statement journal, so that it
// can be undone alone. Past 64 KiB SQLite moves that journal to a file of its own in the system's
// temporary folder: every save of a long chapter (its row update fires the book totals'
// trigger) created, wrote and closed one there, with the chapter's text in it. In memory, the
// journal goes with the transaction. SQLite takes the setting only before its first use: it is
// made as the library loads.
[[maybe_unused]] const bool statementJournalsInMemory = sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, -1) == SQLITE_OK;
} // namespace

SqliteConnection::SqliteConnection(const QString& path) : _path(path) {
    const QByteArray native = QFile::encodeName(path);
    const int rc = sqlite3_open_v2(native.constData(), &_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite can hand out a handle even when opening fails. Its message is copied first, then the
    // handle is closed, since no destructor will do it.
    if (rc != SQLITE_OK) {
        std::string message = _db ? sqlite3_errmsg(_db) : sqlite3_errstr(rc);
        sqlite3_close_v2(_db);
        _db = nullptr;
        throw SqliteError(rc, message + " (" + native.toStdString() + ")");
    }
    sqlite3_extended_result_codes(_db, 1);
}

SqliteConnection::~SqliteConnection() {
    close();
}

void SqliteConnection::close() {
    // Idle statements go first, as they would keep the database open. One still in use delays the
    // real closing until it is finalized. A second call finds nothing to do.
    for (const auto& [sql, stmt] : _idle) {
        sqlite3_finalize(stmt);
    }
    _idle.clear();
    if (_db) {
        sqlite3_close_v2(_db);
        _db = nullptr;
    }
}

sqlite3_stmt* SqliteConnection::takeIdleStatement(const std::string& sql) {
    for (auto it = _idle.rbegin(); it != _idle.rend(); ++it) {
        if (it->first == sql) {
            sqlite3_stmt* stmt = it->second;
            // A reverse iterator's base lies one past its element, hence the step. Removing the
            // entry keeps two users off one statement: a nested run of the same SQL prepares its
            // own.
            _idle.erase(std::next(it).base());
            return stmt;
        }
    }
    return nullptr;
}

void SqliteConnection::keepIdleStatement(std::string sql, sqlite3_stmt* stmt) {
    // Reset, it holds no read transaction; cleared, it points at no caller's bytes.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    constexpr size_t kept = 32;
    // The front is the least recently used, so it makes room and the list never exceeds 32.
    if (_idle.size() >= kept) {
        sqlite3_finalize(_idle.front().second);
        _idle.erase(_idle.begin());
    }
    _idle.emplace_back(std::move(sql), stmt);
}

void SqliteConnection::releaseCacheMemory() {
    if (_db) {
        sqlite3_db_release_memory(_db);
    }
}

void SqliteConnection::boundJournal() {
    exec("PRAGMA journal_size_limit=" + std::to_string(largeJournalBytes));
    // The hook keeps a pointer to this object, which stays valid because a connection can be
    // neither copied nor moved.
    sqlite3_wal_hook(handle(), &SqliteConnection::journalCommitted, this);
}

// Replaces SQLite's own hook, whose passive checkpoint every 1000 pages is kept.
int SqliteConnection::journalCommitted(void* self, sqlite3* db, const char* name, int frames) {
    auto* connection = static_cast<SqliteConnection*>(self);
    constexpr int autoCheckpointFrames = 1000;
    // Read on the first commit and kept for later ones.
    if (connection->_pageSize <= 0) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            connection->_pageSize = sqlite3_column_int64(stmt, 0);
        }
        sqlite3_finalize(stmt);
    }
    // With 16384-byte pages 128 frames reach the 2 MiB limit; with 1024-byte pages the 1000-frame
    // limit comes first. 512, the smallest page SQLite allows, stands in when the size could not
    // be read.
    const qint64 bytes = qint64(frames) * std::max<qint64>(connection->_pageSize, 512);
    // Passive: it never waits for a reader. Once it has copied every page, the next commit
    // starts the journal over and cuts the file to journal_size_limit.
    if (bytes >= largeJournalBytes || frames >= autoCheckpointFrames) {
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    // The commit has already happened, so a failed checkpoint is not reported: another code here
    // would make the committing statement look failed.
    return SQLITE_OK;
}

bool SqliteConnection::truncateJournal() {
    // Leaving early keeps the trim flag, so the request survives until the transaction is over.
    if (!_db || inTransaction()) {
        return false;
    }
    // Once per failure: while the disk stays full the checkpoint itself may fail.
    _journalTrimWanted = false;
    return sqlite3_wal_checkpoint_v2(_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK;
}

void SqliteConnection::noteWriteFailure(int code) {
    // Extended codes hold the primary one in the low byte: 778 (a failed write) & 0xff is 10,
    // SQLITE_IOERR.
    const int primary = code & 0xff;
    if (primary == SQLITE_FULL || primary == SQLITE_IOERR) {
        _journalTrimWanted = true;
    }
}

int SqliteConnection::cacheUsedBytes() const {
    int current = 0;
    int highest = 0;
    if (_db) {
        sqlite3_db_status(_db, SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0);
    }
    return current;
}

sqlite3* SqliteConnection::handle() const {
    if (!_db) {
        throw SqliteError(SQLITE_MISUSE, "database is closed");
    }
    return _db;
}

void SqliteConnection::exec(const std::string& sql) {
    // A ";" anywhere, even a trailing one or one inside a literal, takes the batch path, where
    // nothing is kept for reuse.
    if (sql.find(';') == std::string::npos) {
        // One statement (BEGIN, COMMIT, a pragma): prepared once and kept like any other.
        SqliteStatement stmt(*this, sql);
        while (stmt.step()) {
        }
        return;
    }
    char* error = nullptr;
    const int rc = sqlite3_exec(handle(), sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw SqliteError(rc, message);
    }
}

SqlRows SqliteConnection::query(const std::string& sql, const SqlArgs& args) {
    SqliteStatement stmt(*this, sql);
    stmt.bindAll(args);
    SqlRows rows;
    while (stmt.step()) {
        rows.push_back(stmt.row());
    }
    return rows;
}

void SqliteConnection::runToEnd(const std::string& sql, const SqlArgs& args) {
    SqliteStatement stmt(*this, sql);
    stmt.bindAll(args);
    while (stmt.step()) {
    }
}

qint64 SqliteConnection::insert(const std::string& sql, const SqlArgs& args) {
    runToEnd(sql, args);
    // If the statement inserted nothing, as when INSERT OR IGNORE skips its row, this is still the
    // id of an earlier insertion.
    return lastInsertRowId();
}

qint64 SqliteConnection::lastInsertRowId() const { return sqlite3_last_insert_rowid(_db); }

int SqliteConnection::change(const std::string& sql, const SqlArgs& args) {
    runToEnd(sql, args);
    // Rows changed by triggers are not counted, and a statement other than INSERT, UPDATE or
    // DELETE leaves the previous count in place.
    return sqlite3_changes(_db);
}

int SqliteConnection::userVersion() {
    const auto rows = query("PRAGMA user_version");
    return rows.empty() ? 0 : static_cast<int>(rows.front().begin()->get<std::int64_t>());
}

void SqliteConnection::setUserVersion(int version) {
    // A pragma takes no bound parameters; the value is an int we format ourselves.
    exec("PRAGMA user_version = " + std::to_string(version));
}

int SqliteConnection::changes() const {
    return sqlite3_changes(handle());
}

bool SqliteConnection::inTransaction() const {
    // Asks SQLite instead of keeping a flag, because some errors make it roll back on its own.
    return _db && sqlite3_get_autocommit(_db) == 0;
}

SqliteTransactionGuard::SqliteTransactionGuard(SqliteConnection& connection, const char* beginSql)
    : _connection(connection) {
    _connection.exec(beginSql);
}

SqliteTransactionGuard::~SqliteTransactionGuard() {
    // After such a rollback another one would fail, hence the second test. Errors are swallowed
    // because a throw from a destructor would end the program.
    if (!_done && _connection.inTransaction()) {
        try {
            _connection.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void SqliteTransactionGuard::commit() {
    // If COMMIT throws, _done stays false and the destructor rolls back whatever is still open.
    _connection.exec("COMMIT");
    _done = true;
}

} // namespace tvlo::db
