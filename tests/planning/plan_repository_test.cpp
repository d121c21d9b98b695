// Plans saved as revisions on a real writing database, and the progress snapshot over real
// statistic rows (TZ=Asia/Shanghai).
#include "data/local/mapper/writer/tb_statistic.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "services/plan/code_word_plan_repository.h"
#include "services/plan/code_word_plan_util.h"
#include "writer_mappers/writer_mapper_fixture.h"

using tvlo::test::runSync;

namespace {

// Reads the date and time in the process time zone. The day and cycle borders in these tests
// therefore hold only while that zone stays pinned.
qint64 localMs(int y, int m, int d, int h = 0, int min = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min)).toMSecsSinceEpoch();
}

// Runs the shared repository against the fixture's database and test clock. Tests choose the day
// with setToday(), write through save() or end(), then check both the stored rows and the number
// of update events.
class PlanRepositoryTest : public WriterMapperTest {
protected:
    const CodeWordPlanRepository& repository = CodeWordPlanRepository::instance();
    int updates = 0;
    // Declared after the counter, so it is destroyed before it; the handler captures this and
    // increments that counter.
    EventSubscription subscription;

    void SetUp() override {
        WriterMapperTest::SetUp();
        subscription = eventBus().on<CodeWordPlanUpdatedEvent>([this](const CodeWordPlanUpdatedEvent&) { ++updates; });
        // Tests start on Friday 2024-05-10 at 10:00 unless they set another day.
        setToday(2024, 5, 10);
    }
    void setToday(int y, int m, int d, int h = 10) { clock.setNowMs(localMs(y, m, d, h)); }
    // Lets the bus deliver what was fired.
    int firedUpdates() {
        // Several passes, because delivery may take more than one turn of the event loop. The
        // result is the total since SetUp, not the number since the last call, so expected values
        // grow through a test.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
        return updates;
    }
    // The defaults ask for an automatic target (mode 1). The 0 is then not the stored result: the
    // repository works it out from the daily target and the days of the cycle.
    CodeWordPlanEntity save(qint64 cycleType, qint64 daily, qint64 mode = 1, qint64 cycleTarget = 0) {
        return runSync(repository.save(CodeWordPlanSaveArgs{cycleType, daily, mode, cycleTarget}));
    }
    QList<CodeWordPlanEntity> all() { return runSync(repository.findAll()); }
    // Only the word count and the creation time vary. The creation time decides which day and
    // cycle the row counts towards.
    void addRow(const std::string& id, qint64 words, qint64 createdAt) {
        exec("INSERT INTO book_statistic(id,inputSeconds,inputWordCount,usn,dirty,createdAt,updatedAt) "
             "VALUES(?,60,?,0,1,?,?)",
             tvlo::db::sqlArgs(id, words, createdAt, createdAt));
    }
};

} // namespace

