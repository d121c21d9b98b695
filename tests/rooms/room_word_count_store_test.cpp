// The word-count accumulator, the outbox's stored form and its store in a real settings file.
#include "services/rooms/room_word_count_accumulator.h"
#include "services/rooms/room_word_count_outbox.h"
#include "support/coro.h"
#include "support/log_catcher.h"
#include "support/manual_clock.h"
#include "support/temp_app_support.h"
#include "utils/hive/hive_util.h"
#include "utils/pending_save_util.h"

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <limits>

using tvlo::test::runSync;

namespace {

// Runs a task to its end and keeps the outcome, so a test can look at any moment whether it has
// ended without blocking on it. The error is stored before ended is set, so whoever sees ended
// true can read error. Both pointers must outlive the coroutine.
QCoro::Task<void> awaitInto(QCoro::Task<void> task, bool* ended, std::exception_ptr* error) {
    try {
        co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
    *ended = true;
}

} // namespace

// One accumulator goes through all the blocks below, so each starts from the total and pending
// words the previous one left. Moving or removing a block changes the numbers expected after it.
TEST(RoomWordCountAccumulator, KeepsOneDeltaInFlightAndSettlesItEachWay) {
    RoomWordCountAccumulator a;
    // Zero and negative changes add nothing and return 0, so deleting text never lowers the total.
    EXPECT_EQ(a.addChange(0), 0);
    EXPECT_EQ(a.addChange(-3), 0);
    EXPECT_EQ(a.total(), 0);

    // The five words are taken for sending, and two more are typed while they are in flight.
    // Restoring puts the five back beside the two: 5 + 2 = 7 pending, ready to go as one delta.
    EXPECT_EQ(a.addChange(5), 5);
    EXPECT_EQ(a.takePendingForSend(), std::optional<qint64>(5));
    EXPECT_EQ(a.takePendingForSend(), std::nullopt);
    a.addChange(2);
    EXPECT_EQ(a.takePendingForSend(), std::nullopt) << "one delta in flight";
    a.restoreInFlight();
    EXPECT_EQ(a.pending(), 7);

    // All seven words are in flight and none are pending, so the rejection takes the total from 7
    // to 0.
    EXPECT_EQ(a.takePendingForSend(), std::optional<qint64>(7));
    a.rejectInFlight();
    EXPECT_EQ(a.total(), 0) << "refused words leave the total";
    EXPECT_EQ(a.pending(), 0);

    // Four words are in flight when the connection drops and one is typed after it, a total of 5.
    // Nothing may be sent until the server's count is known; with 2 of them counted there, 5 - 2 =
    // 3 become pending again.
    a.addChange(4);
    a.takePendingForSend();
    a.markDisconnected();
    a.addChange(1);
    EXPECT_EQ(a.takePendingForSend(), std::nullopt) << "fate of the delta unknown";
    a.reconcile(2); // the server took two of the four
    EXPECT_EQ(a.total(), 5);
    EXPECT_EQ(a.pending(), 3);
    EXPECT_FALSE(a.disconnectedInFlight());

    // A server count above the local total of 5 raises the total to 9 and leaves nothing pending,
    // rather than a negative remainder.
    a.reconcile(9); // the server knows more than we do
    EXPECT_EQ(a.total(), 9);
    EXPECT_EQ(a.pending(), 0);

    // With nothing pending or in flight the snapshot replaces the total, 9 to 20. After one more
    // word the snapshot of 30 is ignored and the total stays at 20 + 1.
    a.syncServerSnapshotIfIdle(20);
    EXPECT_EQ(a.total(), 20);
    a.addChange(1);
    a.syncServerSnapshotIfIdle(30);
    EXPECT_EQ(a.total(), 21) << "not while words are pending";
}

TEST(RoomWordCountOutbox, StoredFormKeepsItsKeyOrderAndNulls) {
    // The clock must stand before the outbox is built: updatedAt is taken from it at construction,
    // and the expected text below holds this very value.
    ManualClock clock(1'700'000'000'000);
    RoomWordCountOutbox o(QStringLiteral("dev"), 12, 30, 42);
    // Compared as text, so that the order of the keys and the nulls written for absent values
    // count too.
    EXPECT_EQ(JsonUtil::dump(o.toJson()),
              R"({"schemaVersion":1,"userId":42,"roomId":12,"deviceUuid":"dev","targetWordCount":30,)"
              R"("cumulativeInput":true,"reportSessionId":null,"lastIssuedSequence":0,"lastAckedSequence":0,)"
              R"("inFlightSequence":null,"inFlightTargetWordCount":null,"updatedAt":1700000000000})");
    o.reportSessionId = QStringLiteral("s1");
    o.inFlightSequence = 3;
    o.inFlightTargetWordCount = 31;
    // The round trip is compared through toJson(), which covers every stored field, the optional
    // ones now being set.
    const RoomWordCountOutbox back = RoomWordCountOutbox::fromJson(o.toJson());
    EXPECT_EQ(back.toJson(), o.toJson());
}

// The text written to the settings store is the compact text of the stored form, whatever
// the identifiers hold.
TEST(RoomWordCountOutbox, StoredTextIsTheCompactTextOfTheStoredForm) {
    ManualClock clock(1'700'000'000'000);
    // Identifiers that are hard to write as JSON: empty, quotes and backslashes, control
    // characters, text beyond ASCII with a character that takes two UTF-16 units, and half of such
    // a pair, which has no valid UTF-8 form.
    const QString texts[] = {
        QStringLiteral("device-here"),
        QStringLiteral(""),
        QStringLiteral("a\"b"),
        QStringLiteral("c\\d/e"),
        QStringLiteral("line\nfeed\ttab\x01\x1f\x7f"),
        QStringLiteral("书房电脑 🖋"),
        QString(QChar(0xD800)) + QStringLiteral("x"), // a lone surrogate
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        RoomWordCountOutbox o(text, 12, 30, 42);
        EXPECT_EQ(o.toText(), JsonUtil::dumpQ(o.toJson()));
        o.reportSessionId = text;
        o.cumulativeInput = false;
        // The ends of the 64-bit range check the longest numbers and the sign. An in-flight
        // sequence of 0 is a set value and must not be written as null, which stands for absent.
        o.lastIssuedSequence = std::numeric_limits<qint64>::max();
        o.lastAckedSequence = -1;
        o.inFlightSequence = 0;
        o.inFlightTargetWordCount = std::numeric_limits<qint64>::min();
        o.updatedAt = 0;
        EXPECT_EQ(o.toText(), JsonUtil::dumpQ(o.toJson()));
    }
}

TEST(RoomWordCountOutbox, ReadsLenientlyAndMigratesTheOlderForm) {
    ManualClock clock;
    // A user id stored as a floating-point number and a room id stored as text are both still read
    // as integers, and the negative target becomes 0. The missing updatedAt is filled from the
    // clock.
    const Json stored = JsonUtil::parse(std::string(
        R"({"schemaVersion":1,"userId":12.0,"roomId":"34","deviceUuid":"d","targetWordCount":-5,"reportSessionId":"s","lastIssuedSequence":4})"));
    RoomWordCountOutbox o = RoomWordCountOutbox::fromJson(stored);
    EXPECT_EQ(o.userId, 12);
    EXPECT_EQ(o.roomId, 34);
    EXPECT_EQ(o.targetWordCount, 0);
    EXPECT_FALSE(o.cumulativeInput) << "missing counts as the older form";
    EXPECT_EQ(o.updatedAt, clock.nowMs());
    // Migration takes the given count as the new target and drops the session together with its
    // numbering: the last issued sequence goes from 4 back to 0.
    o.migrateToCumulativeInput(17);
    EXPECT_TRUE(o.cumulativeInput);
    EXPECT_EQ(o.targetWordCount, 17);
    EXPECT_EQ(o.reportSessionId, std::nullopt);
    EXPECT_EQ(o.lastIssuedSequence, 0);
}

// Each test opens the settings store before its body and closes it after. The repository is a
// member, so it is destroyed only after TearDown has closed the store; the clock is declared
// before it and so outlives it.
class RoomWordCountOutboxRepositoryTest : public AppSupportTest {
protected:
    void SetUp() override { runSync(HiveUtil::init()); }
    void TearDown() override { HiveUtil::closeForTesting(); }
    ManualClock clock;
    LogCatcher logs;
    RoomWordCountOutboxRepository repo;
};

TEST_F(RoomWordCountOutboxRepositoryTest, UnreadableEntriesAreLoggedAndDeleted) {
    const QString key = RoomWordCountOutboxRepository::keyFor(42);
    EXPECT_EQ(key, QStringLiteral("roomWordCountOutboxV2:42"));
    // Each entry fails in its own way: another schema version, an empty device id, an array in
    // place of an object, and text that is not JSON.
    const QStringList bad = {
        QStringLiteral(R"({"schemaVersion":2,"userId":42,"roomId":1,"deviceUuid":"d","targetWordCount":1})"),
        QStringLiteral(R"({"schemaVersion":1,"userId":42,"roomId":1,"deviceUuid":"","targetWordCount":1})"),
        QStringLiteral(R"([1,2])"),
        QStringLiteral("not json"),
    };
    for (const QString& text : bad) {
        SCOPED_TRACE(text.toStdString());
        // Written straight to the store, past the repository, which would not produce such text
        // itself.
        runSync(HiveUtil().setBool(key, text));
        logs.take();
        EXPECT_EQ(repo.load(42), std::nullopt);
        EXPECT_TRUE(logs.contains(QStringLiteral("读取拼字房字数补报缓存失败: ")));
        // The deletion is queued by load() and not awaited there, so it is flushed before the key
        // is looked for.
        runSync(repo.flush());
        EXPECT_FALSE(HiveUtil().containsKey(key));
    }
    EXPECT_EQ(repo.load(42), std::nullopt) << "nothing stored";
}

TEST_F(RoomWordCountOutboxRepositoryTest, ADeleteQueuedAfterASaveWinsAndSurvivesAReopen) {
    RoomWordCountOutbox o(QStringLiteral("d"), 7, 3, 42);
    // Moves the clock past the construction time, so the check below shows that save() itself
    // stamps updatedAt on the caller's outbox.
    clock.advance(5);
    // The save is queued by the call alone, since a QCoro task runs at once up to its first
    // suspension. It is deliberately not awaited, so that the deletion meets it still in the
    // queue.
    [[maybe_unused]] QCoro::Task<void> save = repo.save(o);
    EXPECT_EQ(o.updatedAt, clock.nowMs());
    ASSERT_TRUE(repo.load(42).has_value()) << "reads see a queued save at once";
    [[maybe_unused]] QCoro::Task<void> gone = repo.remove(42);
    runSync(repo.flush());
    EXPECT_EQ(repo.load(42), std::nullopt);

    o.targetWordCount = 9;
    runSync(repo.save(o));
    HiveUtil::closeForTesting();
    runSync(HiveUtil::init());
    const std::optional<RoomWordCountOutbox> back = repo.load(42);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->toJson(), o.toJson());
}

