// The row rules of synchronised tables, the transaction runner and the sync bookkeeping
// mappers, on real files through the current session's gate.
#include "data/local/mapper/writer/tb_feature_sync_state.h"
#include "data/local/mapper/writer/tb_sync.h"
#include "data/local/query_condition_builder.h"
#include "data/local/tb_base.h"
#include "local_db_fixture.h"
#include "support/manual_clock.h"

#include <QRegularExpression>

using tvlo::db::SqlArgs;
using tvlo::db::sqlArgs;
using tvlo::db::SqlTransaction;
using tvlo::test::runSync;

namespace {

// The names here match the keys that chapter() fills in and the columns of the real book_chapter
// table, sixteen in each. Several tests compare a whole stored row with the JSON handed in, so a
// column added in just one of these places breaks those comparisons.
const SyncTable kChapter{"book_chapter",
                         {"id", "bookId", "volumeId", "title", "content", "lastInputPosition", "wordCount",
                          "type", "sort", "usn", "conflict", "dirty", "expunged", "createdAt", "updatedAt",
                          "deletedAt"}};

// A chapter mapper on plain rows, as a table mapper builds on the base.
class TBTestChapter : public TBBase {
public:
    using TBBase::TBBase;
    // The row is taken by reference because the base writes its stamps back into it: after a local
    // create the caller's own JSON already shows dirty 1 and the new createdAt. The caller
    // therefore passes a named object, not a temporary.
    QCoro::Task<qint64> create(Json& row, bool isSyncData = false) {
        return insertRecord(kChapter, row, false, isSyncData);
    }
    QCoro::Task<int> update(Json& row, bool isSyncData = false) {
        return updateRecord(kChapter, row, isSyncData);
    }
    QCoro::Task<void> applySync(Json row) { return applySyncRecord(kChapter, std::move(row)); }
    QCoro::Task<void> acknowledge(Json row, qint64 usn) {
        return acknowledgeSync(kChapter, std::move(row), usn);
    }
    QCoro::Task<int> hardDelete(std::string id, bool neverSynced) {
        return hardDeleteRow(kChapter, id, neverSynced);
    }
    QCoro::Task<int> softDelete(std::string id) { return softDeleteRow(kChapter, id); }
    QCoro::Task<qint64> total(std::optional<bool> dirty = std::nullopt) {
        return getTotalRow("book_chapter", dirty);
    }
    std::optional<Json> find(const std::string& id) { return runSync(findRow("book_chapter", id)); }
};

// Builds a complete row. The fixed times 100 and 200 lie far below the manual clock's start, so a
// test can tell at once whether a time was kept from the input or stamped on writing.
Json chapter(const std::string& id, const std::string& content, qint64 usn, int dirty) {
    return Json{{"id", id},          {"bookId", "b1"},     {"volumeId", "v1"},
                {"title", "第一章"}, {"content", content}, {"lastInputPosition", -1},
                {"wordCount", 2},    {"type", 0},          {"sort", 1},
                {"usn", usn},        {"conflict", 0},      {"dirty", dirty},
                {"expunged", 0},     {"createdAt", 100},   {"updatedAt", 200},
                {"deletedAt", 0}};
}

class RowRulesTest : public LocalDbTest {
protected:
    ManualClock clock{1'700'000'000'000};
    void SetUp() override {
        LocalDbTest::SetUp();
        // The clock is a member of the fixture, so the global pointer set here has to be cleared
        // in TearDown before the fixture object is destroyed.
        Clock::setInstance(&clock);
    }
    void TearDown() override {
        Clock::setInstance(nullptr);
        LocalDbTest::TearDown();
    }
    TBTestChapter mapper;
};

} // namespace

