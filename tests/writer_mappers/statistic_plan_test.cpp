// Writing statistics by batch and by local day (the test main pins TZ=Asia/Shanghai), and
// word-count plans.
#include "data/local/mapper/writer/tb_code_word_plan.h"
#include "data/local/mapper/writer/tb_statistic.h"
#include "writer_mapper_fixture.h"

#include <ctime>

using tvlo::test::runSync;

namespace {

// The conversion to milliseconds uses the zone in force, so a test that changes TZ must do so
// before it builds its times. The default of noon keeps a row well clear of either midnight.
QDateTime local(int y, int m, int d, int h = 12, int min = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min));
}

// A session makes the row a timed one, with timingVersion 1. Without a session the idle argument
// is ignored, so std::nullopt alone yields a row with no timing at all.
StatisticEntity batch(const QString& id, qint64 words, qint64 inputSeconds = 60,
                      std::optional<qint64> session = 100, std::optional<qint64> idle = 10) {
    StatisticEntity s;
    s.id = id;
    s.inputWordCount = words;
    s.inputSeconds = inputSeconds;
    if (session) {
        s.timingVersion = 1;
        s.sessionSeconds = session;
        s.idleSeconds = idle;
    }
    return s;
}

class StatisticTest : public WriterMapperTest {
protected:
    TBStatistic statistics;
    void save(const StatisticEntity& s, const QDateTime& at) { runSync(statistics.saveWritingStatistic(s, at)); }
};

} // namespace

TEST_F(StatisticTest, ABatchIsStoredOnceAndAConflictingOneFailsWithoutChangingTheRow) {
    const QDateTime at = local(2024, 5, 1, 9, 30);
    save(batch("s1", 120), at);
    // An exact repeat of id, figures and time counts as already stored: no error and still one
    // row.
    save(batch("s1", 120), at);
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_statistic"), 1);
    EXPECT_EQ(row("SELECT inputWordCount, dirty, createdAt, updatedAt FROM book_statistic"),
              (Json{{"inputWordCount", 120}, {"dirty", 1}, {"createdAt", at.toMSecsSinceEpoch()},
                    {"updatedAt", clock.nowMs()}}));
    try {
        save(batch("s1", 121), at);
        ADD_FAILURE() << "a conflicting batch was accepted";
    } catch (const StatisticBatchConflictError& e) {
        EXPECT_STREQ(e.what(), "写作统计批次与已有记录不一致");
    }
    // The same figures at another time are another batch's figures too.
    EXPECT_THROW(save(batch("s1", 120), at.addSecs(1)), StatisticBatchConflictError);
    EXPECT_EQ(row("SELECT inputWordCount FROM book_statistic")["inputWordCount"], 120);

    // Bound to a transaction, the save runs inside it.
    auto action = [](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        const TBStatistic bound(&txn);
        const StatisticEntity s = batch("s2", 5);
        const QDateTime when(QDate(2024, 5, 2), QTime(8, 0));
        co_await bound.saveWritingStatistic(s, when);
    };
    EXPECT_TRUE(runSync(TBBase::runTransaction(action)));
    // s1 and s2: the refused saves above added nothing, and the row written in the transaction is
    // visible to the unbound mapper once it has ended.
    EXPECT_EQ(runSync(statistics.getTotalRow(true)), 2);
}

TEST_F(StatisticTest, DayBoundariesFollowTheLocalCalendar) {
    // Word counts are powers of two, so a day's sum tells which rows went into it: 14 is 2 + 4 +
    // 8, rows b, c and d.
    save(batch("a", 1), local(2024, 1, 31, 23, 59));
    save(batch("b", 2), local(2024, 2, 1, 0, 0)); // midnight belongs to the new day
    save(batch("c", 4), local(2024, 2, 1, 0, 1));
    save(batch("d", 8), local(2024, 2, 1, 23, 59));
    save(batch("e", 16), local(2024, 2, 2, 0, 0));

    auto jan31 = runSync(statistics.findStatisticByDate(local(2024, 1, 31, 8)));
    ASSERT_EQ(jan31.size(), 1);
    EXPECT_EQ(jan31[0].id.value(), "a");
    // The last day of a month reads up to the first of the next month.
    auto feb1 = runSync(statistics.findStatisticByDate(local(2024, 2, 1, 0, 0)));
    // b sits on the opening midnight and is in; e sits on the closing one and is out. The rows
    // come in time order.
    ASSERT_EQ(feb1.size(), 3);
    EXPECT_EQ(feb1[0].id.value(), "b");
    EXPECT_EQ(feb1[2].id.value(), "d");

    const auto days = runSync(statistics.findStatisticListByDayGroup());
    ASSERT_EQ(days.size(), 3);
    EXPECT_EQ(days[0].day.value(), QDate(2024, 1, 31));
    EXPECT_EQ(days[0].inputWordCount, 1);
    EXPECT_EQ(days[1].day.value(), QDate(2024, 2, 1));
    EXPECT_EQ(days[1].inputWordCount, 14);
    EXPECT_EQ(days[2].day.value(), QDate(2024, 2, 2));
    // A day is a sum over rows, not a stored row, so it carries no id.
    EXPECT_FALSE(days[0].id.has_value());
}