TEST_F(RoomWordCountOutboxRepositoryTest, SavesOfOneTurnBecomeOneWriteInOrderWithDeletes) {
    RoomWordCountOutbox o(QStringLiteral("d"), 7, 1, 42);
    QCoro::Task<void> first = repo.save(o);
    o.targetWordCount = 2;
    QCoro::Task<void> second = repo.save(o);
    EXPECT_EQ(repo.load(42)->targetWordCount, 2);
    runSync(std::move(first)); // both waiters end with the one write
    runSync(std::move(second));
    EXPECT_EQ(repo.operationCount(), 1);
    // Read from the store itself, because load() would also show a save that is only queued.
    EXPECT_EQ(RoomWordCountOutbox::fromJson(
                  JsonUtil::parse(HiveUtil().getString(RoomWordCountOutboxRepository::keyFor(42))))
                  .targetWordCount,
              2);

    // The replaced save must still end, although its target of 3 is never written; otherwise its
    // waiter would hang. The deletion counts as an operation, so the count goes from 1 to 2.
    o.targetWordCount = 3;
    QCoro::Task<void> superseded = repo.save(o);
    QCoro::Task<void> gone = repo.remove(42);
    runSync(std::move(superseded));
    runSync(std::move(gone));
    EXPECT_EQ(repo.operationCount(), 2) << "the deletion replaced the save of its turn";
    EXPECT_FALSE(HiveUtil().containsKey(RoomWordCountOutboxRepository::keyFor(42)));
}

