#pragma once
// An open database file as the application sees it: one connection, used only by the file's
// own worker thread, reached through coroutines that resume on the caller's thread. A
// transaction holds the connection from BEGIN to COMMIT; other statements queue behind it.
#include "data/local/sqlite/async_primitives.h"
#include "data/local/sqlite/sqlite_connection.h"
#include "utils/future_result.h"

#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <type_traits>

namespace tvlo::db {

// Where a mapper's statements run: an open database (each statement queues for the
// connection on its own) or an open transaction (statements run inside it directly).
class SqlExecutor {
public:
    virtual ~SqlExecutor() = default;
    virtual QCoro::Task<SqlRows> query(std::string sql, SqlArgs args) = 0;
    // The row id of the last insertion on the connection.
    virtual QCoro::Task<qint64> insert(std::string sql, SqlArgs args) = 0;
    // The number of rows changed (UPDATE, DELETE).
    virtual QCoro::Task<int> change(std::string sql, SqlArgs args) = 0;
    // A batch of statements without arguments.
    virtual QCoro::Task<void> executeBatch(std::string sql) = 0;
    // Runs fn with the connection on the database's thread, as one statement would run: for
    // work whose values should not cross threads as JSON rows (a whole chapter's text).
    virtual QCoro::Task<void> run(std::function<void(SqliteConnection&)> fn) = 0;
};

struct SqliteOpenOptions {
    // The schema version the caller expects; 0 skips every schema step.
    int version = 0;
    // Run inside one exclusive transaction on the worker thread.
    std::function<void(SqliteConnection&, int version)> onCreate;
    std::function<void(SqliteConnection&, int oldVersion, int newVersion)> onUpgrade;
    // synchronous=FULL: every commit reaches the disk before it reports success (a power
    // loss keeps it); otherwise NORMAL, which syncs at checkpoints only.
    bool fullSync = false;
};

class SqlTransaction;

class SqliteDatabase : public SqlExecutor, public std::enable_shared_from_this<SqliteDatabase> {
public:
    // Opens the file (journal in WAL mode, synchronous as the options say) and brings its schema to the
    // version: a new file (user_version 0) gets onCreate, an older one onUpgrade, both in one
    // exclusive transaction that sets user_version; any failure rolls back and fails the
    // open. A file written by a newer build (user_version above the version) is opened with
    // no schema step and keeps its version. A path that is already open (or opening) gives
    // the same handle.
    static QCoro::Task<std::shared_ptr<SqliteDatabase>> open(QString path, SqliteOpenOptions options);

    ~SqliteDatabase() override;

    // Blocks until no database thread runs work. An open or a statement nobody awaits any more
    // keeps its thread busy; the process must not end under it (the statement texts it uses
    // are destroyed with the program's statics).
    static void waitForRunningWork();
    // Waits for every database thread, then closes every handle still open or opening, on its
    // own thread. For the end of the program, once no event loop runs: coroutines that still
    // hold a handle never resume, and a later statement fails as on a closed database.
    static void closeAllNow();
    // Every open database drops the pages its cache keeps but does not use now, on its own
    // thread once the running statement or transaction is done, then the heap is trimmed.
    // Runs before each memory trim (after start-up, a save, a backup).
    static void releaseCaches();

    const QString& path() const { return _path; }
    bool isOpen() const { return _open; }
    // Waits for the running transaction or statement, then closes the connection. Later
    // statements fail; a later open of the path makes a new handle.
    QCoro::Task<void> close();

    QCoro::Task<SqlRows> query(std::string sql, SqlArgs args = {}) override;
    QCoro::Task<qint64> insert(std::string sql, SqlArgs args = {}) override;
    QCoro::Task<int> change(std::string sql, SqlArgs args = {}) override;
    QCoro::Task<void> executeBatch(std::string sql) override;
    QCoro::Task<void> run(std::function<void(SqliteConnection&)> fn) override;

    // Runs fn(SqliteConnection&) on the worker thread while holding the connection.
    template <typename F>
    auto withConnection(F fn) -> QCoro::Task<std::invoke_result_t<const F&, SqliteConnection&>>;

