/*
 * Opens, shares and closes the account's file and the signed-out file for the gated operations
 * started by the header's templates. An operation reaches a getter, which returns the open handle,
 * joins an opening already under way, or starts one through _initDB and publishes the result. The
 * close and drop methods hand their work to the file's gate, and the private counterparts empty
 * the shared handle and opening marker before closing.
 */
#include "data/local/writer_db.h"

#include "data/local/memo_search_index.h"
#include "data/local/writer_schema.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Heap-allocated and not deleted, so no destructor runs on it during program exit.
WriterDB& WriterDB::instance() {
    static WriterDB* db = new WriterDB();
    return *db;
}

QString WriterDB::databaseFolder() {
    // The application-support folder, resolved as FileUtil resolves it.
    return FileUtil::absolutePath(QStringLiteral("tvlo_db"));
}

QString WriterDB::databaseFileName(qint64 userId) {
    return QStringLiteral("writer_database_%1.db").arg(userId);
}

QString WriterDB::databasePath(qint64 userId) {
    return databaseFolder() + QLatin1Char('/') + databaseFileName(userId);
}

// Compares the file name without its folder: for user 42 it must be writer_database_42.db. db must
// not be null.
bool WriterDB::isFileOf(const WriterDatabase& db, qint64 userId) {
    return QFileInfo(db->path()).fileName() == databaseFileName(userId);
}

// useOnlineDatabase awaits this before entering the gate, because the close waits for running
// operations and would wait for itself inside one. A file still being opened for another user
// counts too.
QCoro::Task<void> WriterDB::_closeOnlineDatabaseForOtherUser(qint64 userId) {
    const bool openForOther = _online && _online->isOpen() && !isFileOf(_online, userId);
    const bool openingForOther = _onlineOpening && _onlineOpeningUser != userId;
    if (openForOther || openingForOther) {
        co_await closeOnlineDB();
    }
}

QCoro::Task<WriterDatabase> WriterDB::_getOnlineDatabase(qint64 userId) {
    if (_online && _online->isOpen()) {
        if (isFileOf(_online, userId)) {
            co_return WriterDatabase(_online); // a copy: QCoro moves from a returned lvalue
        }
        throw WriterDatabaseSessionChangedException();
    }
    if (_onlineOpening) {
        if (_onlineOpeningUser == userId) {
            // The local copy keeps the Opening alive while this call is suspended, even if the
            // member is reset meanwhile.
            const auto opening = _onlineOpening;
            co_return co_await opening->done;
        }
        throw WriterDatabaseSessionChangedException();
    }
    // The marker is set before _initDB can suspend, so a second caller joins this opening instead
    // of opening the file again.
    const auto opening = std::make_shared<Opening>();
    _onlineOpening = opening;
    _onlineOpeningUser = userId;
    WriterDatabase db;
    try {
        db = co_await _initDB(userId);
    } catch (...) {
        // Clears the marker only while it is still this call's own, so a newer opening is left
        // alone.
        if (_onlineOpening == opening) {
            _onlineOpening.reset();
            _onlineOpeningUser.reset();
        }
        // Callers that joined receive the same exception; with the marker gone, a later call can
        // try afresh.
        opening->done.fail(std::current_exception());
        throw;
    }
    // The handle is published before the marker goes and the waiters are completed, so no caller
    // finds both empty.
    _online = db;
    if (_onlineOpening == opening) {
        _onlineOpening.reset();
        _onlineOpeningUser.reset();
    }
    opening->done.complete(db);
    co_return db;
}

QCoro::Task<WriterDatabase> WriterDB::_getOfflineDatabase() {
    if (_offline && _offline->isOpen()) {
        co_return WriterDatabase(_offline); // a copy: QCoro moves from a returned lvalue
    }
    if (_offlineOpening) {
        const auto opening = _offlineOpening;
        co_return co_await opening->done;
    }
    const auto opening = std::make_shared<Opening>();
    _offlineOpening = opening;
    WriterDatabase db;
    try {
        // Id 0 names the signed-out file, writer_database_0.db.
        db = co_await _initDB(0);
    } catch (...) {
        if (_offlineOpening == opening) {
            _offlineOpening.reset();
        }
        opening->done.fail(std::current_exception());
        throw;
    }
    _offline = db;
    if (_offlineOpening == opening) {
        _offlineOpening.reset();
    }
    opening->done.complete(db);
    co_return db;
}

QCoro::Task<WriterDatabase> WriterDB::_initDB(qint64 userId) {
    // Counted before the open, so failed attempts are included.
    ++_openCount;
    QDir().mkpath(databaseFolder());
    WriterDatabase db = co_await tvlo::db::SqliteDatabase::open(databasePath(userId), WriterSchema::openOptions());
    // Notes stored before the memo search's index existed; nothing to do once it is complete.
    ErrorZone::spawn(MemoSearchIndex::fillInBackground(db));
    co_return db;
}

QCoro::Task<void> WriterDB::closeOnlineDB() {
    std::function<QCoro::Task<void>()> action = [this] { return _closeOnline(); };
    co_await _onlineGate.close(std::move(action));
}

QCoro::Task<void> WriterDB::closeOfflineDB() {
    std::function<QCoro::Task<void>()> action = [this] { return _closeOffline(); };
    co_await _offlineGate.close(std::move(action));
}

QCoro::Task<void> WriterDB::dropOfflineDB() {
    std::function<QCoro::Task<void>()> action = [this] { return _dropOffline(); };
    co_await _offlineGate.close(std::move(action));
}

QCoro::Task<void> WriterDB::_closeOnline() {
    // Emptying the member before the close suspends keeps others from picking up a closing handle;
    // the local keeps the object alive until then.
    const WriterDatabase db = std::move(_online);
    _online.reset();
    _onlineOpening.reset();
    _onlineOpeningUser.reset();
    if (db && db->isOpen()) {
        co_await db->close();
    }
}

QCoro::Task<void> WriterDB::_closeOffline() {
    const WriterDatabase db = std::move(_offline);
    _offline.reset();
    _offlineOpening.reset();
    if (db && db->isOpen()) {
        co_await db->close();
    }
}

QCoro::Task<void> WriterDB::_dropOffline() {
    // Calls the private close directly, since this already runs as the gate's close action.
    co_await _closeOffline();
    const QString path = databasePath(0);
    if (QFile::exists(path)) {
        QFile::remove(path);
        DbLog::d(QStringLiteral("删除离线数据库 ") + path);
    } else {
        DbLog::d(QStringLiteral("要删除离线数据库不存在 ") + path);
    }
    // A WAL file left by a crash still holds the deleted file's last transactions; it must
    // not be replayed into the new file of the same name.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        QFile::remove(path + QLatin1String(suffix));
    }
}