TEST_F(PlanRepositoryTest, SavesOnOneDayEditTheRecordAndANewDayStartsTheNextRevision) {
    const CodeWordPlanEntity first = save(2, 1000);
    EXPECT_EQ(first.revision, 1);
    EXPECT_EQ(first.effectiveDate, "2024-05-10");
    EXPECT_EQ(first.cycleTarget, 31000); // May has 31 days
    EXPECT_EQ(first.dirty, 1);
    EXPECT_FALSE(first.seriesId.isEmpty());
    EXPECT_EQ(firedUpdates(), 1);

    // One hour later is still 10 May, so the next save must edit the same record, while updatedAt
    // has to move.
    clock.advance(3600'000);
    const CodeWordPlanEntity edited = save(1, 3000, 2, 50000);
    ASSERT_EQ(all().size(), 1);
    EXPECT_EQ(edited.id.value(), first.id.value());
    EXPECT_EQ(edited.revision, 1);
    const CodeWordPlanEntity stored = all().front();
    // Comparing the JSON checks the serialized fields together, so a field that save() returns but
    // does not store would show up here.
    EXPECT_EQ(stored.toJson(), edited.toJson());
    EXPECT_EQ(stored.cycleType, 1);
    EXPECT_EQ(stored.dailyTarget, 3000);
    EXPECT_EQ(stored.cycleTargetMode, 2);
    EXPECT_EQ(stored.cycleTarget, 50000);
    EXPECT_EQ(stored.updatedAt, clock.nowMs());
    EXPECT_EQ(firedUpdates(), 2);

    // Midnight exactly: the new day starts at 00:00, so this save must already make a new
    // revision.
    setToday(2024, 5, 11, 0);
    const CodeWordPlanEntity next = save(1, 2000);
    const QList<CodeWordPlanEntity> plans = all();
    ASSERT_EQ(plans.size(), 2);
    EXPECT_EQ(plans[0].id.value(), first.id.value());
    EXPECT_EQ(plans[0].status, 2);
    // The old revision ends on the day before the new one takes effect, so no day is covered twice
    // and none is left out.
    EXPECT_EQ(plans[0].endDate, "2024-05-10");
    EXPECT_EQ(plans[1].id.value(), next.id.value());
    EXPECT_EQ(next.seriesId, first.seriesId);
    EXPECT_EQ(next.revision, 2);
    EXPECT_EQ(next.effectiveDate, "2024-05-11");
    // Seven days at 2000 words.
    EXPECT_EQ(next.cycleTarget, 14000);
    EXPECT_EQ(runSync(repository.findActive())->id.value(), next.id.value());
    EXPECT_EQ(firedUpdates(), 3);
}

TEST_F(PlanRepositoryTest, EndingKeepsThePlanForTodayOnlyAndANewSaveStartsANewSeries) {
    const CodeWordPlanEntity first = save(2, 1000);
    runSync(repository.end());
    EXPECT_FALSE(runSync(repository.findActive()));
    const QList<CodeWordPlanEntity> plans = all();
    ASSERT_EQ(plans.size(), 1);
    EXPECT_EQ(plans[0].status, 2);
    EXPECT_EQ(plans[0].endDate, "2024-05-10");
    // The end date is inclusive: the plan counts until 23:59 on 10 May and stops at 00:00 on 11
    // May.
    EXPECT_TRUE(CodeWordPlanUtil::revisionForDate(plans, QDateTime(QDate(2024, 5, 10), QTime(23, 59))));
    EXPECT_FALSE(CodeWordPlanUtil::revisionForDate(plans, QDateTime(QDate(2024, 5, 11), QTime(0, 0))));
    // One event for the save and one for the end.
    EXPECT_EQ(firedUpdates(), 2);

    // Nothing active: a quiet no-op.
    runSync(repository.end());
    EXPECT_EQ(firedUpdates(), 2);
    EXPECT_EQ(all().size(), 1);

    setToday(2024, 5, 12);
    const CodeWordPlanEntity fresh = save(1, 500);
    // An ended plan is not continued. The next save starts again at revision 1 under a new series
    // id, unlike a save over an active plan, which keeps the series.
    EXPECT_EQ(fresh.revision, 1);
    EXPECT_NE(fresh.seriesId, first.seriesId);
}

TEST_F(PlanRepositoryTest, AFailedNewRevisionLeavesTheOldPlanActive) {
    const CodeWordPlanEntity first = save(2, 1000);
    setToday(2024, 5, 11);
    // The insert of the new revision fails after the old plan was ended in the same
    // transaction.
    exec("CREATE TRIGGER refuse_plan BEFORE INSERT ON code_word_plan BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    EXPECT_ANY_THROW(save(2, 3000));
    const std::optional<CodeWordPlanEntity> active = runSync(repository.findActive());
    ASSERT_TRUE(active);
    EXPECT_EQ(active->id.value(), first.id.value());
    // Status 1 and an empty end date show that ending the old plan was rolled back together with
    // the refused insert.
    EXPECT_EQ(active->status, 1);
    EXPECT_EQ(active->endDate, "");
    // Only the first save was announced. A failed save must not tell listeners about a change that
    // was rolled back.
    EXPECT_EQ(firedUpdates(), 1);
}

TEST_F(PlanRepositoryTest, TheSnapshotSumsTodayAndTheCurrentCycle) {
    EXPECT_FALSE(runSync(repository.loadSnapshot()).plan());
    // Without a plan the target is 0, and the progress has to come out as 0 rather than as a
    // division by zero.
    const CodeWordPlanSnapshot none = runSync(repository.loadSnapshot());
    EXPECT_EQ(none.todayWords(), 0);
    EXPECT_EQ(none.cycleTarget(), 0);
    EXPECT_EQ(none.todayProgress(), 0);
    EXPECT_EQ(none.cycleProgress(), 0);

    // Friday 2024-05-10; the week runs from Monday 05-06.
    addRow("before-week", 7, localMs(2024, 5, 5, 23, 59));
    addRow("monday", 100, localMs(2024, 5, 6, 0, 0));
    addRow("yesterday", 200, localMs(2024, 5, 9, 23, 59));
    addRow("today-midnight", 300, localMs(2024, 5, 10, 0, 0));
    addRow("today", 400, localMs(2024, 5, 10, 22, 0));
    addRow("tomorrow", 1000, localMs(2024, 5, 11, 0, 0));
    addRow("next-week", 5000, localMs(2024, 5, 13, 9, 0));

    save(1, 1000);
    CodeWordPlanSnapshot weekly = runSync(repository.loadSnapshot());
    ASSERT_TRUE(weekly.plan());
    // Today's rows are 300 + 400. The row at exactly midnight belongs to today, the one at 23:59
    // to yesterday.
    EXPECT_EQ(weekly.todayWords(), 700);
    // 100 + 200 + 300 + 400 + 1000. The 7 words of Sunday 5 May and the 5000 of the next Monday
    // fall outside the week.
    EXPECT_EQ(weekly.cycleWords(), 2000); // Monday to Sunday, tomorrow's row included
    EXPECT_EQ(weekly.cycleTarget(), 7000);
    EXPECT_DOUBLE_EQ(weekly.todayProgress(), 0.7);
    EXPECT_DOUBLE_EQ(weekly.cycleProgress(), 2000.0 / 7000.0);

    // Saved on the same day, so this turns the weekly plan into a monthly one in place. The month
    // takes in all seven rows: 2000 + 7 + 5000 = 7007.
    save(2, 1000);
    CodeWordPlanSnapshot monthly = runSync(repository.loadSnapshot());
    EXPECT_EQ(monthly.cycleWords(), 7007);
    EXPECT_EQ(monthly.cycleTarget(), 31000);

    // Corrections may leave negative totals: progress never goes below 0.
    addRow("correction", -5000, localMs(2024, 5, 10, 23, 0));
    const CodeWordPlanSnapshot negative = runSync(repository.loadSnapshot());
    // 700 - 5000 = -4300: the word count itself stays negative, and only the progress is held at
    // 0.
    EXPECT_LT(negative.todayWords(), 0);
    EXPECT_EQ(negative.todayProgress(), 0);
    // The month still stood at 7007 - 5000 = 2007, so a further -10000 is needed to bring it below
    // zero. Dated 1 May, it leaves today's sum alone.
    addRow("correction2", -10000, localMs(2024, 5, 1, 8, 0));
    EXPECT_EQ(runSync(repository.loadSnapshot()).cycleProgress(), 0);
}