    // BEGIN IMMEDIATE, the action with the transaction, COMMIT; ROLLBACK and rethrow when
    // the action or the commit fails. The connection is held throughout. BEGIN runs with the
    // action's first statement, in the same turn of the database's thread (a failed BEGIN fails
    // that statement and the transaction); an action that runs no statement costs nothing.
    QCoro::Task<void> transaction(std::function<QCoro::Task<void>(SqlTransaction&)> action);

private:
    friend class SqlTransaction;
    explicit SqliteDatabase(QString path);
    void openOnThread(const SqliteOpenOptions& options);
    SqliteConnection& connection();

    // Runs fn on the worker thread without taking the lock (the caller holds it).
    template <typename F>
    auto onThread(F fn) -> QCoro::Task<std::invoke_result_t<const F&, SqliteConnection&>>;

    QString _path;
    QThreadPool _pool;
    std::unique_ptr<SqliteConnection> _connection; // touched only on the worker thread
    AsyncLock _lock;
    AsyncCompletion<void> _opened;
    bool _open = false;
    bool _closed = false;
};

// Valid only inside the action of SqliteDatabase::transaction.
class SqlTransaction : public SqlExecutor {
public:
    explicit SqlTransaction(SqliteDatabase& database) : _database(database) {}
    QCoro::Task<SqlRows> query(std::string sql, SqlArgs args = {}) override;
    QCoro::Task<qint64> insert(std::string sql, SqlArgs args = {}) override;
    QCoro::Task<int> change(std::string sql, SqlArgs args = {}) override;
    QCoro::Task<void> executeBatch(std::string sql) override;
    QCoro::Task<void> run(std::function<void(SqliteConnection&)> fn) override;
    // Runs fn and, when it returns true, COMMIT in the same turn of the database's thread: the
    // transaction is over and takes no more statements. False leaves it open.
    QCoro::Task<bool> runThenCommit(std::function<bool(SqliteConnection&)> fn);
    SqliteDatabase& database() const { return _database; }
    bool isActive() const { return _active; }

private:
    friend class SqliteDatabase;
    void ensureActive() const;
    // Runs one statement's work on the database's thread, BEGIN before the first.
    template <typename F>
    auto statement(F fn) -> QCoro::Task<std::invoke_result_t<const F&, SqliteConnection&>>;
    SqliteDatabase& _database;
    bool _active = true;
    bool _begun = false;      // BEGIN went to the thread (with the first statement)
    bool _committed = false;  // by runThenCommit
    std::exception_ptr _beginError;
};

template <typename F>
auto SqliteDatabase::onThread(F fn) -> QCoro::Task<std::invoke_result_t<const F&, SqliteConnection&>> {
    using R = std::invoke_result_t<const F&, SqliteConnection&>;
    using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
    struct Outcome {
        std::optional<Value> value;
        std::exception_ptr error;
    };
    // fn goes to the worker by move and dies there with the task: the statement's arguments
    // (a whole document) are freed off the calling thread.
    auto job = [this, fn = std::move(fn)]() {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<R>) {
                fn(connection());
                outcome.value.emplace(true);
            } else {
                outcome.value.emplace(fn(connection()));
            }
        } catch (const SqliteError& e) {
            outcome.error = std::current_exception();
            if (_connection) {
                _connection->noteWriteFailure(e.code());
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        // A failed write leaves its pages in the journal: once its transaction is over, they go.
        if (_connection && _connection->wantsJournalTrim()) {
            _connection->truncateJournal();
        }
        return outcome;
    };
    // The outcome is moved out, not copied: a query's rows would otherwise be copied once more
    // on the calling thread (a 100 MB read stalled the window).
    std::optional<Outcome> done;
    if (QAbstractEventDispatcher::instance()) {
        detail::PoolRun<Outcome> running(_pool, std::move(job));
        Outcome got = co_await running;
        done.emplace(std::move(got));
    } else {
        // No event loop of its own to resume through: waits as a future's watcher does.
        QFuture<Outcome> future = QtConcurrent::run(&_pool, std::move(job));
        QCoro::Task<Outcome> taking = takeFinishedResult(std::move(future));
        Outcome got = co_await std::move(taking);
        done.emplace(std::move(got));
    }
    Outcome& outcome = *done;
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    if constexpr (!std::is_void_v<R>) {
        co_return std::move(*outcome.value);
    }
}

template <typename F>
auto SqliteDatabase::withConnection(F fn) -> QCoro::Task<std::invoke_result_t<const F&, SqliteConnection&>> {
    auto self = shared_from_this();
    auto guard = co_await _lock.acquire();
    co_return co_await onThread(std::move(fn));
}

} // namespace tvlo::db