// The saves of one turn become one write, synced when any of them asked for it.
TEST_F(RoomWordCountOutboxRepositoryTest, ATurnsWriteIsSyncedWhenAnyOfItsSavesAskedForIt) {
    using D = HiveDurability;
    const struct {
        D first;
        D second;
        bool synced;
    } rows[] = {
        {D::deferred, D::deferred, false},
        {D::deferred, D::synced, true},
        {D::synced, D::deferred, true},
    };
    RoomWordCountOutbox o(QStringLiteral("d"), 7, 1, 42);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.synced);
        runSync(HiveUtil().setBool(QStringLiteral("unrelated"), true)); // syncs everything before
        const HiveDiskStats before = HiveUtil::diskStats();
        const qint64 writes = repo.operationCount();
        QCoro::Task<void> first = repo.save(o, row.first);
        // Changes the target between the two saves, so the second carries new content and not a
        // repeat of the first.
        ++o.targetWordCount;
        QCoro::Task<void> second = repo.save(o, row.second);
        runSync(std::move(first));
        runSync(std::move(second));
        EXPECT_EQ(repo.operationCount(), writes + 1);
        EXPECT_EQ(HiveUtil::diskStats().syncs, before.syncs + (row.synced ? 1 : 0));
        EXPECT_EQ(HiveUtil::diskStats().unsynced, !row.synced);
    }
    // A deferred save followed by a deletion: the deletion wins after a reopen.
    runSync(repo.save(o, D::deferred));
    runSync(repo.remove(42));
    HiveUtil::closeForTesting();
    runSync(HiveUtil::init());
    EXPECT_EQ(repo.load(42), std::nullopt);
}