// A local write overrides what the caller put in the bookkeeping columns, while synchronised data
// keeps its own createdAt and is stored clean: c1 goes in with dirty 0 and comes out 1, c2 goes in
// with dirty 1 and comes out 0.
TEST_F(RowRulesTest, LocalCreateAndUpdateMarkDirtyButAnEqualUpdateWritesNothing) {
    Json row = chapter("c1", "正文", 0, 0);
    runSync(mapper.create(row));
    EXPECT_EQ(row["dirty"], 1);
    EXPECT_EQ(row["createdAt"], clock.nowMs());
    EXPECT_EQ(*mapper.find("c1"), row);

    Json pulled = chapter("c2", "云端", 4, 1);
    runSync(mapper.create(pulled, /*isSyncData=*/true));
    EXPECT_EQ((*mapper.find("c2"))["dirty"], 0);
    EXPECT_EQ((*mapper.find("c2"))["createdAt"], 100);

    // The same JSON as the stored row: nothing written, dirty stays 0.
    Json same = *mapper.find("c2");
    // Time moves on so that an update which wrongly stamped the unchanged row would show up as a
    // different updatedAt in the comparison below.
    clock.advance(1000);
    EXPECT_EQ(runSync(mapper.update(same)), 0);
    EXPECT_EQ(*mapper.find("c2"), same);

    Json edited = same;
    edited["content"] = "改过";
    EXPECT_EQ(runSync(mapper.update(edited)), 1);
    EXPECT_EQ((*mapper.find("c2"))["dirty"], 1);
    EXPECT_EQ((*mapper.find("c2"))["updatedAt"], clock.nowMs());
    EXPECT_EQ((*mapper.find("c2"))["createdAt"], 100);
}

TEST_F(RowRulesTest, PulledRowsOverwriteOnlyWhenNewerThanALocalEdit) {
    Json local = chapter("c1", "本地", 5, 1);
    runSync(mapper.create(local, true));
    // Creating a row as sync data stores dirty 0 even though the JSON says 1, so the local edit
    // has to be imitated by raw SQL. The row now stands at usn 5 and dirty.
    runSync(mapper.rawUpdate("UPDATE book_chapter SET dirty=1 WHERE id='c1'"));

    // An equal usn (5 against 5) is not newer, so the local edit survives. With usn 6 the pulled
    // row replaces the content and clears dirty, and the edit is lost.
    runSync(mapper.applySync(chapter("c1", "云端同版", 5, 0)));
    EXPECT_EQ((*mapper.find("c1"))["content"], "本地");
    EXPECT_EQ((*mapper.find("c1"))["dirty"], 1);

    runSync(mapper.applySync(chapter("c1", "云端新版", 6, 0)));
    EXPECT_EQ((*mapper.find("c1"))["content"], "云端新版");
    EXPECT_EQ((*mapper.find("c1"))["dirty"], 0);
    EXPECT_EQ((*mapper.find("c1"))["usn"], 6);

    runSync(mapper.applySync(chapter("c9", "新行", 7, 0)));
    EXPECT_EQ((*mapper.find("c9"))["dirty"], 0);

    // An expunged row that is pulled removes the stored one instead of overwriting it, so no
    // marker stays behind.
    Json gone = chapter("c9", "新行", 8, 0);
    gone["expunged"] = 1;
    runSync(mapper.applySync(gone));
    EXPECT_FALSE(mapper.find("c9"));
}

TEST_F(RowRulesTest, AcknowledgementClearsDirtyOnlyForTheRowAsPushed) {
    Json row = chapter("c1", "初稿", 3, 0);
    runSync(mapper.create(row));
    // The snapshot is read back from the table rather than taken from the input, because
    // acknowledgement compares the pushed row with the stored one, and the stored one carries the
    // stamps.
    const Json pushed = *mapper.find("c1");

    // Edited again while the push was under way: stays dirty, usn still rises.
    Json edited = pushed;
    edited["content"] = "二稿";
    clock.advance(10);
    runSync(mapper.update(edited));
    runSync(mapper.acknowledge(pushed, 9));
    EXPECT_EQ((*mapper.find("c1"))["dirty"], 1);
    EXPECT_EQ((*mapper.find("c1"))["usn"], 9);

    // Unchanged: clean; a lower usn never lowers the stored one.
    const Json second = *mapper.find("c1");
    // The pushed row equals the stored one, so dirty is cleared. The usn stays at the higher of
    // the two values, here 9 rather than 4.
    runSync(mapper.acknowledge(second, 4));
    EXPECT_EQ((*mapper.find("c1"))["dirty"], 0);
    EXPECT_EQ((*mapper.find("c1"))["usn"], 9);

    // A synced row deleted for good is marked, pushed, and removed by its acknowledgement.
    runSync(mapper.hardDelete("c1", /*neverSynced=*/false));
    const Json expunged = *mapper.find("c1");
    EXPECT_EQ(expunged["expunged"], 1);
    EXPECT_EQ(expunged["dirty"], 1);
    EXPECT_EQ(expunged["deletedAt"], clock.nowMs());
    runSync(mapper.acknowledge(expunged, 10));
    EXPECT_FALSE(mapper.find("c1"));

    // A never-synced row goes at once; acknowledging a missing row does nothing.
    Json fresh = chapter("c2", "草稿", 0, 0);
    runSync(mapper.create(fresh));
    runSync(mapper.hardDelete("c2", /*neverSynced=*/true));
    EXPECT_FALSE(mapper.find("c2"));
    runSync(mapper.acknowledge(fresh, 11));
}

