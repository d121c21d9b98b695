/*
 * Opens the name database on demand and keeps one handle for later calls. db() returns the stored
 * handle while it is open and otherwise opens the file, creating random_name when the database is
 * new.
 */
#include "data/local/mapper/name/name_db.h"

#include "data/local/db_log.h"
#include "utils/file_util.h"

#include <QDir>
#include <QFileInfo>

using tvlo::db::SqliteConnection;

namespace {

tvlo::db::SqliteOpenOptions openOptions() {
    tvlo::db::SqliteOpenOptions options;
    options.version = NameDB::version;
    options.onCreate = [](SqliteConnection& c, int) {
        c.exec("CREATE TABLE random_name (id INTEGER PRIMARY KEY AUTOINCREMENT, type TEXT, location TEXT, "
               "category TEXT, condition TEXT, content TEXT);");
        DbLog::d(QStringLiteral("创建名字数据表"));
    };
    options.onUpgrade = [](SqliteConnection&, int, int) { DbLog::d(QStringLiteral("更新名字数据表")); };
    return options;
}

} // namespace

NameDB& NameDB::instance() {
    static NameDB db;
    return db;
}

QString NameDB::databasePath() {
    return FileUtil::absolutePath(QStringLiteral("tvlo_db/name_database.db"));
}

QCoro::Task<std::shared_ptr<tvlo::db::SqliteDatabase>> NameDB::db() {
    if (_db && _db->isOpen()) {
        std::shared_ptr<tvlo::db::SqliteDatabase> open = _db;
        co_return open;
    }
    const QString path = databasePath();
    // SQLite creates a missing file but not its folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    std::shared_ptr<tvlo::db::SqliteDatabase> opened =
        co_await tvlo::db::SqliteDatabase::open(path, openOptions());
    // Stored only after the open succeeded; a throw above leaves _db as it was.
    _db = opened;
    co_return opened;
}

QCoro::Task<void> NameDB::close() {
    // The handle leaves _db before the wait, so a db() call made meanwhile does not receive the
    // one being closed.
    std::shared_ptr<tvlo::db::SqliteDatabase> db = std::move(_db);
    _db.reset();
    if (db) {
        co_await db->close();
    }
}
