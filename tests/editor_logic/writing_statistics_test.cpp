// Writing statistics of the bottom bar's controller on a real signed-out writing database with a
// manual clock (TZ=Asia/Shanghai): what an input counts, the session clock, the day buckets and
// batches, and the rows they become.
#include "data/account/account_session_state.h"
#include "data/local/mapper/writer/tb_statistic.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/book/logics/editor_bottom_bar_logic.h"
#include "services/rooms/spelling_logic.h"
#include "platform/router/service_locator.h"
#include "services/plan/code_word_plan_repository.h"
#include "support/coro.h"
#include "support/log_catcher.h"
#include "writer_mappers/writer_mapper_fixture.h"

#include <QRegularExpression>

using tvlo::test::runSync;

namespace {

// Reads the parts as local time, so day boundaries in these tests are local midnights.
qint64 wsLocalMs(int y, int m, int d, int h, int min, int s = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min, s)).toMSecsSinceEpoch();
}

class RecordingSpelling : public SpellingLogic {
public:
    QList<qint64> deltas;
    // Only records the length change, so a test can tell an input that was sent to the room from
    // one that was not.
    void syncChangedLength(qint64 delta) override { deltas << delta; }
};

class WritingStatisticsTest : public WriterMapperTest {
protected:
    // Owned by the ServiceLocator from SetUp until TearDown removes it.
    RecordingSpelling* spelling = nullptr;
    std::unique_ptr<EditorBottomBarLogic> bar;
    bool eligible = true;
    int documentInputs = 0;

    void SetUp() override {
        WriterMapperTest::SetUp();
        // Set before the controller exists, so that it starts on a known day, far from midnight.
        clock.setNowMs(wsLocalMs(2024, 5, 10, 10, 0));
        spelling = static_cast<RecordingSpelling*>(
            ServiceLocator::instance().put<SpellingLogic>(std::make_unique<RecordingSpelling>()));
        bar = makeBar();
    }
    void TearDown() override {
        // Closing starts a last store, which has to finish before the database goes away. A test
        // that has already destroyed its controller skips this.
        if (bar) {
            bar->onClose();
            settle();
            bar.reset();
        }
        ServiceLocator::instance().remove<SpellingLogic>();
        WriterMapperTest::TearDown();
    }
    std::unique_ptr<EditorBottomBarLogic> makeBar() {
        auto b = std::make_unique<EditorBottomBarLogic>();
        // Stands in for the editor's own check; tests flip `eligible` to close the gate in the
        // middle of a session.
        b->sessionEligibilityCheck = [this] { return eligible; };
        b->onDocumentInput = [this] { ++documentInputs; };
        return b;
    }
    // Lets queued stores and checkpoints finish.
    void settle() {
        // One finished step may queue the next, so a single pass over the events would not be
        // enough.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
        }
        // Makes a round trip through the database, after which the last pass delivers results that
        // became ready meanwhile.
        runSync(base.rawQuery("SELECT 1", {}));
        QCoreApplication::processEvents();
    }
    tvlo::db::SqlRows statisticRows() { return rows("SELECT * FROM book_statistic ORDER BY createdAt"); }
    // Advances in one-second steps, as the eligibility poll would settle.
    void advanceSeconds(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            clock.advance(1000);
        }
    }
};

QString units(const QString& piece, int times) {
    QString out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

} // namespace

