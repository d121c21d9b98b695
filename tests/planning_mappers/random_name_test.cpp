// The random-name database on its own file: random picks, person-name parts, the row count,
// and the open shared by early callers.
#include "data/local/mapper/name/db_random_name.h"
#include "data/local/mapper/name/name_db.h"
#include "support/coro.h"
#include "support/temp_app_support.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using tvlo::db::SqlTransaction;
using tvlo::test::runSync;

namespace {

// Fills a name database in a temporary app folder and checks the picks, filters and counts read
// from it. part() builds a row, and fill() stores a batch of them inside one transaction on the
// connection that NameDB shares. That connection is a process-wide singleton, so it is closed
// after each test and opened again by the next one's first call.
RandomNameEntity part(const char* type, const char* location, const char* category, const char* condition,
                      const QString& content) {
    RandomNameEntity r;
    r.type = type;
    r.location = location;
    r.category = category;
    r.condition = condition;
    r.content = content;
    return r;
}

// The rows are taken by value so that they live in the coroutine frame across each co_await; a
// reference could outlive its list. The transaction is only borrowed and must stay alive until the
// task ends.
QCoro::Task<void> fillInTransaction(SqlTransaction* txn, QList<RandomNameEntity> rows) {
    for (const auto& r : rows) {
        co_await DBRandomName::createRandom(r, txn);
    }
}

class RandomNameTest : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the connection is closed while
    // appSupport still exists.
    void TearDown() override { runSync(NameDB::instance().close()); }

    void fill(QList<RandomNameEntity> rows) {
        auto db = runSync(NameDB::instance().db());
        // The lambda is no coroutine itself; it passes its rows on as an argument. Captures of a
        // coroutine lambda would live in the lambda object and not in the coroutine frame.
        std::function<QCoro::Task<void>(SqlTransaction&)> action = [rows](SqlTransaction& txn) {
            return fillInTransaction(&txn, rows);
        };
        runSync(db->transaction(std::move(action)));
    }

    TempAppSupport appSupport;
};

} // namespace

TEST_F(RandomNameTest, EmptyTableAndTheFileItLivesIn) {
    EXPECT_TRUE(runSync(DBRandomName::findRandomNameList("1")).isEmpty());
    EXPECT_TRUE(runSync(DBRandomName::findPersonNameParts("0", "1")).isEmpty());
    EXPECT_EQ(runSync(DBRandomName::getTotalRow()), 0);
    EXPECT_TRUE(QFileInfo(NameDB::databasePath()).isFile());
    EXPECT_TRUE(NameDB::databasePath().endsWith("/tvlo_db/name_database.db"));
    // Opens the file a second time, past NameDB, to read the schema version really stored in it.
    // The calls above have created the file by then.
    tvlo::db::SqliteConnection c(NameDB::databasePath());
    EXPECT_EQ(c.userVersion(), 1);
}

TEST_F(RandomNameTest, PicksAreRandomCappedAndFiltered) {
    QList<RandomNameEntity> rows;
    for (int i = 0; i < 30; ++i) {
        rows.append(part("1", "1", "0", "", QString("姓%1").arg(i)));
        // Odd i gives condition "1" and even i gives "2", so 15 of the 30 given names fit either
        // one.
        rows.append(part("1", "2", "0", i % 2 ? "1" : "2", QString("名%1").arg(i)));
    }
    // Two blank parts and one row of another type bring the total to 63. The blanks count as rows
    // but must not turn up among the name parts.
    rows.append(part("1", "2", "0", "1", "   "));
    rows.append(part("1", "1", "0", "", ""));
    rows.append(part("2", "1", "0", "", "青云门"));
    fill(rows);
    EXPECT_EQ(runSync(DBRandomName::getTotalRow()), 63);

    const auto picked = runSync(DBRandomName::findRandomNameList("1"));
    // 62 rows have type "1", and one pick stops at 21.
    EXPECT_EQ(picked.size(), 21);
    const auto surnames = runSync(DBRandomName::findRandomNameList("1", QString("1")));
    EXPECT_EQ(surnames.size(), 21);
    for (const auto& r : surnames) {
        EXPECT_EQ(*r.location, "1");
        EXPECT_GT(*r.id, 0);
    }
    EXPECT_EQ(runSync(DBRandomName::findRandomNameList("2")).size(), 1);

    // Every surname part of the category, the given-name parts of the condition, no blanks.
    const auto parts = runSync(DBRandomName::findPersonNameParts("0", "1"));
    int surnameParts = 0;
    int givenParts = 0;
    for (const auto& r : parts) {
        EXPECT_FALSE(r.content->trimmed().isEmpty());
        if (*r.location == "1") {
            ++surnameParts;
        } else {
            ++givenParts;
            EXPECT_EQ(*r.condition, "1");
        }
    }
    // Name parts are not capped at 21. The surnames come back although their condition is empty,
    // so the condition limits only the given names.
    EXPECT_EQ(surnameParts, 30);
    EXPECT_EQ(givenParts, 15);
}

TEST_F(RandomNameTest, EarlyParallelCallersShareOneConnection) {
    // QCoro tasks start when they are called, so all four ask for the database before anything
    // here waits for the first open.
    auto first = NameDB::instance().db();
    auto second = NameDB::instance().db();
    auto count = DBRandomName::getTotalRow();
    auto pick = DBRandomName::findRandomNameList("1");
    const auto a = runSync(std::move(first));
    const auto b = runSync(std::move(second));
    EXPECT_EQ(a, b);
    EXPECT_EQ(runSync(std::move(count)), 0);
    EXPECT_TRUE(runSync(std::move(pick)).isEmpty());
    EXPECT_EQ(runSync(NameDB::instance().db()), a);
}
