// The operation gate and the writing database's lifecycle: one open for many callers, closes
// that wait for work in flight, and operations that outlive their session.
#include "data/local/writer_schema.h"
#include "data/local/tb_base.h"
#include "local_db_fixture.h"

#include <QFileInfo>

using tvlo::db::AsyncCompletion;
using tvlo::db::SqlTransaction;
using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

QCoro::Task<quintptr> touch(WriterDatabase db) {
    co_await db->query("SELECT COUNT(*) FROM book");
    co_return reinterpret_cast<quintptr>(db.get());
}

// An operation that holds its file until the test releases it.
struct HeldOperation {
    AsyncCompletion<void> release;
    std::shared_ptr<WriterDatabase> seen = std::make_shared<WriterDatabase>();
    QCoro::Task<bool> start() {
        auto gate = release;
        auto seenDb = seen;
        return TBBase::runTransaction([gate, seenDb](SqlTransaction& txn) -> QCoro::Task<void> {
            *seenDb = txn.database().shared_from_this();
            co_await txn.insert("INSERT INTO book_sync(lastSyncUsn) VALUES(1)", tvlo::db::SqlArgs());
            co_await gate;
        });
    }
};

QString failureText(QCoro::Task<quintptr>&& task) {
    try {
        runSync(std::move(task));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

const QString kSessionChanged =
    QStringLiteral("WriterDatabaseSessionChangedException: 写作数据库所属账号已经变更");

} // namespace

class GateTest : public LocalDbTest {};

TEST_F(GateTest, ConcurrentOperationsShareOneOpen) {
    auto& db = WriterDB::instance();
    const int opensBefore = db.openCount();
    std::vector<QCoro::Task<quintptr>> tasks;
    for (int i = 0; i < 50; ++i) {
        tasks.push_back(db.useCurrentDatabase([](WriterDatabase d) { return touch(d); }));
    }
    std::set<quintptr> handles;
    for (auto& t : tasks) {
        handles.insert(runSync(std::move(t)));
    }
    // Later operations keep using the open file.
    for (int i = 0; i < 3; ++i) {
        handles.insert(runSync(db.useCurrentDatabase([](WriterDatabase d) { return touch(d); })));
    }
    EXPECT_EQ(db.openCount() - opensBefore, 1);
    EXPECT_EQ(handles.size(), 1u);
    EXPECT_EQ(db.offlineGate().inFlight(), 0);
    EXPECT_TRUE(QFileInfo::exists(WriterDB::databasePath(0)));
}

TEST_F(GateTest, CloseWaitsForOperationsInFlightAndReopensAfterwards) {
    auto& db = WriterDB::instance();
    HeldOperation held;
    auto op = held.start();
    ASSERT_TRUE(waitUntil([&] { return *held.seen != nullptr; }));

    auto close = db.closeOfflineDB();
    QCoreApplication::processEvents();
    EXPECT_FALSE(close.isReady());
    EXPECT_TRUE((*held.seen)->isOpen());
    EXPECT_TRUE(db.offlineGate().isClosing());

    held.release.complete();
    EXPECT_TRUE(runSync(std::move(op)));
    runSync(std::move(close));
    EXPECT_FALSE((*held.seen)->isOpen());
    EXPECT_FALSE(db.offlineGate().isClosing());

    // The next operation reopens the file, with the committed row in it.
    const int opensBefore = db.openCount();
    const auto rows = runSync(TBBase().rawQuery("SELECT lastSyncUsn FROM book_sync"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(db.openCount() - opensBefore, 1);
}

TEST_F(GateTest, SecondCloseSharesTheFirstAndFailuresStillRelease) {
    DatabaseOperationGate gate;
    AsyncCompletion<void> hold;
    auto failing = gate.run([hold]() -> QCoro::Task<int> {
        co_await hold;
        throw std::runtime_error("写入失败");
    });
    int firstRuns = 0;
    int secondRuns = 0;
    auto first = gate.close([&firstRuns]() -> QCoro::Task<void> {
        ++firstRuns;
        co_return;
    });
    auto second = gate.close([&secondRuns]() -> QCoro::Task<void> {
        ++secondRuns;
        co_return;
    });
    // Refused while closing, without starting the action.
    bool started = false;
    auto refused = gate.run([&started]() -> QCoro::Task<int> {
        started = true;
        co_return 1;
    });
    EXPECT_THROW(runSync(std::move(refused)), DatabaseOperationGateClosingException);
    EXPECT_FALSE(started);
    EXPECT_EQ(firstRuns, 0);

    hold.complete();
    EXPECT_THROW(runSync(std::move(failing)), std::runtime_error);
    runSync(std::move(first));
    runSync(std::move(second));
    EXPECT_EQ(firstRuns, 1);
    EXPECT_EQ(secondRuns, 0);
    EXPECT_EQ(gate.inFlight(), 0);
    EXPECT_FALSE(gate.isClosing());
    EXPECT_EQ(runSync(gate.run([]() -> QCoro::Task<int> { co_return 7; })), 7);
}

TEST_F(GateTest, OperationOfAFinishedSessionFailsAndTouchesNoFile) {
    auto& session = AccountSessionState::instance();
    auto& db = WriterDB::instance();
    // User 3's file is open and busy.
    session.beginSession(3, "token-3");
    HeldOperation held;
    auto op = held.start();
    ASSERT_TRUE(waitUntil([&] { return *held.seen != nullptr; }));

    // User 1 starts an operation: it first has to close user 3's file.
    session.beginSession(1, "token-1");
    auto stale = db.useCurrentDatabase([](WriterDatabase d) { return touch(d); });
    QCoreApplication::processEvents();
    // Before that close can run, user 2 signs in.
    session.beginSession(2, "token-2");
    held.release.complete();
    EXPECT_TRUE(runSync(std::move(op)));

    EXPECT_EQ(failureText(std::move(stale)), kSessionChanged);
    EXPECT_FALSE(QFileInfo::exists(WriterDB::databasePath(1)));
    EXPECT_FALSE(QFileInfo::exists(WriterDB::databasePath(2)));
    EXPECT_FALSE(QFileInfo::exists(WriterDB::databasePath(0)));

    // The next operation opens user 2's file.
    runSync(db.useCurrentDatabase([](WriterDatabase d) { return touch(d); }));
    EXPECT_TRUE(QFileInfo::exists(WriterDB::databasePath(2)));
    EXPECT_EQ(userVersionOf(WriterDB::databasePath(2)), WriterSchema::version);
    EXPECT_FALSE(QFileInfo::exists(WriterDB::databasePath(1)));
}

TEST_F(GateTest, SignedOutOperationsUseTheOfflineFileAndOnlineNeedsASession) {
    auto& db = WriterDB::instance();
    runSync(db.useCurrentDatabase([](WriterDatabase d) { return touch(d); }));
    EXPECT_TRUE(QFileInfo::exists(WriterDB::databasePath(0)));

    LogCatcher log;
    try {
        runSync(db.useOnlineDatabase([](WriterDatabase d) { return touch(d); }));
        FAIL() << "expected a failure";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "在线数据库初始化异常，用户未登录");
    }
    EXPECT_TRUE(log.contains("在线数据库初始化异常，用户未登录"));
}

TEST_F(GateTest, DropWaitsForTheRunningOperationRefusesNewOnesAndRemovesCompanions) {
    auto& db = WriterDB::instance();
    const QString path = WriterDB::databasePath(0);
    HeldOperation held;
    auto op = held.start();
    ASSERT_TRUE(waitUntil([&] { return *held.seen != nullptr; }));
    EXPECT_TRUE(QFileInfo::exists(path + "-wal"));

    auto drop = db.dropOfflineDB();
    // Work arriving during the drop is refused; a transaction reports false quietly.
    LogCatcher log;
    EXPECT_EQ(failureText(db.useOfflineDatabase([](WriterDatabase d) { return touch(d); })), kSessionChanged);
    EXPECT_FALSE(runSync(TBBase::runTransaction([](SqlTransaction&) -> QCoro::Task<void> { co_return; })));
    EXPECT_FALSE(log.contains("runTransaction 失败"));
    EXPECT_TRUE(QFileInfo::exists(path));

    held.release.complete();
    EXPECT_TRUE(runSync(std::move(op)));
    runSync(std::move(drop));
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_FALSE(QFileInfo::exists(path + suffix)) << suffix;
    }

    // A stale WAL left beside a dropped file is removed too, never replayed into the new one.
    runSync(db.closeOfflineDB());
    {
        QFile stray(path + "-wal");
        ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
        stray.write("stale");
    }
    runSync(db.dropOfflineDB());
    EXPECT_FALSE(QFileInfo::exists(path + "-wal"));

    // The next signed-out operation recreates the file with the full schema and no old rows.
    const auto rows = runSync(TBBase().rawQuery("SELECT COUNT(*) AS n FROM book_sync"));
    EXPECT_EQ(rows.front()["n"], 0);
    EXPECT_EQ(userVersionOf(path), WriterSchema::version);
}

TEST_F(GateTest, BothWritingDatabasesCommitWithFullSync) {
    // synchronous is a setting of the connection, so it is read through the app's own one.
    auto synchronous = [] {
        const TBBase base;
        const tvlo::db::SqlRows rows = runSync(base.rawQuery("PRAGMA synchronous"));
        return rows.empty() ? Json() : rows.front().value("synchronous", Json());
    };
    EXPECT_EQ(synchronous(), 2) << "the signed-out file: FULL is 2";
    AccountSessionState::instance().beginSession(4, "token-4");
    EXPECT_EQ(synchronous(), 2) << "the signed-in user's file";
    EXPECT_TRUE(QFileInfo::exists(WriterDB::databasePath(4)));
}

TEST_F(GateTest, TheProgramsEndClosesEveryFileWhateverStillHoldsIt) {
    runSync(TBBase().rawUpdate("INSERT INTO book_sync(lastSyncUsn) VALUES(7)", tvlo::db::SqlArgs()));
    WriterDatabase held = runSync(WriterDB::instance().useCurrentDatabase(
        [](WriterDatabase d) -> QCoro::Task<WriterDatabase> { co_return d; }));
    ASSERT_TRUE(held->isOpen());

    tvlo::db::SqliteDatabase::closeAllNow();
    EXPECT_FALSE(held->isOpen());
    EXPECT_THROW(runSync(held->query("SELECT 1")), tvlo::db::SqliteError);
    // A later open (a test, not the ended program) gets a handle of its own, with the row kept.
    const auto rows = runSync(TBBase().rawQuery("SELECT lastSyncUsn FROM book_sync"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front()["lastSyncUsn"], 7);
}