TEST_F(StatisticTest, DaysBeforeTheEpochSplitAtLocalMidnightToo) {
    // In Shanghai these are -30,600,000 and -28,200,000 ms. With eight hours added they become
    // -1,800,000 and 600,000, and a division that rounds toward zero would put both in day 0; the
    // split needs rounding down.
    save(batch("a", 1), local(1969, 12, 31, 23, 30)); // both before the epoch in UTC
    save(batch("b", 2), local(1970, 1, 1, 0, 10));
    const auto days = runSync(statistics.findStatisticListByDayGroup());
    ASSERT_EQ(days.size(), 2);
    EXPECT_EQ(days[0].day.value(), QDate(1969, 12, 31));
    EXPECT_EQ(days[1].day.value(), QDate(1970, 1, 1));
    EXPECT_EQ(days[1].inputWordCount, 2);
}

TEST_F(StatisticTest, DaysAcrossClockChangesFollowTheLocalCalendar) {
    // A zone with summer time: the offset changes inside the span of rows.
    const QByteArray previous = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    // March 31 lasts 23 hours here and October 27 lasts 25: from 00:01 to 23:59 on the latter is
    // 24 h 58 min, so neither one fixed offset nor steps of 24 hours can group the rows correctly.
    const QList<QDateTime> times{local(2024, 3, 30, 23, 30), local(2024, 3, 31, 0, 0), local(2024, 3, 31, 23, 59),
                                 local(2024, 4, 1, 0, 0),    local(2024, 10, 26, 23, 59), local(2024, 10, 27, 0, 1),
                                 local(2024, 10, 27, 23, 59), local(2024, 10, 28, 0, 0)};
    for (int i = 0; i < times.size(); ++i) {
        save(batch(QString::number(i), qint64(1) << i), times[i]);
    }
    const auto days = runSync(statistics.findStatisticListByDayGroup());
    // Restored before the checks, because ASSERT_EQ leaves the function on failure and later tests
    // in this process would inherit Berlin.
    qputenv("TZ", previous);
    tzset();
    const QList<std::pair<QDate, qint64>> expected{{QDate(2024, 3, 30), 1},   {QDate(2024, 3, 31), 2 + 4},
                                                   {QDate(2024, 4, 1), 8},    {QDate(2024, 10, 26), 16},
                                                   {QDate(2024, 10, 27), 32 + 64}, {QDate(2024, 10, 28), 128}};
    ASSERT_EQ(days.size(), expected.size());
    for (int i = 0; i < days.size(); ++i) {
        EXPECT_EQ(days[i].day.value(), expected[i].first) << i;
        EXPECT_EQ(days[i].inputWordCount, expected[i].second) << i;
    }
}

