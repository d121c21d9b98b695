// The store's operations: defaults of absent keys, typed reads, writes and removal.
#include "hive_test_support.h"
#include "support/manual_clock.h"

#include <vector>

namespace {

TEST_F(HiveTest, AbsentKeysGiveTheirDefaults) {
    open();
    EXPECT_TRUE(hive.getBool("isDarkMode", true));
    EXPECT_FALSE(hive.getBool("isDarkMode"));
    EXPECT_FALSE(hive.containsKey("isDarkMode"));
    EXPECT_EQ(hive.getString("x"), QString());
    EXPECT_EQ(hive.getInt("x"), 0);
    EXPECT_EQ(hive.getDouble("x"), 0.0);
    EXPECT_TRUE(hive.getIntList("x").isEmpty());
    EXPECT_TRUE(hive.get("x").isNone());

    QStringList list = hive.getStringList("importFontList");
    EXPECT_TRUE(list.isEmpty());
    list.append("mine"); // the caller's own list
    EXPECT_TRUE(hive.getStringList("importFontList").isEmpty());
    EXPECT_FALSE(hive.containsKey("importFontList"));
}

TEST_F(HiveTest, WritesChangeMemoryAtOnceAndSurviveAReopen) {
    open();
    auto pending = hive.setBool("customFontFamily", QString("霞鹜文楷"));
    EXPECT_EQ(hive.getString("customFontFamily"), "霞鹜文楷") << "readable before the write is on disk";
    await(std::move(pending));
    await(hive.setBool("isDarkMode", true));
    await(hive.setDouble("ratio", 0.75));
    await(hive.setBool("digitPassword", QList<qint64>{1, 2, 3}));
    await(hive.setBool("isDarkMode", false)); // replaced
    reopen();
    EXPECT_EQ(hive.getString("customFontFamily"), "霞鹜文楷");
    EXPECT_FALSE(hive.getBool("isDarkMode", true));
    EXPECT_TRUE(hive.containsKey("isDarkMode"));
    EXPECT_EQ(hive.getDouble("ratio"), 0.75);
    EXPECT_EQ(hive.getIntList("digitPassword"), (QList<qint64>{1, 2, 3}));
}

TEST_F(HiveTest, RemoveDeletesAndAnAbsentKeyIsNoError) {
    open();
    EXPECT_NO_THROW(await(hive.remove("never")));
    await(hive.setBool("lastBakTime", QString("2024-01-01")));
    await(hive.remove("lastBakTime"));
    EXPECT_FALSE(hive.containsKey("lastBakTime"));
    reopen();
    EXPECT_FALSE(hive.containsKey("lastBakTime"));
    EXPECT_NO_THROW(await(hive.remove("lastBakTime")));
}

// A deferred write ends once its frame is in the file and waits for a sync: the next synced
// write covers it, or the store's own sync at most deferredSyncMs later. Every write keeps its
// place in the file's order.
TEST_F(HiveTest, DeferredWritesKeepTheirOrderAndAreSyncedByTheNextSyncOrSoonAfter) {
    ManualClock clock;
    open();
    const HiveDiskStats s0 = HiveUtil::diskStats();
    const qint64 before = readData().size();
    await(hive.setBool("ack", QString("1"), HiveDurability::deferred));
    EXPECT_GT(readData().size(), before) << "in the file at once";
    HiveDiskStats s = HiveUtil::diskStats();
    EXPECT_EQ(s.appends, s0.appends + 1);
    EXPECT_EQ(s.syncs, s0.syncs);
    EXPECT_TRUE(s.unsynced);

    await(hive.setBool("other", true)); // a synced write syncs what came before it
    s = HiveUtil::diskStats();
    EXPECT_EQ(s.syncs, s0.syncs + 1);
    EXPECT_FALSE(s.unsynced);

    await(hive.setBool("ack", QString("2"), HiveDurability::deferred));
    clock.advance(HiveUtil::deferredSyncMs - 1);
    EXPECT_TRUE(HiveUtil::diskStats().unsynced);
    clock.advance(1);
    ASSERT_TRUE(tvlo::test::waitUntil([] { return !HiveUtil::diskStats().unsynced; }));
    EXPECT_EQ(HiveUtil::diskStats().syncs, s0.syncs + 2);

    // Issued back to back, deferred and synced writes and removals land in the order asked for.
    std::vector<QCoro::Task<void>> mixed;
    mixed.push_back(hive.setBool("ack", QString("3"), HiveDurability::deferred));
    mixed.push_back(hive.remove("ack"));
    mixed.push_back(hive.setBool("gone", QString("x"), HiveDurability::deferred));
    mixed.push_back(hive.remove("gone"));
    mixed.push_back(hive.setBool("ack", QString("4"), HiveDurability::deferred));
    mixed.push_back(hive.setBool("last", QString("y"), HiveDurability::deferred));
    for (QCoro::Task<void>& t : mixed) {
        await(std::move(t));
    }
    await(hive.setBool("late", QString("z"), HiveDurability::deferred));
    EXPECT_TRUE(HiveUtil::diskStats().unsynced);
    reopen(); // closing syncs the deferred writes
    EXPECT_EQ(hive.getString("ack"), "4");
    EXPECT_FALSE(hive.containsKey("gone"));
    EXPECT_EQ(hive.getString("last"), "y");
    EXPECT_EQ(hive.getString("late"), "z");
    EXPECT_TRUE(hive.getBool("other"));
    EXPECT_FALSE(HiveUtil::diskStats().unsynced);
}

TEST_F(HiveTest, AWrongTypeFailsWithTheKeyAndBothTypes) {
    open();
    await(hive.setBool("appLockType", QString("digit")));
    await(hive.setDouble("d", 1.5));
    await(hive.setInt("autoSyncDuration", 30));
    try {
        hive.getBool("appLockType");
        FAIL() << "no type error";
    } catch (const HiveTypeError& e) {
        const QString msg = QString::fromUtf8(e.what());
        EXPECT_TRUE(msg.contains("appLockType")) << e.what();
        EXPECT_TRUE(msg.contains("文本")) << e.what();
        EXPECT_TRUE(msg.contains("布尔值")) << e.what();
    }
    EXPECT_THROW(hive.getInt("d"), HiveTypeError);
    EXPECT_THROW(hive.getStringList("appLockType"), HiveTypeError);
    EXPECT_THROW(hive.getIntList("appLockType"), HiveTypeError);
    EXPECT_THROW(hive.getString("autoSyncDuration"), HiveTypeError);
    // An integer is also a double: an int stored once may be read as a double later.
    EXPECT_EQ(hive.getDouble("autoSyncDuration"), 30.0);
    EXPECT_EQ(hive.getInt("autoSyncDuration"), 30);
}

TEST_F(HiveTest, AnyInstanceReachesTheSameStore) {
    open();
    await(HiveUtil().setBool("isConfirmAgreement", true));
    EXPECT_TRUE(HiveUtil().getBool("isConfirmAgreement"));
    EXPECT_TRUE(HiveUtil::isInitialized());
    EXPECT_NO_THROW(open()) << "a second init is a no-op";
    HiveUtil::closeForTesting();
    EXPECT_FALSE(HiveUtil::isInitialized());
}

#ifdef QT_NO_DEBUG
TEST_F(HiveTest, UseBeforeInitIsRefused) {
    // Debug builds assert instead.
    EXPECT_THROW(hive.getBool("x"), std::logic_error);
    EXPECT_THROW(hive.setBool("x", true), std::logic_error);
}
#endif

} // namespace
