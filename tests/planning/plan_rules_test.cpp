// The calendar of word-count plans, the choices of a plan conflict and the statistics summary
// (the test main pins TZ=Asia/Shanghai).
#include "data/local/mapper/writer/writing_statistic_summary.h"
#include "services/plan/code_word_plan_conflict_util.h"
#include "services/plan/code_word_plan_util.h"

#include <gtest/gtest.h>

namespace {

// The minutes are fixed at 30, so hour 0 means 00:30 and hour 23 means 23:30. Rules that return a
// day or cycle border must therefore cut the time off.
QDateTime at(int y, int m, int d, int h = 15) {
    return QDateTime(QDate(y, m, d), QTime(h, 30));
}

// The defaults describe an active plan: status 1 and an empty end date, which leaves it
// open-ended. Ended plans pass a date and status 2.
CodeWordPlanEntity plan(const QString& id, const QString& series, qint64 revision, const QString& effective,
                        const QString& end = {}, qint64 status = 1) {
    CodeWordPlanEntity p;
    p.id = id;
    p.seriesId = series;
    p.revision = revision;
    p.effectiveDate = effective;
    p.endDate = end;
    p.status = status;
    return p;
}

// Without session and idle times the row looks like one from an older client. Passing either of
// them marks it as timing version 1, even when the pair makes no sense, which the invalid-timing
// test uses.
StatisticEntity row(qint64 words, qint64 input, std::optional<qint64> session = std::nullopt,
                    std::optional<qint64> idle = std::nullopt) {
    StatisticEntity s;
    s.id = QStringLiteral("r");
    s.inputWordCount = words;
    s.inputSeconds = input;
    if (session || idle) {
        s.timingVersion = 1;
        s.sessionSeconds = session;
        s.idleSeconds = idle;
    }
    return s;
}

} // namespace

TEST(PlanCalendarTest, WeeksRunMondayToSundayAndMonthsAreCalendarMonths) {
    // 2024-03-10 is a Sunday, 2024-03-11 a Monday.
    EXPECT_EQ(CodeWordPlanUtil::cycleStart(at(2024, 3, 10, 23), 1), QDateTime(QDate(2024, 3, 4), QTime(0, 0)));
    EXPECT_EQ(CodeWordPlanUtil::cycleStart(at(2024, 3, 11, 0), 1), QDateTime(QDate(2024, 3, 11), QTime(0, 0)));
    // The end is the midnight after the last day. Sunday the 10th still belongs to the week, and
    // the 11th opens the next one.
    EXPECT_EQ(CodeWordPlanUtil::cycleEndExclusive(at(2024, 3, 10), 1), QDateTime(QDate(2024, 3, 11), QTime(0, 0)));
    // A week across a year's end.
    EXPECT_EQ(CodeWordPlanUtil::cycleStart(at(2025, 1, 1), 1), QDateTime(QDate(2024, 12, 30), QTime(0, 0)));
    EXPECT_EQ(CodeWordPlanUtil::daysInCycle(at(2025, 1, 1), 1), 7);

    // The first, a middle and the last day of December must give the same borders, and the end has
    // to roll over into the next year.
    for (int day : {1, 15, 31}) {
        SCOPED_TRACE(day);
        EXPECT_EQ(CodeWordPlanUtil::cycleEndExclusive(at(2023, 12, day), 2),
                  QDateTime(QDate(2024, 1, 1), QTime(0, 0)));
        EXPECT_EQ(CodeWordPlanUtil::cycleStart(at(2023, 12, day), 2), QDateTime(QDate(2023, 12, 1), QTime(0, 0)));
    }
    // Any cycle type but 1 is a month.
    EXPECT_EQ(CodeWordPlanUtil::daysInCycle(at(2023, 2, 10), 7), 28);
}

TEST(PlanCalendarTest, AnAutomaticTargetFollowsTheDaysOfEachCycle) {
    // One plan is reused for each case; only its cycle type and the date asked about change, so a
    // differing result comes from the calendar.
    CodeWordPlanEntity monthly = plan("p", "s", 1, "2024-01-01");
    monthly.dailyTarget = 1000;
    monthly.cycleTarget = 5; // stored at saving; an automatic plan does not read it
    // Expected values are 1000 a day times the days of the cycle holding the date: 29 in February
    // 2024, 28 in February 2023, and 7 for the week that runs from April into May 2024.
    struct Case {
        QDateTime date;
        qint64 cycleType;
        qint64 expected;
    } cases[] = {
        {at(2024, 2, 1), 2, 29000},  {at(2024, 2, 29), 2, 29000}, {at(2024, 3, 15), 2, 31000},
        {at(2023, 2, 15), 2, 28000}, {at(2024, 4, 30), 2, 30000}, {at(2024, 4, 30), 1, 7000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString());
        monthly.cycleType = c.cycleType;
        EXPECT_EQ(CodeWordPlanUtil::resolvedCycleTarget(monthly, c.date), c.expected);
    }
    monthly.cycleTargetMode = 2;
    // In mode 2 the stored 5 is returned as it is, whatever the length of the month.
    EXPECT_EQ(CodeWordPlanUtil::resolvedCycleTarget(monthly, at(2024, 2, 1)), 5);
}