// The three rows cover the three states of dirty: a is created locally and gets 1, b comes from
// sync and gets 0, and c is set to NULL.
TEST_F(RowRulesTest, CountsAndConditions) {
    EXPECT_EQ(runSync(mapper.total()), 0);
    Json a = chapter("a", "x", 1, 0);
    Json b = chapter("b", "x", 1, 0);
    Json c = chapter("c", "x", 1, 0);
    runSync(mapper.create(a));
    runSync(mapper.create(b, true));
    runSync(mapper.create(c, true));
    runSync(mapper.rawUpdate("UPDATE book_chapter SET dirty=NULL WHERE id='c'"));
    // NULL is counted only without a filter. The dirty and clean counts add up to 2, not 3.
    EXPECT_EQ(runSync(mapper.total()), 3);
    EXPECT_EQ(runSync(mapper.total(true)), 1);
    EXPECT_EQ(runSync(mapper.total(false)), 1);

    // With no conditions the builder still returns an expression, so it can follow WHERE without a
    // special case.
    QueryConditionBuilder none;
    EXPECT_EQ(none.joinConditions(), "1=1");
    EXPECT_EQ(runSync(mapper.rawQuery("SELECT id FROM book_chapter WHERE " + none.joinConditions())).size(),
              3u);

    runSync(mapper.softDelete("b"));
    // Placeholders and arguments are collected in the same order, so both have to go to the query
    // together. Row b fails on deletedAt, and c fails because NULL = 1 is not true, which leaves
    // a.
    QueryConditionBuilder live;
    live.addIsDeleted(false);
    live.addEquals("bookId", "b1");
    live.addFlag("dirty", true);
    EXPECT_EQ(live.joinConditions(), "deletedAt = ? AND bookId = ? AND dirty = ?");
    const auto rows = runSync(
        mapper.rawQuery("SELECT id FROM book_chapter WHERE " + live.joinConditions(), live.arguments));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["id"], "a");
    // Values are bound, never spliced: a quote in a value is just text.
    const auto quoted =
        runSync(mapper.rawQuery("SELECT id FROM book_chapter WHERE id = ?", sqlArgs("a' OR '1'='1")));
    EXPECT_TRUE(quoted.empty());
}