// A lazy save waits for its window unless something hands it over first: a save for the end
// of the turn takes it along, and a flush, the program's pending saves or a deletion end it.
TEST_F(RoomWordCountOutboxRepositoryTest, ALazySaveWaitsForItsWindowOrWhatHandsItOverFirst) {
    const QString key = RoomWordCountOutboxRepository::keyFor(42);
    auto storedTarget = [&] {
        return RoomWordCountOutbox::fromJson(JsonUtil::parse(HiveUtil().getString(key))).targetWordCount;
    };
    RoomWordCountOutbox o(QStringLiteral("d"), 7, 1, 42);
    // Other code may have pending saves registered, so the checks below compare with this starting
    // count.
    const int registered = PendingSaveUtil::count();
    QCoro::Task<void> lazy = repo.save(o, HiveDurability::deferred, OutboxSaveTiming::soon);
    // Ends the turn: a save with the usual timing would be written here, while the lazy one must
    // stay unwritten.
    QCoreApplication::processEvents();
    EXPECT_EQ(repo.operationCount(), 0);
    EXPECT_EQ(repo.load(42)->targetWordCount, 1) << "reads see it at once";
    // One millisecond short of the window nothing is written; the last one closes it.
    clock.advance(RoomWordCountOutboxRepository::lazyWriteMs - 1);
    EXPECT_EQ(repo.operationCount(), 0);
    clock.advance(1);
    runSync(std::move(lazy));
    EXPECT_EQ(repo.operationCount(), 1);
    EXPECT_EQ(storedTarget(), 1);
    EXPECT_EQ(PendingSaveUtil::count(), registered);

    enum class Then { endOfTurnSave, flush, pendingSaves, remove };
    for (const Then then : {Then::endOfTurnSave, Then::flush, Then::pendingSaves, Then::remove}) {
        SCOPED_TRACE(int(then));
        const qint64 before = repo.operationCount();
        o.targetWordCount += 1;
        QCoro::Task<void> waiting = repo.save(o, HiveDurability::deferred, OutboxSaveTiming::soon);
        EXPECT_EQ(PendingSaveUtil::count(), registered + 1);
        switch (then) {
        case Then::endOfTurnSave:
            // The target rises a second time, so the stored value tells the newer save from the
            // lazy one it takes along.
            o.targetWordCount += 1;
            runSync(repo.save(o, HiveDurability::deferred));
            break;
        case Then::flush:
            runSync(repo.flush());
            break;
        case Then::pendingSaves:
            runSync(PendingSaveUtil::flushAll());
            break;
        case Then::remove:
            runSync(repo.remove(42));
            break;
        }
        // The lazy save's own waiter must end whichever way the window was closed, the deletion
        // included.
        runSync(std::move(waiting));
        EXPECT_EQ(repo.operationCount(), before + 1) << "one write or the deletion alone";
        EXPECT_EQ(PendingSaveUtil::count(), registered);
        if (then == Then::remove) {
            EXPECT_FALSE(HiveUtil().containsKey(key));
        } else {
            EXPECT_EQ(storedTarget(), o.targetWordCount);
        }
        // Passes the whole length of the original window, to show that its timer does not write
        // the same save again.
        clock.advance(RoomWordCountOutboxRepository::lazyWriteMs);
        EXPECT_EQ(repo.operationCount(), before + 1) << "the closed window writes nothing more";
    }
}

// Whatever the store answers, a waiter never resumes inside a call of the repository: a write
// that fails at once (the store is closed) ends the save from the event loop, with its error.
TEST_F(RoomWordCountOutboxRepositoryTest, AWriteThatFailsAtOnceEndsItsSaveFromTheEventLoop) {
    RoomWordCountOutbox o(QStringLiteral("d"), 7, 1, 42);
    bool ended = false;
    std::exception_ptr error;
    QCoro::Task<void> watching = awaitInto(repo.save(o), &ended, &error);
    // The store is closed while the save is still queued, so the write started by flush() fails at
    // once. No events run between here and the check of ended, so a waiter resumed directly would
    // already have set it.
    HiveUtil::closeForTesting();
    QCoro::Task<void> handedOver = repo.flush();
    EXPECT_FALSE(ended) << "resumed inside flush()";
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return ended; }));
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), RoomWordCountOutboxFormatError);
    // A failed write is not counted as an operation.
    EXPECT_EQ(repo.operationCount(), 0);
}