TEST(PlanCalendarTest, DateKeysPadAndCompareAsDates) {
    // The zero padding lets keys be compared as plain text in date order: "2024-03-05" sorts
    // before "2024-03-10", which "2024-3-5" would not.
    EXPECT_EQ(CodeWordPlanUtil::dateKey(QDate(2024, 3, 5)), "2024-03-05");
    EXPECT_EQ(CodeWordPlanUtil::dateKey(QDate(999, 12, 31)), "0999-12-31");
    EXPECT_EQ(CodeWordPlanUtil::parseDateKey("2024-02-29"), QDate(2024, 2, 29));
    // Refused are an empty text, a day that does not exist, missing padding, trailing characters
    // and a text that is no date. Each gives an empty result rather than a nearby date.
    for (const char* bad : {"", "2023-02-29", "2024-3-5", "2024-03-05x", "日期"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(CodeWordPlanUtil::parseDateKey(QString::fromUtf8(bad)));
    }
}

TEST(PlanCalendarTest, RevisionsApplyOnTheDaysTheyCovered) {
    // Ended yesterday, its successor from today; and an ended plan that still counts today.
    const QList<CodeWordPlanEntity> plans{plan("old", "s", 1, "2024-05-01", "2024-05-09", 2),
                                          plan("new", "s", 2, "2024-05-10")};
    // On 9 May, its end date, the old revision still applies; the new one takes over on the 10th.
    EXPECT_EQ(CodeWordPlanUtil::revisionForDate(plans, at(2024, 5, 9))->id.value(), "old");
    EXPECT_EQ(CodeWordPlanUtil::revisionForDate(plans, at(2024, 5, 10))->id.value(), "new");
    // A plan with no end date covers any later day, however far ahead.
    EXPECT_EQ(CodeWordPlanUtil::revisionForDate(plans, at(2030, 1, 1))->id.value(), "new");
    // The day before the earliest start has no plan at all.
    EXPECT_FALSE(CodeWordPlanUtil::revisionForDate(plans, at(2024, 4, 30)));

    const QList<CodeWordPlanEntity> ended{plan("e", "s", 1, "2024-05-01", "2024-05-10", 2)};
    EXPECT_TRUE(CodeWordPlanUtil::revisionForDate(ended, at(2024, 5, 10, 23)));
    EXPECT_FALSE(CodeWordPlanUtil::revisionForDate(ended, at(2024, 5, 11, 0)));

    // Two records from other devices on one day: the higher revision.
    const QList<CodeWordPlanEntity> same{plan("a", "s", 3, "2024-05-01"), plan("b", "s", 4, "2024-05-01"),
                                         plan("c", "s", 2, "2024-05-01")};
    // Revision 4 sits in the middle of the list, so taking simply the first or the last match
    // would fail.
    EXPECT_EQ(CodeWordPlanUtil::revisionForDate(same, at(2024, 5, 2))->id.value(), "b");

    // Damaged dates are compared as texts and never throw.
    const CodeWordPlanEntity damaged = plan("d", "s", 1, "", "坏日期");
    // An empty start sorts before any date key, and the unreadable end sorts after the digits, so
    // the plan seems to cover the day.
    EXPECT_TRUE(CodeWordPlanUtil::appliesOnDate(damaged, at(2024, 5, 2)));
    // Here the unreadable text is the start. It sorts after "2024-05-02", so the plan counts as
    // not yet begun.
    EXPECT_FALSE(CodeWordPlanUtil::appliesOnDate(plan("d", "s", 1, "坏日期"), at(2024, 5, 2)));
}

TEST(PlanConflictRulesTest, TheSamePlanConflictsOnlyWhenTheNewerCloudCopyDiffers) {
    CodeWordPlanEntity local = plan("p", "s", 1, "2024-05-01");
    local.usn = 12;
    CodeWordPlanEntity cloud = local;
    cloud.dailyTarget = 9999;
    EXPECT_FALSE(CodeWordPlanConflictUtil::hasConflict(local, cloud)); // same usn: the local one stands

    cloud = local;
    // A higher usn alone is no conflict. The cloud copy must be newer and also differ in a
    // compared field, as the end date does below.
    cloud.usn = 13;
    cloud.updatedAt = 999; // not a compared field
    EXPECT_FALSE(CodeWordPlanConflictUtil::hasConflict(local, cloud));
    cloud.endDate = "2024-05-31";
    EXPECT_TRUE(CodeWordPlanConflictUtil::hasConflict(local, cloud));

    CodeWordPlanEntity other = local;
    other.id = QStringLiteral("q");
    // Different ids conflict even though the remaining fields, usn included, are equal.
    EXPECT_TRUE(CodeWordPlanConflictUtil::hasConflict(local, other));
}

TEST(PlanConflictRulesTest, KeepingTheLocalPlanEndsTheCloudPlanBeforeIt) {
    const QDateTime now = at(2024, 6, 1);
    // In one series the kept plan must rank above the cloud plan: its revision becomes the larger
    // of its own and the cloud's plus one, so 2 against 3 gives 4 and 5 against 3 stays 5. In
    // another series the revision is left alone. In one series the cloud plan ends the day before
    // the local plan took effect; with another series or an unreadable date it ends the day before
    // now, 2024-05-31.
    struct Case {
        const char* name;
        QString cloudId;
        QString cloudSeries;
        QString localEffective;
        qint64 localRevision;
        qint64 cloudRevision;
        qint64 expectedLocalRevision;
        QString expectedCloudEnd; // empty: the cloud plan is untouched
    } cases[] = {
        {"same series", "c", "s", "2024-05-10", 2, 3, 4, "2024-05-09"},
        {"same series, local ahead", "c", "s", "2024-05-10", 5, 3, 5, "2024-05-09"},
        {"other series", "c", "t", "2024-05-10", 2, 3, 2, "2024-05-31"},
        {"damaged date", "c", "s", "", 1, 1, 2, "2024-05-31"},
        {"effective on the 1st", "c", "s", "2024-03-01", 1, 1, 2, "2024-02-29"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodeWordPlanEntity local = plan("l", "s", c.localRevision, c.localEffective);
        CodeWordPlanEntity cloud = plan(c.cloudId, c.cloudSeries, c.cloudRevision, "2024-04-01");
        CodeWordPlanConflictUtil::applyLocalChoice(local, cloud, now);
        EXPECT_EQ(local.revision, c.expectedLocalRevision);
        EXPECT_EQ(local.status, 1);
        EXPECT_EQ(cloud.status, 2);
        EXPECT_EQ(cloud.endDate, c.expectedCloudEnd);
        // Only the kept plan is renumbered; the plan being ended keeps its revision.
        EXPECT_EQ(cloud.revision, c.cloudRevision);
    }

    // The same plan only takes the cloud usn.
    CodeWordPlanEntity local = plan("p", "s", 2, "2024-05-10");
    local.usn = 3;
    local.dailyTarget = 1234;
    CodeWordPlanEntity cloud = plan("p", "s", 7, "2020-01-01");
    cloud.usn = 40;
    const Json cloudBefore = cloud.toJson();
    // The expected value is the local plan with one field replaced, so a change to any other
    // serialized field fails the comparison.
    Json expected = local.toJson();
    expected["usn"] = 40;
    CodeWordPlanConflictUtil::applyLocalChoice(local, cloud, now);
    EXPECT_EQ(local.toJson(), expected);
    // With equal ids there is no second plan to end, so the cloud copy must come out unchanged.
    EXPECT_EQ(cloud.toJson(), cloudBefore);
}

TEST(PlanConflictRulesTest, TakingTheCloudPlanEndsTheLocalPlanToday) {
    const QDateTime now = at(2024, 6, 1);
    CodeWordPlanEntity local = plan("l", "s", 5, "2024-05-10");
    CodeWordPlanEntity cloud = plan("c", "s", 3, "2024-04-01");
    CodeWordPlanConflictUtil::applyCloudChoice(local, cloud, now);
    EXPECT_EQ(local.revision, 5);
    EXPECT_EQ(local.status, 2);
    // The losing local plan still covers today, since end dates are inclusive. This differs from
    // keeping the local plan, where the cloud plan ends before the present day.
    EXPECT_EQ(local.endDate, "2024-06-01");
    EXPECT_EQ(cloud.status, 1);
    EXPECT_EQ(cloud.endDate, "");

    local = plan("l", "s", 2, "2024-05-10");
    cloud = plan("c", "s", 3, "2024-04-01");
    CodeWordPlanConflictUtil::applyCloudChoice(local, cloud, now);
    // The local plan is raised to one above the cloud's 3, although it is the one being ended. In
    // the first case its 5 was already higher and stayed.
    EXPECT_EQ(local.revision, 4);

    CodeWordPlanEntity same = plan("p", "s", 2, "2024-05-10");
    CodeWordPlanEntity sameCloud = plan("p", "s", 9, "2024-01-01");
    const Json before = same.toJson();
    const Json cloudBefore = sameCloud.toJson();
    CodeWordPlanConflictUtil::applyCloudChoice(same, sameCloud, now);
    // For the same plan this rule changes neither copy, not even the usn.
    EXPECT_EQ(same.toJson(), before);
    EXPECT_EQ(sameCloud.toJson(), cloudBefore);
}

TEST(StatisticSummaryTest, InvalidTimingCountsWordsButNotTimes) {
    StatisticEntity total;
    // An idle time of 700 cannot fit into a session of 600, so the timing is dropped while the
    // words and the raw input time still count.
    WritingStatisticSummary::add(total, row(300, 700, 600, 700)); // idle above session
    EXPECT_EQ(total.inputWordCount, 300);
    EXPECT_EQ(total.inputSeconds, 700);
    EXPECT_TRUE(total.mixedTiming);
    // The session total stays absent rather than becoming 0, so the summary can say "not counted"
    // instead of showing a false zero.
    EXPECT_FALSE(total.sessionSeconds);
    // 700 seconds are 11 minutes and 40 seconds.
    EXPECT_EQ(WritingStatisticSummary::detail(total), "原码字时长0:11:40，摸鱼、专注未统计");
    for (WritingTimeMetric metric : {WritingTimeMetric::session, WritingTimeMetric::idle, WritingTimeMetric::focus}) {
        EXPECT_FALSE(WritingTimeMetricValue::seconds(metric, total));
    }
    EXPECT_EQ(WritingTimeMetricValue::seconds(WritingTimeMetric::input, total), 700);
    // Raw input time has a plain zero when there is no row, whereas the session metric has no
    // value at all.
    EXPECT_EQ(WritingTimeMetricValue::seconds(WritingTimeMetric::input, std::nullopt), 0);
    EXPECT_FALSE(WritingTimeMetricValue::seconds(WritingTimeMetric::session, std::nullopt));
}

TEST(StatisticSummaryTest, ADayOfValidRowsSumsItsTimesAndAnOlderRowMarksItMixed) {
    StatisticEntity day;
    WritingStatisticSummary::add(day, row(100, 60, 1200, 200));
    WritingStatisticSummary::add(day, row(50, 30, 600, 100));
    EXPECT_FALSE(day.mixedTiming);
    EXPECT_EQ(day.sessionSeconds, 1800);
    EXPECT_EQ(day.idleSeconds, 300);
    // Focus is derived, not stored: session minus idle, here 1800 - 300 = 1500 seconds or 25
    // minutes.
    EXPECT_EQ(WritingTimeMetricValue::seconds(WritingTimeMetric::focus, day), 1500);
    EXPECT_EQ(WritingStatisticSummary::detail(day), "码字时长0:30:00，摸鱼0:05:00，专注0:25:00");

    WritingStatisticSummary::add(day, row(10, 3725)); // an older client's row
    EXPECT_TRUE(day.mixedTiming);
    // The older row has no session time, so that sum does not move, while the raw input time takes
    // it in: 60 + 30 + 3725 = 3815.
    EXPECT_EQ(day.sessionSeconds, 1800);
    EXPECT_EQ(day.inputSeconds, 3815);
    EXPECT_EQ(WritingStatisticSummary::detail(day), "码字时长0:30:00，摸鱼0:05:00，专注0:25:00（仅含新版记录）");

    // A mixed day makes every range holding it mixed.
    StatisticEntity month;
    WritingStatisticSummary::add(month, row(1, 1, 10, 0));
    WritingStatisticSummary::add(month, day);
    // The first row was valid; the flag comes from the day added after it. A total can thus be
    // added to another total, and the session times still sum: 10 + 1800.
    EXPECT_TRUE(month.mixedTiming);
    EXPECT_EQ(month.sessionSeconds, 1810);
}

TEST(StatisticSummaryTest, SpeedUsesRawInputTimeAndIsCapped) {
    // Speed is words per hour, words × 3600 / seconds. 2500 words in 900 seconds reach 10000
    // exactly, 2501 would give 10004 and are capped, and 1 word in 7200 seconds is half a word and
    // drops to 0. Zero or negative words or seconds give 0.
    struct Case {
        qint64 words;
        qint64 seconds;
        qint64 speed;
    } cases[] = {{1000, 3600, 1000}, {2500, 900, 10000}, {2501, 900, 10000}, {1, 7200, 0},
                 {500, 0, 0},        {0, 100, 0},        {-5, 100, 0},       {100, -1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        // The session time of 99999 is a decoy: if speed were taken from it, the first case would
        // not give 1000.
        StatisticEntity total = row(c.words, c.seconds, 99999, 0);
        EXPECT_EQ(WritingStatisticSummary::speed(total), c.speed);
    }
    // Hours are not padded, minutes and seconds are: 3725 = 3600 + 2 × 60 + 5.
    EXPECT_EQ(WritingStatisticSummary::duration(3725), "1:02:05");
    EXPECT_EQ(WritingStatisticSummary::duration(std::nullopt), "未统计");
}