TEST_F(StatisticTest, DaySumsAddTimingOnlyFromTimedRows) {
    save(batch("old1", 10, 30, std::nullopt), local(2024, 3, 1, 8));
    save(batch("old2", 5, 20, std::nullopt), local(2024, 3, 1, 9));
    save(batch("t1", 100, 60, 200, 50), local(2024, 3, 2, 8));
    // Its words still count, 100 + 1 + 50 = 151, but its timing does not: the session sum is 200 +
    // 100 and the idle sum 50 + 0.
    save(batch("bad", 1, 1, 5, 9), local(2024, 3, 2, 9)); // idle above session: not valid
    save(batch("t2", 50, 40, 100, 0), local(2024, 3, 2, 10));
    save(batch("t3", 7, 7, 70, 7), local(2024, 3, 3, 10));

    const auto days = runSync(statistics.findStatisticListByDayGroup());
    ASSERT_EQ(days.size(), 3);
    EXPECT_EQ(days[0].inputWordCount, 15);
    EXPECT_EQ(days[0].inputSeconds, 50);
    // A day without timed rows leaves the sums absent, not zero. mixedTiming is set as soon as one
    // row of the day lacks valid timing, so it is true even when all of them do.
    EXPECT_FALSE(days[0].sessionSeconds);
    EXPECT_FALSE(days[0].timingVersion);
    EXPECT_TRUE(days[0].mixedTiming);
    EXPECT_EQ(days[1].inputWordCount, 151);
    EXPECT_EQ(days[1].sessionSeconds, 300);
    EXPECT_EQ(days[1].idleSeconds, 50);
    EXPECT_EQ(days[1].timingVersion, 1);
    EXPECT_TRUE(days[1].mixedTiming);
    EXPECT_FALSE(days[2].mixedTiming);
}

TEST_F(StatisticTest, SyncUpdatesWriteCleanRowsAndSkipEqualOnes) {
    auto pulled = batch("s1", 9);
    pulled.usn = 4;
    pulled.createdAt = 1000;
    pulled.updatedAt = 2000;
    runSync(statistics.createStatistic(pulled, true));
    auto stored = *runSync(statistics.findStatistic("s1"));
    stored.userId = 77; // in memory only
    // userId takes no part in the comparison, so nothing differs and no row is written.
    EXPECT_EQ(runSync(statistics.updateStatistic(stored)), 0);
    exec("UPDATE book_statistic SET dirty=1");
    stored.usn = 6;
    // An update ignores createdAt: the row keeps 1000. updatedAt stays at the pulled 2000 and is
    // not taken from the clock.
    stored.createdAt = 1;
    EXPECT_EQ(runSync(statistics.updateStatistic(stored)), 1);
    EXPECT_EQ(row("SELECT usn, dirty, createdAt, updatedAt FROM book_statistic"),
              (Json{{"usn", 6}, {"dirty", 0}, {"createdAt", 1000}, {"updatedAt", 2000}}));
    EXPECT_THROW(runSync(statistics.createStatistic(pulled)), std::invalid_argument); // no recorded time
}

TEST_F(StatisticTest, PlansChooseTheNewestActiveRevision) {
    TBCodeWordPlan plans;
    EXPECT_FALSE(runSync(plans.findActivePlan()));
    auto plan = [](const char* id, const char* date, qint64 revision, qint64 status) {
        CodeWordPlanEntity p;
        p.id = id;
        p.seriesId = "s";
        p.effectiveDate = date;
        p.revision = revision;
        p.status = status;
        return p;
    };
    // The date is compared first and the revision breaks ties: p2 beats p1 by revision, and p0
    // loses on its date despite revision 5. The plan named old is latest in both but has status 2,
    // so it is passed over.
    for (auto p : {plan("p1", "2024-05-01", 1, 1), plan("p2", "2024-05-01", 2, 1), plan("p0", "2024-04-01", 5, 1),
                   plan("old", "2024-06-01", 9, 2)}) {
        runSync(plans.createPlan(p));
    }
    EXPECT_EQ(runSync(plans.findActivePlan())->id.value(), "p2");
    const auto list = runSync(plans.findPlanList());
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[0].id.value(), "p0");
    EXPECT_EQ(list[3].id.value(), "old");

    auto p2 = *runSync(plans.findById("p2"));
    p2.status = 2;
    p2.endDate = "2024-05-31";
    // Unlike the statistics update, this one stores createdAt as given and leaves the row dirty.
    p2.createdAt = 42;
    EXPECT_EQ(runSync(plans.updatePlan(p2)), 1);
    EXPECT_EQ(row("SELECT status, endDate, createdAt, dirty FROM code_word_plan WHERE id='p2'"),
              (Json{{"status", 2}, {"endDate", "2024-05-31"}, {"createdAt", 42}, {"dirty", 1}}));
    EXPECT_EQ(runSync(plans.findActivePlan())->id.value(), "p1");
    EXPECT_EQ(runSync(plans.getTotalRow(false)), 0);
}
