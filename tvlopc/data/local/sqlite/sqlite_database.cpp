#include "data/local/sqlite/sqlite_database.h"

#include "utils/error_zone.h"
#include "utils/memory_trim.h"

#include <QDir>
#include <QFileInfo>
#include <map>
#include <mutex>
#include <vector>
#include <sqlite3.h>

namespace tvlo::db {

namespace {
// Every handle that is open or opening, by absolute path: one connection per file. Never
// destroyed: a handle held by a static may unregister during the program's static
// destruction, after any registry of static storage would already be gone.
std::mutex& registryMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::map<QString, std::weak_ptr<SqliteDatabase>>& registry() {
    static auto* handles = new std::map<QString, std::weak_ptr<SqliteDatabase>>;
    return *handles;
}

QString registryKey(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

void unregister(const QString& path, const SqliteDatabase* handle) {
    std::lock_guard lock(registryMutex());
    auto it = registry().find(registryKey(path));
    if (it != registry().end()) {
        auto live = it->second.lock();
        if (!live || live.get() == handle) {
            registry().erase(it);
        }
    }
}
} // namespace

namespace {
std::vector<std::shared_ptr<SqliteDatabase>> liveHandles() {
    std::vector<std::shared_ptr<SqliteDatabase>> live;
    std::lock_guard lock(registryMutex());
    for (const auto& [key, handle] : registry()) {
        if (auto h = handle.lock()) live.push_back(std::move(h));
    }
    return live;
}
} // namespace

void SqliteDatabase::waitForRunningWork() {
    for (const auto& h : liveHandles()) h->_pool.waitForDone();
}

namespace {
QCoro::Task<void> releaseCache(std::shared_ptr<SqliteDatabase> db) {
    try {
        co_await db->run([](SqliteConnection& c) {
            c.releaseCacheMemory();
            MemoryTrim::trimHeap();
        });
    } catch (...) {
        // Closed meanwhile: nothing is cached.
    }
}
} // namespace

void SqliteDatabase::releaseCaches() {
    for (const auto& h : liveHandles()) {
        if (h->_open && !h->_closed) {
            ErrorZone::spawn(releaseCache(h));
        }
    }
}

void SqliteDatabase::closeAllNow() {
    for (const auto& h : liveHandles()) {
        h->_pool.waitForDone();
        h->_closed = true;
        h->_open = false;
        unregister(h->_path, h.get());
        SqliteDatabase* raw = h.get();
        QtConcurrent::run(&h->_pool, [raw] { raw->_connection.reset(); }).waitForFinished();
    }
}

SqliteDatabase::SqliteDatabase(QString path) : _path(std::move(path)) {
    // One long-lived thread per file: the connection is only ever used from it.
    _pool.setMaxThreadCount(1);
    _pool.setExpiryTimeout(-1);
}

SqliteDatabase::~SqliteDatabase() {
    if (_connection) {
        // Dropped without close(): close the connection on its own thread.
        QtConcurrent::run(&_pool, [this] { _connection.reset(); }).waitForFinished();
    }
    unregister(_path, this);
}

SqliteConnection& SqliteDatabase::connection() {
    if (!_connection || !_connection->isOpen()) {
        throw SqliteError(SQLITE_MISUSE, "database is closed: " + _path.toStdString());
    }
    return *_connection;
}

void SqliteDatabase::openOnThread(const SqliteOpenOptions& options) {
    auto connection = std::make_unique<SqliteConnection>(_path);
    // WAL keeps readers off the writer's back and survives a killed process. NORMAL syncs at
    // checkpoints only, which loses nothing on a crash of the program but may lose the last
    // commits on power loss; FULL syncs every commit.
    // Chapters are large texts rewritten whole by every save: 16 KB pages write them in a
    // quarter of the system calls. Only a new file takes it; existing files keep their size.
    connection->exec("PRAGMA page_size=16384");
    connection->exec("PRAGMA journal_mode=WAL");
    // A journal left by the last run (killed, or on a full disk) goes into the file first.
    connection->truncateJournal();
    connection->boundJournal();
    connection->exec(options.fullSync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
    connection->exec("PRAGMA busy_timeout=5000");
    // Debian's SQLite zeroes every freed page: a save of a long chapter frees its old overflow
    // pages, and writing them again as zeros doubled the WAL frames of each save. FAST still
    // clears deleted content on b-tree pages; freed overflow pages are reused by the next save.
    connection->exec("PRAGMA secure_delete=FAST");
    // A chapter of 1.5 MB spans ~400 overflow pages, read and rewritten by every save: the
    // default 2 MB page cache cannot keep it, and each save would read it from the file again.
    // 8 MB keeps such a chapter several times over; a larger cache only filled with what one scan
    // of every chapter read (the trash check, a backup) and held it for the program's life.
    connection->exec("PRAGMA cache_size=-8192");
    if (options.version > 0) {
        SqliteTransactionGuard txn(*connection, "BEGIN EXCLUSIVE");
        const int stored = connection->userVersion();
        if (stored <= options.version) {
            if (stored == 0) {
                if (options.onCreate) {
                    options.onCreate(*connection, options.version);
                }
            } else if (stored < options.version) {
                if (options.onUpgrade) {
                    options.onUpgrade(*connection, stored, options.version);
                }
            }
            if (stored != options.version) {
                connection->setUserVersion(options.version);
            }
        }
        txn.commit();
    }
    _connection = std::move(connection);
}

QCoro::Task<std::shared_ptr<SqliteDatabase>> SqliteDatabase::open(QString path, SqliteOpenOptions options) {
    static const bool releasesCaches = [] {
        MemoryTrim::addReleaser([] { SqliteDatabase::releaseCaches(); });
        return true;
    }();
    (void)releasesCaches;
    std::shared_ptr<SqliteDatabase> handle;
    bool existing = false;
    {
        std::lock_guard lock(registryMutex());
        auto& slot = registry()[registryKey(path)];
        handle = slot.lock();
        if (handle && !handle->_closed) {
            existing = true;
        } else {
            handle = std::shared_ptr<SqliteDatabase>(new SqliteDatabase(path));
            slot = handle;
        }
    }
    if (existing) {
        co_await handle->_opened;
        co_return handle;
    }
    auto guard = co_await handle->_lock.acquire();
    struct Opened {
        std::exception_ptr error;
    };
    QFuture<Opened> future = QtConcurrent::run(&handle->_pool, [raw = handle.get(), options]() {
        Opened result;
        try {
            raw->openOnThread(options);
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    });
    Opened opened = co_await future;
    if (opened.error) {
        handle->_closed = true;
        unregister(path, handle.get());
        handle->_opened.fail(opened.error);
        std::rethrow_exception(opened.error);
    }
    handle->_open = true;
    handle->_opened.complete();
    co_return handle;
}

QCoro::Task<void> SqliteDatabase::close() {
    auto self = shared_from_this();
    auto guard = co_await _lock.acquire();
    if (_closed) {
        co_return;
    }
    _closed = true;
    _open = false;
    unregister(_path, this);
    struct Done {
        bool ok = true;
    };
    auto job = [this] {
        _connection.reset();
        return Done{};
    };
    co_await QtConcurrent::run(&_pool, std::move(job));
}

QCoro::Task<SqlRows> SqliteDatabase::query(std::string sql, SqlArgs args) {
    auto job = [sql = std::move(sql), args = std::move(args)](SqliteConnection& c) { return c.query(sql, args); };
    co_return co_await withConnection(std::move(job));
}

QCoro::Task<qint64> SqliteDatabase::insert(std::string sql, SqlArgs args) {
    auto job = [sql = std::move(sql), args = std::move(args)](SqliteConnection& c) { return c.insert(sql, args); };
    co_return co_await withConnection(std::move(job));
}

QCoro::Task<int> SqliteDatabase::change(std::string sql, SqlArgs args) {
    auto job = [sql = std::move(sql), args = std::move(args)](SqliteConnection& c) { return c.change(sql, args); };
    co_return co_await withConnection(std::move(job));
}

QCoro::Task<void> SqliteDatabase::executeBatch(std::string sql) {
    auto job = [sql = std::move(sql)](SqliteConnection& c) { c.exec(sql); };
    co_await withConnection(std::move(job));
}

QCoro::Task<void> SqliteDatabase::run(std::function<void(SqliteConnection&)> fn) {
    co_await withConnection(std::move(fn));
}

QCoro::Task<void> SqliteDatabase::transaction(std::function<QCoro::Task<void>(SqlTransaction&)> action) {
    auto self = shared_from_this();
    auto guard = co_await _lock.acquire();
    SqlTransaction txn(*this);
    std::exception_ptr error;
    try {
        co_await action(txn);
    } catch (...) {
        error = std::current_exception();
    }
    txn._active = false;
    // A BEGIN that failed fails the transaction, even if the action went on without it.
    if (!error && txn._beginError) {
        error = txn._beginError;
    }
    if (!error && txn._begun && !txn._committed) {
        try {
            auto commit = [](SqliteConnection& c) { c.exec("COMMIT"); };
            co_await onThread(std::move(commit));
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (error) {
        if (txn._begun) {
            auto rollback = [](SqliteConnection& c) {
                if (c.inTransaction()) {
                    try {
                        c.exec("ROLLBACK");
                    } catch (...) {
                    }
                }
            };
            co_await onThread(std::move(rollback));
        }
        std::rethrow_exception(error);
    }
}

void SqlTransaction::ensureActive() const {
    if (!_active) {
        throw SqliteError(SQLITE_MISUSE, "transaction has already ended");
    }
}

template <typename F>
auto SqlTransaction::statement(F fn) -> QCoro::Task<std::invoke_result_t<const F&, SqliteConnection&>> {
    using R = std::invoke_result_t<const F&, SqliteConnection&>;
    ensureActive();
    if (_begun) {
        QCoro::Task<R> running = _database.onThread(std::move(fn));
        if constexpr (std::is_void_v<R>) {
            co_await std::move(running);
            co_return;
        } else {
            R value = co_await std::move(running);
            co_return value;
        }
    }
    // Marked before the thread runs it: a statement issued meanwhile queues behind this one.
    _begun = true;
    auto begun = std::make_shared<bool>(false);
    auto first = [fn = std::move(fn), begun](SqliteConnection& c) -> R {
        c.exec("BEGIN IMMEDIATE");
        *begun = true;
        return fn(c);
    };
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>) {
        try {
            QCoro::Task<void> running = _database.onThread(std::move(first));
            co_await std::move(running);
            co_return;
        } catch (...) {
            error = std::current_exception();
        }
    } else {
        try {
            QCoro::Task<R> running = _database.onThread(std::move(first));
            R value = co_await std::move(running);
            co_return value;
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (!*begun) {
        // No transaction began: nothing more may run in it, and it fails as a whole.
        _active = false;
        _beginError = error;
    }
    std::rethrow_exception(error);
}

QCoro::Task<SqlRows> SqlTransaction::query(std::string sql, SqlArgs args) {
    auto job = [sql = std::move(sql), args = std::move(args)](SqliteConnection& c) { return c.query(sql, args); };
    co_return co_await statement(std::move(job));
}

QCoro::Task<qint64> SqlTransaction::insert(std::string sql, SqlArgs args) {
    auto job = [sql = std::move(sql), args = std::move(args)](SqliteConnection& c) { return c.insert(sql, args); };
    co_return co_await statement(std::move(job));
}

QCoro::Task<int> SqlTransaction::change(std::string sql, SqlArgs args) {
    auto job = [sql = std::move(sql), args = std::move(args)](SqliteConnection& c) { return c.change(sql, args); };
    co_return co_await statement(std::move(job));
}

QCoro::Task<void> SqlTransaction::executeBatch(std::string sql) {
    auto job = [sql = std::move(sql)](SqliteConnection& c) { c.exec(sql); };
    co_await statement(std::move(job));
}

QCoro::Task<void> SqlTransaction::run(std::function<void(SqliteConnection&)> fn) {
    co_await statement(std::move(fn));
}

QCoro::Task<bool> SqlTransaction::runThenCommit(std::function<bool(SqliteConnection&)> fn) {
    auto committed = std::make_shared<bool>(false);
    auto job = [fn = std::move(fn), committed](SqliteConnection& c) {
        if (!fn(c)) {
            return false;
        }
        c.exec("COMMIT");
        *committed = true;
        return true;
    };
    QCoro::Task<bool> running = statement(std::move(job));
    const bool done = co_await std::move(running);
    if (*committed) {
        _committed = true;
        _active = false;
    }
    co_return done;
}

} // namespace tvlo::db
