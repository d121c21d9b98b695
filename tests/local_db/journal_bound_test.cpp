// The write-ahead journal on a nearly full disk: a journal left by the last run goes into the
// file at start, and neither many writes nor a failed one leave a journal that fills the
// volume. The volume is a file size limit of this process (a write past it fails like a full
// disk).
#include "data/local/sqlite/sqlite_database.h"
#include "support/coro.h"
#include "support/file_size_limit.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using tvlo::db::SqliteConnection;
using tvlo::db::SqliteDatabase;
using tvlo::test::runSync;

namespace {
qint64 journalSize(const QString& path) {
    return QFileInfo(path + "-wal").size();
}

// About 600 KB of new text over the same row.
const char* kRewrite = "UPDATE t SET body=hex(randomblob(300000)) WHERE id=1";
} // namespace

TEST(JournalBound, AJournalLeftByTheLastRunGoesIntoTheFileAtStart) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString running = dir.filePath("running.db");
    const QString left = dir.filePath("left.db");
    {
        // A run that never checkpointed, copied as it stood when it was killed.
        SqliteConnection c(running);
        c.exec("PRAGMA journal_mode=WAL");
        c.exec("PRAGMA wal_autocheckpoint=0");
        c.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT)");
        c.exec("INSERT INTO t VALUES(1, hex(randomblob(500000)))");
        ASSERT_GT(journalSize(running), 1'000'000);
        ASSERT_TRUE(QFile::copy(running, left));
        ASSERT_TRUE(QFile::copy(running + "-wal", left + "-wal"));
    }

    auto db = runSync(SqliteDatabase::open(left, {}));
    EXPECT_EQ(journalSize(left), 0);
    const auto rows = runSync(db->query("SELECT length(body) AS n FROM t WHERE id=1"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front()["n"], 1'000'000) << "what the journal held is in the file";
    runSync(db->close());
}

TEST(JournalBound, NeitherManyWritesNorAFailedOneFillANearlyFullVolume) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("writer.db");
    constexpr qint64 volume = 4 * 1024 * 1024;
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        auto db = runSync(SqliteDatabase::open(path, {}));
        if (start == 1) {
            runSync(db->executeBatch("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT);"
                                     "INSERT INTO t VALUES(1, '');"));
        }
        tvlo::test::FileSizeLimit limit(volume);
        ASSERT_TRUE(limit.ok());
        qint64 largest = 0;
        for (int i = 0; i < 12; ++i) {
            EXPECT_NO_THROW(runSync(db->change(kRewrite, {}))) << "write " << i;
            largest = std::max(largest, journalSize(path));
        }
        EXPECT_LE(largest, SqliteConnection::largeJournalBytes + 1024 * 1024);

        // A write larger than the volume fails; what it put into the journal does not stay.
        EXPECT_ANY_THROW(runSync(db->change("UPDATE t SET body=hex(randomblob(3000000)) WHERE id=1", {})));
        EXPECT_LT(journalSize(path), SqliteConnection::largeJournalBytes);
        EXPECT_NO_THROW(runSync(db->change(kRewrite, {})));
        const auto rows = runSync(db->query("SELECT length(body) AS n FROM t WHERE id=1"));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.front()["n"], 600'000);
        runSync(db->close());
    }
}