TEST_F(RowRulesTest, FailingTransactionLeavesNothingAndLogsTwice) {
    LogCatcher log;
    const bool ok = runSync(TBBase::runTransaction([](SqlTransaction& txn) -> QCoro::Task<void> {
        TBTestChapter bound(&txn);
        Json row = chapter("t1", "事务内", 0, 0);
        // This insert succeeds before the next statement fails, so the missing t1 afterwards
        // proves that the finished write was rolled back too.
        co_await bound.create(row);
        co_await bound.rawInsert("INSERT INTO no_such_table(x) VALUES(?)", sqlArgs(1));
    }));
    // The failure is reported as a false result and does not reach the caller as an exception. The
    // log gets one line from the statement and one from the runner.
    EXPECT_FALSE(ok);
    EXPECT_FALSE(mapper.find("t1"));
    const QStringList lines = log.take();
    EXPECT_TRUE(lines.filter(QRegularExpression("^rawInsert 失败: .*no_such_table")).size() == 1)
        << lines.join("\n").toStdString();
    EXPECT_TRUE(lines.filter(QRegularExpression("^runTransaction 失败: .*no_such_table")).size() == 1);

    // A statement sent to the connection while a transaction holds it waits for the commit.
    tvlo::db::AsyncCompletion<void> inside;
    tvlo::db::AsyncCompletion<void> finish;
    // Copies of a completion share their state: completing the captured copy wakes whoever waits
    // on the outer one, and the other way round. This lets the test stop the transaction between
    // its write and its commit.
    auto txnTask = TBBase::runTransaction([inside, finish](SqlTransaction& txn) mutable -> QCoro::Task<void> {
        TBTestChapter bound(&txn);
        Json row = chapter("t2", "提交", 0, 0);
        co_await bound.create(row);
        inside.complete();
        co_await finish;
    });
    // Waits until t2 has been written inside the open transaction. Without this the query below
    // could reach the connection first and there would be nothing for it to wait for.
    runSync([](tvlo::db::AsyncCompletion<void> c) -> QCoro::Task<void> { co_await c; }(inside));
    auto outside = mapper.rawQuery("SELECT id FROM book_chapter WHERE id='t2'");
    // Gives the outside query a chance to finish, so that finding it not ready means it is really
    // held back.
    QCoreApplication::processEvents();
    EXPECT_FALSE(outside.isReady());
    finish.complete();
    EXPECT_TRUE(runSync(std::move(txnTask)));
    EXPECT_EQ(runSync(std::move(outside)).size(), 1u);
}

TEST_F(RowRulesTest, SyncBookkeeping) {
    TBSync sync;
    // Reading the last usn from an empty table yields 0 and leaves one row behind. The second read
    // finds that row and adds no other.
    EXPECT_EQ(runSync(sync.findLastSyncUsn()), 0);
    EXPECT_EQ(runSync(sync.getTotalRow()), 1);
    EXPECT_EQ(runSync(sync.findLastSyncUsn()), 0);
    EXPECT_EQ(runSync(sync.getTotalRow()), 1);

    // Bound to a transaction, as the sync engine uses it.
    EXPECT_TRUE(runSync(TBBase::runTransaction([](SqlTransaction& txn) -> QCoro::Task<void> {
        TBSync bound(&txn);
        co_await bound.updateSyncUsn(50);
    })));
    EXPECT_EQ(runSync(sync.findLastSyncUsn()), 50);
    runSync(sync.updateSyncUsn(20)); // stored as given
    EXPECT_EQ(runSync(sync.findLastSyncUsn()), 20);
    const auto syncRows = runSync(sync.rawQuery("SELECT createdAt, updatedAt FROM book_sync"));
    ASSERT_EQ(syncRows.size(), 1u);
    const auto& row = syncRows.front();
    EXPECT_TRUE(row["createdAt"].is_null());
    EXPECT_EQ(row["updatedAt"], clock.nowMs());

    TBFeatureSyncState features;
    EXPECT_FALSE(runSync(features.isInitialized("memo")));
    // The row starts uninitialised with lastUsn 42. Marking it initialised resets lastUsn to 0 and
    // stamps initializedAt, while marking memo, which has no row yet, creates its state.
    runSync(features.rawInsert("INSERT INTO feature_sync_state(feature,initialized,lastUsn) VALUES(?,?,?)",
                               sqlArgs("contentVisibility", 0, 42)));
    clock.advance(5000);
    runSync(features.markInitialized("contentVisibility"));
    runSync(features.markInitialized("memo"));
    EXPECT_TRUE(runSync(features.isInitialized("memo")));
    const auto state = runSync(
        features.rawQuery("SELECT * FROM feature_sync_state WHERE feature=?", sqlArgs("contentVisibility")));
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state.front()["lastUsn"], 0);
    EXPECT_EQ(state.front()["initialized"], 1);
    EXPECT_EQ(state.front()["initializedAt"], clock.nowMs());
}