TEST_F(WritingStatisticsTest, AnInputCountsByItsLengthAndItsCountedCharacters) {
    const QString pair = QString::fromUtf8("😀");
    // `words` is what the input adds to the count, `timing` whether it starts the input clock, and
    // `room` the deltas sent to the spelling room.
    struct Row {
        const char* name;
        QString inserted;
        qint64 words;
        bool timing;
        QList<qint64> room;
    };
    // Lengths are in UTF-16 units. Above 40 an input adds no words and starts no clock; up to 40
    // it counts; only up to 15 does it also go to the room. An emoji is two units, so 20 of them
    // count as 40 and 21 are already too long. Blanks and deletions start the clock but add
    // nothing and send nothing.
    const QList<Row> table = {
        {"41 units: activity only", units("a", 41), 0, false, {}},
        {"40 units: counted, not sent", units("a", 40), 40, true, {}},
        {"16 units: counted, not sent", units("字", 16), 16, true, {}},
        {"15 units: sent to the room", units("字", 15), 15, true, {15}},
        {"one counted character among blanks", QStringLiteral("  a"), 1, true, {1}},
        {"blanks and a line feed", QStringLiteral("   \n"), 0, true, {}},
        {"deletion", QString(), 0, true, {}},
        {"21 surrogate pairs (42 units)", units(pair, 21), 0, false, {}},
        {"20 surrogate pairs (40 units)", units(pair, 20), 40, true, {}},
        {"8 surrogate pairs (16 units)", units(pair, 8), 16, true, {}},
        {"7 surrogate pairs (14 units)", units(pair, 7), 14, true, {14}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        // A fresh controller per row, so the counts start from zero and no input clock is left
        // running from the row before.
        bar = makeBar();
        spelling->deltas.clear();
        documentInputs = 0;
        bar->recordInput(row.inserted);
        EXPECT_EQ(documentInputs, 1); // every input is activity
        EXPECT_EQ(bar->writingWordCount(), row.words);
        EXPECT_EQ(bar->isInputTiming(), row.timing);
        EXPECT_EQ(spelling->deltas, row.room);
        bar->onClose();
        settle();
    }
}

TEST_F(WritingStatisticsTest, InputSecondsTickWhileTypingAndStopFiveSecondsAfterTheLastKey) {
    // One key every 200 ms for 10 s: one input second per second.
    for (int i = 0; i < 50; ++i) {
        bar->recordInput(QStringLiteral("字"));
        clock.advance(200);
    }
    // 50 keys at 200 ms make 10 s, with no gap long enough to stop the clock.
    EXPECT_EQ(bar->writingTime(), 10);
    // The last key fell at 9.8 s and is good for five more seconds, so the clock stops near 14.8 s
    // and shows 14 or 15 depending on the tick.
    clock.advance(10'000);
    EXPECT_FALSE(bar->isInputTiming());
    EXPECT_GE(bar->writingTime(), 14);
    EXPECT_LE(bar->writingTime(), 15);

    // A single keystroke is worth about five.
    auto single = makeBar();
    single->recordInput(QStringLiteral("字"));
    clock.advance(20'000);
    EXPECT_GE(single->writingTime(), 4);
    EXPECT_LE(single->writingTime(), 5);
    EXPECT_EQ(single->writingWordCount(), 1);
    // Words per hour: 1200 * 3600 / 600 = 7200. Three words in one second would give 10800 and are
    // capped at 10000; zero seconds give 0 instead of a division by zero.
    EXPECT_EQ(EditorBottomBarLogic::speedFor(1200, 600), 7200);
    EXPECT_EQ(EditorBottomBarLogic::speedFor(3, 1), 10000);
    EXPECT_EQ(EditorBottomBarLogic::speedFor(5, 0), 0);
    single->onClose();
}

TEST_F(WritingStatisticsTest, SessionTimeIsFocusForThreeMinutesThenIdleAndClockJumpsCountNothing) {
    bar->onReady();
    bar->recordSessionActivity();
    // One activity and then 200 s of silence: the first 180 are focus, the remaining 20 idle, and
    // the session is their sum.
    advanceSeconds(200);
    EXPECT_EQ(bar->focusSeconds(), 180);
    EXPECT_EQ(bar->idleSeconds(), 20);
    EXPECT_EQ(bar->sessionSeconds(), 200);

    // A ten-minute sleep: wall time and stopwatch move together, but the step is too long.
    clock.setNowMs(clock.nowMs() + 600'000);
    advanceSeconds(5);
    // Neither the 600 s jump nor the 5 s after it are counted, because the jump ended the session.
    EXPECT_EQ(bar->sessionSeconds(), 200);
    // The next activity starts a new session.
    bar->recordSessionActivity();
    advanceSeconds(3);
    EXPECT_EQ(bar->focusSeconds(), 183);

    // The system clock set 5 s ahead: wall and stopwatch more than 3 s apart.
    clock.shiftWallMs(5000);
    // The 5 s gap between the two clocks is over the limit and ends the session, so these 4 s are
    // lost as well.
    advanceSeconds(4);
    EXPECT_EQ(bar->focusSeconds(), 183);
    bar->recordSessionActivity();
    advanceSeconds(2);
    EXPECT_EQ(bar->focusSeconds(), 185);

    // Activity while not eligible (a blocking dialog) starts nothing.
    eligible = false;
    advanceSeconds(1);
    // With the gate closed this activity is ignored, and the ten seconds after it add nothing.
    bar->recordSessionActivity();
    advanceSeconds(10);
    EXPECT_EQ(bar->focusSeconds(), 186); // the second before the gate closed still counts
    // 186 s of focus plus the 20 idle seconds from the start.
    EXPECT_EQ(bar->sessionSeconds(), 206);
}

TEST_F(WritingStatisticsTest, BucketsKeepSubSecondRemaindersAndSplitAtLocalMidnight) {
    WritingStatisticAccumulator acc;
    // The accumulator works in microseconds, hence the factor of 1000 on the millisecond helper.
    const qint64 t0 = wsLocalMs(2024, 5, 10, 10, 0) * 1000;
    // A fixed clock keeps the results independent of the fixture's time.
    acc.nowUs = [t0] { return t0; };
    acc.recordSessionTime(t0, 900'000, false);
    EXPECT_EQ(acc.beginSave(), nullptr); // 0.9 s of focus alone makes no batch
    acc.recordSessionTime(t0, 700'000, false);
    acc.recordSessionTime(t0, 1'600'000, true);
    WritingStatisticBatchPtr batch = acc.beginSave();
    ASSERT_NE(batch, nullptr);
    // Focus now holds 0.9 + 0.7 = 1.6 s and idle 1.6 s. Each is cut to whole seconds by itself, so
    // the session is 1 + 1 = 2 and not the 3 that a sum of 3.2 s would give.
    EXPECT_EQ(batch->sessionSeconds, 2);
    EXPECT_EQ(batch->idleSeconds, 1);
    EXPECT_EQ(batch->recordedAtUs, t0);
    ASSERT_EQ(acc.days().size(), 1u);
    // The 0.6 s cut from each kind stay in the bucket and count towards a later batch, so frequent
    // saves lose no time.
    EXPECT_EQ(acc.days().front().second.focusMicros, 600'000);
    EXPECT_EQ(acc.days().front().second.idleMicros, 600'000);
    // Two remainders below one second do not make a batch, even though together they exceed it.
    EXPECT_EQ(acc.beginSave(), nullptr);

    // A session across midnight: the new day's bucket opens exactly at midnight.
    WritingStatisticAccumulator night;
    const qint64 late = wsLocalMs(2024, 5, 10, 23, 59, 58) * 1000;
    // Five seconds from 23:59:58: two belong to the old day and three to the new one.
    night.recordSessionTime(late, 5'000'000, false);
    // Each call takes one day, the oldest first.
    WritingStatisticBatchPtr older = night.beginSave();
    WritingStatisticBatchPtr newer = night.beginSave();
    ASSERT_TRUE(older && newer);
    EXPECT_EQ(older->recordedAtUs, late);
    EXPECT_EQ(older->sessionSeconds, 2);
    EXPECT_EQ(newer->recordedAtUs, wsLocalMs(2024, 5, 11, 0, 0) * 1000);
    EXPECT_EQ(newer->sessionSeconds, 3);
    // The running total covers both days and is not reduced by taking batches.
    EXPECT_EQ(night.sessionSeconds(), 5);
}

TEST_F(WritingStatisticsTest, ASaveAcrossMidnightWritesOneRowPerDayOlderFirst) {
    clock.setNowMs(wsLocalMs(2024, 5, 10, 23, 59, 50));
    bar->onReady();
    bar->recordInput(QStringLiteral("夜里"));
    // Ten seconds pass on each side of midnight, so both days get session time; the second input
    // then falls at 00:00:10.
    advanceSeconds(20);
    bar->recordInput(QStringLiteral("清晨写"));
    runSync(bar->saveStatistic());
    const auto stored = statisticRows();
    ASSERT_EQ(stored.size(), 2u);
    const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
    for (const Json& r : stored) {
        EXPECT_TRUE(hex32.match(QString::fromStdString(r["id"].get<std::string>())).hasMatch());
        EXPECT_EQ(r["timingVersion"], 1);
        EXPECT_EQ(r["usn"], 0);
        EXPECT_EQ(r["dirty"], 1);
    }
    EXPECT_EQ(stored[0]["createdAt"], wsLocalMs(2024, 5, 10, 23, 59, 50));
    EXPECT_EQ(stored[0]["inputWordCount"], 2);
    EXPECT_EQ(stored[0]["sessionSeconds"], 10);
    // The new day's row starts at midnight, when its first session second was counted, and not at
    // the later input.
    EXPECT_EQ(stored[1]["createdAt"], wsLocalMs(2024, 5, 11, 0, 0));
    EXPECT_EQ(stored[1]["inputWordCount"], 3);
    EXPECT_EQ(stored[1]["sessionSeconds"], 10);
    // The stay's figures are not reduced by saving.
    EXPECT_EQ(bar->writingWordCount(), 5);
    // Nothing left: a second save writes nothing.
    runSync(bar->saveStatistic());
    EXPECT_EQ(statisticRows().size(), 2u);
}

TEST_F(WritingStatisticsTest, AFailingBatchAndTheLaterOnesAreStoredFirstNextTimeWithTheirIds) {
    int serial = 0;
    // Predictable ids, 1, 2, 3 padded to 32 digits, let the test know beforehand which id the
    // second batch will get.
    bar->accumulator().newId = [&serial] { return QStringLiteral("%1").arg(++serial, 32, 10, QLatin1Char('0')); };
    const QString second = QStringLiteral("%1").arg(2, 32, 10, QLatin1Char('0'));
    // Three days with words: three batches in the order of their days.
    for (int day : {8, 9, 10}) {
        clock.setNowMs(wsLocalMs(2024, 5, day, 10, 0));
        bar->recordInput(QStringLiteral("字字"));
    }
    // A row with the second batch's id but other figures, so storing that batch must fail while
    // the first one goes through.
    exec("INSERT INTO book_statistic(id,inputSeconds,inputWordCount,usn,dirty,createdAt,updatedAt) "
         "VALUES(?,1,99,0,1,1,1)",
         tvlo::db::sqlArgs(second.toStdString()));
    try {
        runSync(bar->saveStatistic());
        FAIL() << "the conflicting batch must fail the save";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), TBStatisticText::batchConflict);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_statistic WHERE inputWordCount=2"), 1); // the first stays
    // The failing batch and the one behind it both stay, in order. The failed one keeps its id, so
    // a retry cannot create a second row for the same words.
    ASSERT_EQ(bar->accumulator().pendingBatches().size(), 2u);
    EXPECT_EQ(bar->accumulator().pendingBatches()[0]->id, second);

    // The checkpoint fails the same way and says so.
    {
        LogCatcher logs;
        clock.advance(1);
        bar->onReady();
        // Reaches the periodic checkpoint, which tries the same pending batches and meets the same
        // conflict. With no caller to throw to, it writes the error to the log.
        clock.advance(EditorBottomBarLogic::checkpointMs);
        settle();
        EXPECT_TRUE(logs.contains(QString::fromUtf8(EditorBottomBarText::checkpointFailed)));
        EXPECT_TRUE(logs.all().join('\n').contains(QString::fromUtf8(TBStatisticText::batchConflict)));
    }
    // Once the row is gone the pending batches go first, under their ids, and nothing twice.
    exec("DELETE FROM book_statistic WHERE inputWordCount=99");
    bar->recordInput(QStringLiteral("新"));
    runSync(bar->saveStatistic());
    // Three batches of two words and the new single word: four rows with words and 3 * 2 + 1 = 7
    // in total. A batch stored twice would raise both figures.
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_statistic WHERE inputWordCount>0"), 4);
    EXPECT_EQ(count("SELECT SUM(inputWordCount) FROM book_statistic"), 7);
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_statistic WHERE id=?", tvlo::db::sqlArgs(second.toStdString())), 1);
    EXPECT_TRUE(bar->accumulator().pendingBatches().empty());
}

TEST_F(WritingStatisticsTest, ASaveFindingNothingWaitsForTheStoreUnderWay) {
    bar->recordInput(QStringLiteral("字"));
    bool firstDone = false;
    bool secondDone = false;
    bool secondAfterFirst = false;
    // These coroutines capture by reference, which works because the lambdas and flags are locals
    // that outlive the wait below.
    auto first = [&]() -> QCoro::Task<void> {
        QCoro::Task<void> saving = bar->saveStatistic();
        co_await std::move(saving);
        firstDone = true;
    };
    auto second = [&]() -> QCoro::Task<void> {
        QCoro::Task<void> saving = bar->saveStatistic();
        co_await std::move(saving);
        // Notes at the moment the second save returns whether the first was through, which the two
        // flags alone could not show afterwards.
        secondAfterFirst = firstDone;
        secondDone = true;
    };
    QCoro::Task<void> a = first();
    QCoro::Task<void> b = second();
    // The first save has already taken the only word. The second finds nothing to store but must
    // not return early, since its caller would believe the word was on disk.
    EXPECT_FALSE(secondDone);
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return firstDone && secondDone; }));
    EXPECT_TRUE(secondAfterFirst);
    EXPECT_EQ(statisticRows().size(), 1u);
}

TEST_F(WritingStatisticsTest, ThePlanFigureCountsUnsavedInFlightAndStoredWordsOnce) {
    runSync(CodeWordPlanRepository::instance().save(CodeWordPlanSaveArgs{2, 3000, 1, 60000}));
    // The snapshot is loaded through the controller, so that it can stop adding words the snapshot
    // already contains.
    auto loadSnapshot = [this] {
        return runSync(bar->loadCodeWordPlanSnapshot([] { return CodeWordPlanRepository::instance().loadSnapshot(); }));
    };
    EXPECT_EQ(loadSnapshot().todayWords(), 0);
    bar->recordInput(QStringLiteral("十个字十个字十个字字"));
    EXPECT_EQ(bar->todayPlanAdditionalWordCount(), 10);
    // In flight, then stored: still counted once until a snapshot holds the words.
    QCoro::Task<void> saving = bar->saveStatistic();
    EXPECT_EQ(bar->accumulator().inFlightBatches().size(), 1u);
    EXPECT_EQ(bar->todayPlanAdditionalWordCount(), 10);
    runSync(std::move(saving));
    // Stored is not enough. The figure drops only when a loaded snapshot includes the words;
    // otherwise the display would dip in between.
    EXPECT_EQ(bar->todayPlanAdditionalWordCount(), 10);
    const CodeWordPlanSnapshot snapshot = loadSnapshot();
    // The ten words have moved from the controller to the snapshot, so the sum stays 10 and is not
    // 20.
    EXPECT_EQ(snapshot.todayWords() + bar->todayPlanAdditionalWordCount(), 10);
    EXPECT_EQ(bar->todayPlanAdditionalWordCount(), 0);

    // Words of another day do not count for today.
    clock.setNowMs(wsLocalMs(2024, 5, 11, 9, 0));
    EXPECT_EQ(bar->todayPlanAdditionalWordCount(), 0);
    EXPECT_EQ(loadSnapshot().todayWords(), 0);
}

TEST_F(WritingStatisticsTest, MidnightFiresThePlanUpdateAndTheClockTextFollowsTheSecond) {
    int updates = 0;
    EventSubscription subscription =
        eventBus().on<CodeWordPlanUpdatedEvent>([&updates](const CodeWordPlanUpdatedEvent&) { ++updates; });
    clock.setNowMs(wsLocalMs(2024, 5, 10, 23, 59, 58));
    bar->onReady();
    EXPECT_EQ(bar->currentTimeText(), QStringLiteral("2024-05-10 23:59:58"));
    clock.advance(1000);
    EXPECT_EQ(bar->currentTimeText(), QStringLiteral("2024-05-10 23:59:59"));
    clock.advance(1000);
    // The update reaches its subscriber through the event loop, so a few passes are needed before
    // counting.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(bar->currentTimeText(), QStringLiteral("2024-05-11 00:00:00"));
    // The next one a whole day later.
    clock.advance(86'399'000);
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    // 86,399 s after midnight it is 23:59:59, one second short of the next day, so nothing has
    // fired again.
    EXPECT_EQ(updates, 1);
    clock.advance(1000);
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(updates, 2);
}

TEST_F(WritingStatisticsTest, BatchesOfAnAccountNoLongerSignedInAreDroppedNotStoredElsewhere) {
    bar->recordInput(QStringLiteral("旧账号的字"));
    EXPECT_EQ(bar->userId(), 0);
    LogCatcher logs;
    // Signs another account in while the words still belong to user 0. Saving now would put them
    // into the wrong account's database.
    AccountSessionState::instance().restore(4242, QStringLiteral("token"));
    runSync(bar->saveStatistic());
    // Back to signed out before the checks, so that the rows are read from the database the words
    // came from.
    AccountSessionState::instance().restore(0, QString());
    EXPECT_TRUE(logs.contains(QString::fromUtf8(EditorBottomBarText::accountChanged)));
    // The batch is in neither list, so no later save can pick it up again.
    EXPECT_TRUE(bar->accumulator().inFlightBatches().empty());
    EXPECT_TRUE(bar->accumulator().pendingBatches().empty());
    // Back in the account that wrote them there is nothing left to store twice.
    runSync(bar->saveStatistic());
    EXPECT_EQ(statisticRows().size(), 0u);
}

TEST_F(WritingStatisticsTest, ClosingStoresWhatIsLeftEvenAfterTheControllerIsGone) {
    bar->recordInput(QStringLiteral("最后几个字"));
    bar->onClose();
    // The store begun by onClose is still running here, so it must not depend on the controller
    // being alive.
    bar.reset();
    // Waits for the row itself, as there is no controller left to ask.
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return statisticRows().size() == 1u; }));
    EXPECT_EQ(statisticRows()[0]["inputWordCount"], 5);
}
