// What a statement journals to be undone alone stays in memory: a save of a long chapter, whose
// row update fires the book totals' trigger, wrote its text into a file of SQLite's own in the
// system's temporary folder each time.
#include "data/local/sqlite/sqlite_database.h"
#include "support/coro.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

using tvlo::test::runSync;

namespace {
// Points SQLite's temporary files at a folder for the test's length (before any open of it).
class SqliteTemporaryFolder {
public:
    explicit SqliteTemporaryFolder(const QString& path)
        : _previous(sqlite3_temp_directory) {
        sqlite3_temp_directory = sqlite3_mprintf("%s", QFile::encodeName(path).constData());
    }
    ~SqliteTemporaryFolder() {
        sqlite3_free(sqlite3_temp_directory);
        sqlite3_temp_directory = _previous;
    }

private:
    char* _previous;
};

// The names of the files created in a folder since the watch began (SQLite unlinks its own at once).
class CreatedFiles {
public:
    explicit CreatedFiles(const QString& folder) : _fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (_fd >= 0) inotify_add_watch(_fd, QFile::encodeName(folder).constData(), IN_CREATE);
    }
    ~CreatedFiles() {
        if (_fd >= 0) close(_fd);
    }
    bool isWatching() const { return _fd >= 0; }
    QStringList names() const {
        QStringList out;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(_fd, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->len > 0) out << QString::fromLocal8Bit(event->name);
                p += sizeof(inotify_event) + event->len;
            }
        }
        return out;
    }

private:
    int _fd;
};
} // namespace

TEST(DatabaseTemporaryFiles, AnUpdateThatFiresATriggerWritesNoFileOfItsOwn) {
    QTemporaryDir dir;
    QTemporaryDir temp;
    ASSERT_TRUE(dir.isValid() && temp.isValid());
    const SqliteTemporaryFolder folder(temp.path());
    const CreatedFiles created(temp.path());
    ASSERT_TRUE(created.isWatching());

    auto db = runSync(tvlo::db::SqliteDatabase::open(dir.filePath("journal.db"), {}));
    runSync(db->run([](tvlo::db::SqliteConnection& c) {
        c.exec("CREATE TABLE doc(id TEXT PRIMARY KEY NOT NULL, body TEXT, words INTEGER NOT NULL DEFAULT 0);"
               "CREATE TABLE total(k INTEGER PRIMARY KEY, words INTEGER NOT NULL);"
               "INSERT INTO total VALUES(1, 0);"
               "CREATE TRIGGER doc_words AFTER UPDATE OF words ON doc BEGIN "
               "UPDATE total SET words = words - old.words + new.words WHERE k = 1; END;");
        c.change("INSERT INTO doc VALUES('a', ?, 1)", tvlo::db::sqlArgs(std::string(600'000, 'x')));
    }));
    // The update frees the old text's pages and takes them again for the new one: each was
    // journaled first, far more than SQLite keeps in memory by default.
    runSync(db->transaction([](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        tvlo::db::SqlArgs args = tvlo::db::sqlArgs(std::string(600'000, 'y'), 2);
        QCoro::Task<int> updating = txn.change("UPDATE doc SET body = ?, words = ? WHERE id = 'a'", std::move(args));
        co_await std::move(updating);
    }));

    EXPECT_EQ(created.names(), QStringList());
    const auto rows = runSync(db->query("SELECT length(body) AS n, substr(body, 1, 1) AS c, "
                                        "(SELECT words FROM total) AS total FROM doc"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["n"], 600'000);
    EXPECT_EQ(rows[0]["c"], "y");
    EXPECT_EQ(rows[0]["total"], 1);
    runSync(db->close());
}
