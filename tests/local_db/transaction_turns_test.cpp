// A transaction's BEGIN goes to the database's thread with its first statement, and its last
// work may take the COMMIT along: what it stores and what a failure undoes stay as before.
#include "data/local/sqlite/sqlite_database.h"
#include "support/coro.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <stdexcept>

using tvlo::db::SqliteConnection;
using tvlo::db::SqlTransaction;
using tvlo::test::runSync;

namespace {
// Runs transaction actions against a new database file with a one-column table and compares
// whether each succeeded and how many rows it left. outcome() turns an exception from the
// transaction into false and then counts the rows through the same database object, so a rollback
// shows as missing rows. One test walks a table of cases, emptying the table before each; the
// other holds the file's lock from a second connection.
class TransactionTurnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        db = runSync(tvlo::db::SqliteDatabase::open(dir.filePath("turns.db"), {}));
        runSync(db->executeBatch("CREATE TABLE t(x INTEGER)"));
    }
    void TearDown() override { runSync(db->close()); }

    // Whether the transaction reported success, and the rows it left.
    std::pair<bool, qint64> outcome(std::function<QCoro::Task<void>(SqlTransaction&)> action) {
        bool ok = true;
        try {
            runSync(db->transaction(std::move(action)));
        } catch (const std::exception&) {
            ok = false;
        }
        // Read after the transaction has ended, whether it succeeded or threw, so the count shows
        // what was kept and that the database still answers.
        const auto rows = runSync(db->query("SELECT count(*) AS n FROM t"));
        return {ok, rows.front()["n"].get<qint64>()};
    }

    // Declared before db so that it is destroyed after it: the folder is removed only when the
    // fixture has let go of the database.
    QTemporaryDir dir;
    std::shared_ptr<tvlo::db::SqliteDatabase> db;
};

QCoro::Task<int> insertOne(SqlTransaction& txn) {
    return txn.change("INSERT INTO t VALUES(1)");
}

// Returning true asks runThenCommit to commit along with this work; returning false, as a case
// below does, leaves the transaction open.
bool insertOn(SqliteConnection& c) {
    c.exec("INSERT INTO t VALUES(2)");
    return true;
}
} // namespace

TEST_F(TransactionTurnsTest, WhatCommitsAndWhatRollsBack) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>(SqlTransaction&)> action;
        bool ok;
        qint64 rows;
    };
    const Case cases[] = {
        {"statements, then the commit", [](SqlTransaction& txn) -> QCoro::Task<void> {
             QCoro::Task<int> inserting1 = insertOne(txn);
             co_await std::move(inserting1);
             QCoro::Task<int> inserting2 = insertOne(txn);
             co_await std::move(inserting2);
         }, true, 2},
        {"no statement at all", [](SqlTransaction&) -> QCoro::Task<void> { co_return; }, true, 0},
        {"a failure after a statement", [](SqlTransaction& txn) -> QCoro::Task<void> {
             QCoro::Task<int> inserting3 = insertOne(txn);
             co_await std::move(inserting3);
             // The insert before it had succeeded, so zero rows shows that it was undone.
             throw std::runtime_error("after");
         }, false, 0},
        {"the last work commits with itself", [](SqlTransaction& txn) -> QCoro::Task<void> {
             QCoro::Task<int> inserting4 = insertOne(txn);
             co_await std::move(inserting4);
             QCoro::Task<bool> finishing = txn.runThenCommit(&insertOn);
             const bool committed = co_await std::move(finishing);
             EXPECT_TRUE(committed);
             // The commit has already happened while the action is still running, so the
             // transaction is inactive before the action returns.
             EXPECT_FALSE(txn.isActive());
         }, true, 2},
        {"a statement after that commit is refused", [](SqlTransaction& txn) -> QCoro::Task<void> {
             QCoro::Task<bool> finishing = txn.runThenCommit(&insertOn);
             co_await std::move(finishing);
             // This insert throws, which fails the transaction as a whole, yet the row from
             // insertOn was committed earlier and stays: failure with one row.
             QCoro::Task<int> inserting5 = insertOne(txn);
             co_await std::move(inserting5);
         }, false, 1},
        {"work that keeps the transaction open", [](SqlTransaction& txn) -> QCoro::Task<void> {
             QCoro::Task<bool> going = txn.runThenCommit([](SqliteConnection& c) {
                 c.exec("INSERT INTO t VALUES(3)");
                 return false;
             });
             const bool committed = co_await std::move(going);
             EXPECT_FALSE(committed);
             // The transaction is still open, so this row joins the one holding 3 and the ordinary
             // commit at the end keeps both.
             QCoro::Task<int> inserting6 = insertOne(txn);
             co_await std::move(inserting6);
         }, true, 2},
        {"the last work fails", [](SqlTransaction& txn) -> QCoro::Task<void> {
             QCoro::Task<int> inserting7 = insertOne(txn);
             co_await std::move(inserting7);
             QCoro::Task<bool> finishing = txn.runThenCommit([](SqliteConnection& c) -> bool {
                 c.exec("INSERT INTO t VALUES(4)");
                 // The missing table makes the work throw after its own insert. That row and the
                 // one awaited before it are both undone, leaving zero.
                 c.exec("INSERT INTO no_such_table VALUES(4)");
                 return true;
             });
             co_await std::move(finishing);
         }, false, 0},
    };
    for (const Case& c : cases) {
        // The cases share one table, and rows left by an earlier one would add to the next count.
        runSync(db->executeBatch("DELETE FROM t"));
        EXPECT_EQ(outcome(c.action), std::make_pair(c.ok, c.rows)) << c.name;
    }
}

// BEGIN fails with its statement (the file is locked by another connection): the transaction
// fails even when the action goes on without that statement, and runs nothing more.
TEST_F(TransactionTurnsTest, AFailedBeginFailsTheTransaction) {
    // Keeps the wait for the locked file to about 20 milliseconds before SQLite reports it busy.
    runSync(db->executeBatch("PRAGMA busy_timeout=20"));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dir.filePath("turns.db").toUtf8().constData(), &other), SQLITE_OK);
    // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first write.
    // Readers are not shut out, so the count in outcome() still works while the lock is held.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    bool secondRefused = false;
    const auto [ok, rows] = outcome([&secondRefused](SqlTransaction& txn) -> QCoro::Task<void> {
        // The error is swallowed so that the action ends normally; the reported failure then has
        // to come from the transaction itself.
        try {
            QCoro::Task<int> inserting8 = insertOne(txn);
            co_await std::move(inserting8);
        } catch (const std::exception&) {
        }
        try {
            QCoro::Task<int> inserting9 = insertOne(txn);
            co_await std::move(inserting9);
        } catch (const tvlo::db::SqliteError& e) {
            // The code tells a refusal from a second attempt at the locked file, which would give
            // SQLITE_BUSY.
            secondRefused = e.code() == SQLITE_MISUSE;
        }
    });
    // Releases the lock, which the transaction at the end needs in order to insert its row.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(secondRefused);
    EXPECT_EQ(rows, 0);
    // The connection is free again for the next transaction.
    EXPECT_EQ(outcome([](SqlTransaction& txn) -> QCoro::Task<void> {
                  QCoro::Task<int> inserting = insertOne(txn);
                  co_await std::move(inserting);
              }),
              std::make_pair(true, qint64(1)));
}
