// A memory trim first has every open database drop the pages its cache keeps unused: after a
// scan of every row (the trash check, a backup) the cache no longer holds what it read.
#include "data/local/sqlite/sqlite_database.h"
#include "support/coro.h"
#include "support/manual_clock.h"
#include "utils/memory_trim.h"

#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>

using tvlo::test::runSync;

namespace {
int cacheUsedBytes(tvlo::db::SqliteDatabase& db) {
    return runSync(db.withConnection([](tvlo::db::SqliteConnection& c) { return c.cacheUsedBytes(); }));
}
} // namespace

TEST(DatabaseCacheRelease, ATrimDropsWhatAScanLeftInTheCache) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto db = runSync(tvlo::db::SqliteDatabase::open(dir.filePath("cache.db"), {}));
    runSync(db->run([](tvlo::db::SqliteConnection& c) {
        c.exec("CREATE TABLE t(x BLOB)");
        c.exec("BEGIN");
        c.exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<299) "
               "INSERT INTO t SELECT randomblob(20000) FROM k");
        c.exec("COMMIT");
    }));
    runSync(db->query("SELECT sum(length(x)) FROM t"));
    ASSERT_GT(cacheUsedBytes(*db), 4 * 1024 * 1024);

    // Counted from both threads.
    std::atomic<int> trims{0};
    MemoryTrim::setTrimmerForTesting([&] { ++trims; });
    {
        ManualClock clock;
        MemoryTrim::soon();
        clock.advance(MemoryTrim::delayMs);
    }
    // The database's own trim follows its release on its thread.
    EXPECT_TRUE(tvlo::test::waitUntil([&] { return trims >= 2; }));
    // Queued behind the release on the database's one thread: the release has returned.
    EXPECT_LT(cacheUsedBytes(*db), 512 * 1024);
    MemoryTrim::setTrimmerForTesting({});
    // The database works on as before.
    const auto rows = runSync(db->query("SELECT count(*) FROM t"));
    EXPECT_EQ(rows.size(), 1u);
    runSync(db->close());
}
