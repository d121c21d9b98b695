// What the statistics tab computes from day totals and plan revisions, and where its charts
// put bars, line runs and labels (no painting; TZ=Asia/Shanghai).
#include "pages/statistic/statistic_page_model.h"
#include "pages/statistic/widgets/statistic_chart.h"
#include "pages/statistic/widgets/statistic_chart_geometry.h"

#include <QDateTime>
#include <gtest/gtest.h>
#include <time.h>

namespace {

// Builds the total of one day. Passing a session gives measured timing, with a missing idle stored
// as 0. Leaving it out keeps session and idle unset and marks the day as mixed, and an idle passed
// without a session is ignored.
StatisticEntity modelDay(QDate day, qint64 words, qint64 inputSeconds, std::optional<qint64> session = std::nullopt,
                         std::optional<qint64> idle = std::nullopt) {
    StatisticEntity e;
    e.day = day;
    e.inputWordCount = words;
    e.inputSeconds = inputSeconds;
    if (session) {
        e.timingVersion = 1;
        e.sessionSeconds = session;
        e.idleSeconds = idle.value_or(0);
    } else {
        e.mixedTiming = true;
    }
    return e;
}

// The plans all carry the series id "s", so a test that passes several of them describes
// successive revisions of one series. Dates are ISO text, and an empty end date leaves the plan
// open.
CodeWordPlanEntity modelPlan(const QString& id, qint64 daily, const QString& effective, const QString& end,
                             qint64 status, qint64 revision = 1) {
    CodeWordPlanEntity p;
    p.id = id;
    p.seriesId = QStringLiteral("s");
    p.revision = revision;
    p.dailyTarget = daily;
    p.effectiveDate = effective;
    p.endDate = end;
    p.status = status;
    return p;
}

// The day is passed in rather than read from the clock, so the week and month ranges come out the
// same on every run. Tests add days and plans to the returned model afterwards.
StatisticPageModel modelAt(QDate today) {
    StatisticPageModel m;
    m.setToday(today);
    m.recomputeRanges();
    return m;
}

// Its week runs from Monday 11 to Sunday 17 March, so five days are measurable and two still lie
// ahead.
const QDate kToday(2024, 3, 15); // a Friday

} // namespace

TEST(StatisticModel, MonthGridsStartOnMondayWithBlankCells) {
    struct Row {
        const char* name;
        int year, month, rows, leading, trailing;
    };
    // Blanks and days together fill whole weeks: December 2024 has 6 + 31 + 5 = 42 cells in 6
    // rows, and March 2024 has 4 + 31 + 0 = 35 in 5.
    const Row rows[] = {
        {"December 2024 starts on a Sunday", 2024, 12, 6, 6, 5},
        {"February 2021 starts on a Monday, 28 days", 2021, 2, 4, 0, 0},
        {"March 2024 starts on a Friday", 2024, 3, 5, 4, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto cells = StatisticPageModel::monthCells(r.year, r.month);
        // Must stop the test on failure, because the loops below index into the cells from both
        // ends.
        ASSERT_EQ(cells.size(), r.rows * 7);
        int leading = 0;
        while (!cells[leading]) {
            ++leading;
        }
        int trailing = 0;
        while (!cells[cells.size() - 1 - trailing]) {
            ++trailing;
        }
        EXPECT_EQ(leading, r.leading);
        EXPECT_EQ(trailing, r.trailing);
        EXPECT_EQ(*cells[leading], QDate(r.year, r.month, 1));
    }
}

TEST(StatisticModel, CalendarOffersJanuary2023ToToday) {
    const StatisticPageModel m = modelAt(kToday);
    // Both ends of the range are inclusive: 1 January 2023 and today can be picked, the day on
    // either side cannot.
    EXPECT_FALSE(m.canSelect(QDate(2022, 12, 31)));
    EXPECT_TRUE(m.canSelect(QDate(2023, 1, 1)));
    EXPECT_TRUE(m.canSelect(kToday));
    EXPECT_FALSE(m.canSelect(kToday.addDays(1)));
    EXPECT_FALSE(m.canGoPreviousMonth(QDate(2023, 1, 1)));
    EXPECT_TRUE(m.canGoPreviousMonth(QDate(2023, 2, 1)));
    EXPECT_FALSE(m.canGoNextMonth(QDate(2024, 3, 1)));
    EXPECT_TRUE(m.canGoNextMonth(QDate(2024, 2, 1)));
    // A month is named by its first day. A step that would leave the allowed range gives an empty
    // optional instead of the nearest allowed month.
    EXPECT_EQ(m.neighbourMonth(QDate(2024, 2, 1), 1), QDate(2024, 3, 1));
    EXPECT_FALSE(m.neighbourMonth(QDate(2024, 3, 1), 1));
    EXPECT_FALSE(m.neighbourMonth(QDate(2023, 1, 1), -1));
}

TEST(StatisticModel, SentencesFollowThePlanInForceThatDay) {
    StatisticPageModel m = modelAt(kToday);
    // Only 5 March has measured timing: 3000 s of session read 0:50:00, 600 s idle read 0:10:00,
    // and focus is the difference, 2400 s or 0:40:00. The other days can show only the raw input
    // time.
    m.setDays({modelDay(QDate(2024, 3, 5), 2000, 3600, 3000, 600), modelDay(QDate(2024, 3, 6), 3000, 3600),
               modelDay(QDate(2024, 3, 12), 2000, 3600), modelDay(QDate(2024, 3, 14), -50, 60)});
    // 2000 a day until 10 March, then 5000 from the 11th, then a plan of 0 from the 13th.
    m.setPlans({modelPlan("a", 2000, "2024-03-01", "2024-03-10", 2),
                modelPlan("b", 5000, "2024-03-11", "2024-03-12", 2, 2),
                modelPlan("c", 0, "2024-03-13", "", 1, 3)});
    struct Row {
        const char* name;
        QDate day;
        QString sentence;
        bool reached;
    };
    // The percentage is words over the target of that day: 3000 of 2000 gives 150%, while 2000
    // words on 12 March give 40% of 5000 although they would have met the earlier plan. A target
    // of 0 gives 0% and still counts as reached.
    const Row rows[] = {
        {"no plan, no rows", QDate(2024, 2, 20), "【2024年2月20日】尚未码字，加油哦~", false},
        {"plan, no rows", QDate(2024, 3, 4), "【2024年3月4日】尚未码字，目标2000字，完成0%", false},
        {"exactly the target", QDate(2024, 3, 5),
         "【2024年3月5日】码字2000字，码字时长0:50:00，摸鱼0:10:00，专注0:40:00，目标2000字，完成100%", true},
        {"over the target, older rows", QDate(2024, 3, 6),
         "【2024年3月6日】码字3000字，原码字时长1:00:00，摸鱼、专注未统计，目标2000字，完成150%", true},
        {"judged by the later revision", QDate(2024, 3, 12),
         "【2024年3月12日】码字2000字，原码字时长1:00:00，摸鱼、专注未统计，目标5000字，完成40%", false},
        {"a daily target of 0", QDate(2024, 3, 14),
         "【2024年3月14日】码字-50字，原码字时长0:01:00，摸鱼、专注未统计，目标0字，完成0%", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(m.sentence(r.day, m.entry(r.day)), r.sentence);
        EXPECT_EQ(m.reachedTarget(r.day), r.reached);
    }
    EXPECT_EQ(m.cellWords(QDate(2024, 3, 14)), 0); // a negative total reads 0
}

TEST(StatisticModel, EmptyHistoryReadsZerosAndUnmeasuredTimes) {
    const StatisticPageModel m = modelAt(kToday);
    // With no days set, the total is still an entity that the formatting functions must accept,
    // and the speed must come out as 0 although the input time it is based on is 0.
    const StatisticEntity total = m.historyTotal();
    EXPECT_EQ(StatisticPageModel::wordsLine(total), "字数: 0 字");
    EXPECT_EQ(StatisticPageModel::inputLine(total), "原输入: 0:00:00");
    EXPECT_EQ(StatisticPageModel::speedLine(total), "速度: 0 字 / 时");
    EXPECT_EQ(m.mostWordsDay().inputWordCount, 0);
    EXPECT_EQ(StatisticPageModel::hoursMinutes(m.longestInputDay().inputSeconds), "0 时 0 分");
}

TEST(StatisticModel, RangesMaximaAndHistory) {
    StatisticPageModel m = modelAt(kToday);
    // 28 February ties with 11 March on words (900) and with 14 March on input time (7384 s), so
    // both maxima are tested on a tie. It also lies outside the current week and month, so it
    // counts only towards the history.
    m.setDays({modelDay(QDate(2024, 2, 28), 900, 7384, 100, 10), modelDay(QDate(2024, 3, 11), 900, 100, 300, 100),
               modelDay(QDate(2024, 3, 14), 500, 7384), modelDay(QDate(2024, 3, 15), 100, 60, 60, 0)});
    // The ranges cover the whole week and month, including the days after today.
    EXPECT_EQ(m.weekDays().first(), QDate(2024, 3, 11));
    EXPECT_EQ(m.weekDays().last(), QDate(2024, 3, 17));
    EXPECT_EQ(m.monthDays().size(), 31);
    EXPECT_EQ(m.yesterday(), QDate(2024, 3, 14));
    const StatisticEntity week = m.rangeTotal(m.weekDays());
    // 900 + 500 + 100 words. The session below adds 300 + 60 s; 14 March has no measured session,
    // so it adds nothing and makes the total mixed.
    EXPECT_EQ(week.inputWordCount, 1500);
    EXPECT_EQ(week.sessionSeconds, 360);
    EXPECT_TRUE(week.mixedTiming);
    EXPECT_EQ(m.rangeTotal(m.monthDays()).inputWordCount, 1500);
    EXPECT_EQ(m.historyTotal().inputWordCount, 2400);
    // Equal maxima keep the earliest day.
    EXPECT_EQ(m.mostWordsDay().day.value(), QDate(2024, 2, 28));
    EXPECT_EQ(m.longestInputDay().day.value(), QDate(2024, 2, 28));
    // 7384 s is 2 h 3 min 4 s; the seconds are dropped, not rounded.
    EXPECT_EQ(StatisticPageModel::hoursMinutes(7384), "2 时 3 分");
}

TEST(StatisticModel, ChartValuesCapAndLeaveGaps) {
    StatisticPageModel m = modelAt(kToday);
    m.setDays({modelDay(QDate(2024, 3, 11), 15000, 600, 7 * 3600, 600), modelDay(QDate(2024, 3, 12), 800, 1800),
               modelDay(QDate(2024, 3, 14), -20, 900, 1800, 1800)});
    // Bars have no gaps: a day without rows and a negative total both draw 0. The cap of 12000
    // belongs to the chart alone, as the cell value below keeps the full 15000.
    const QList<double> bars = m.barValues(m.weekDays());
    EXPECT_EQ(bars, (QList<double>{12000, 800, 0, 0, 0, 0, 0}));
    EXPECT_EQ(m.cellWords(QDate(2024, 3, 11)), 15000);

    using V = QList<std::optional<double>>;
    // Values are in hours and capped at 6, so the 7-hour session reads 6.0 and 1800 s read 0.5. 12
    // March has rows but no measured session, which makes it a gap, not a 0.
    EXPECT_EQ(m.lineValues(m.weekDays(), WritingTimeMetric::session),
              (V{6.0, std::nullopt, std::nullopt, 0.5, std::nullopt, std::nullopt, std::nullopt}));
    // Focus is session less idle: 25200 − 600 s is about 6.83 h and is capped. On 14 March 1800 −
    // 1800 gives a measured 0.0, which must stay a point on the line.
    EXPECT_EQ(m.lineValues(m.weekDays(), WritingTimeMetric::focus),
              (V{6.0, std::nullopt, std::nullopt, 0.0, std::nullopt, std::nullopt, std::nullopt}));
    // The raw input time is measured on every past day, 0 without rows; never after today.
    EXPECT_EQ(m.lineValues(m.weekDays(), WritingTimeMetric::input),
              (V{600 / 3600.0, 0.5, 0.0, 0.25, 0.0, std::nullopt, std::nullopt}));
}

TEST(StatisticModel, YesterdayIsTheCalendarDayBeforeAcrossADaylightSavingChange) {
    // 00:30 on 1 April 2024 in Berlin, two days after the clocks went forward.
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library read the changed TZ before any local time is built from it.
    tzset();
    const QDateTime now(QDate(2024, 4, 1), QTime(0, 30));
    const qint64 ms = now.toMSecsSinceEpoch();
    // "now − 24 h" lands on 30 March, since 31 March had only 23 hours.
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(ms - 86'400'000).date(), QDate(2024, 3, 30));
    StatisticPageModel m = modelAt(QDateTime::fromMSecsSinceEpoch(ms).date());
    EXPECT_EQ(m.today(), QDate(2024, 4, 1));
    EXPECT_EQ(m.yesterday(), QDate(2024, 3, 31));
    // Puts the zone back for the tests that follow in the same process. The checks above are
    // EXPECTs, which do not return early, so this runs even when one of them fails.
    qputenv("TZ", saved);
    tzset();
}

TEST(StatisticChartGeometry, BarsHaveFixedWidthsAndSparseMonthLabels) {
    StatisticChartSeries week;
    week.kind = StatisticChartSeries::Kind::bars;
    for (int i = 0; i < 7; ++i) {
        week.days << QDate(2024, 3, 11).addDays(i);
        week.values << (i == 0 ? 12000.0 : i == 1 ? 6000.0 : 0.0);
    }
    // With a step of 2000 the axis carries 12000 / 2000 + 1 = 7 labels and as many grid lines.
    // Each label is its value divided by 1000 plus the suffix.
    week.maxY = 12000;
    week.labelStep = 2000;
    week.labelDivisor = 1000;
    week.labelSuffix = QStringLiteral("k");
    const StatisticChartGeometry g = StatisticChartLayout::compute(week, QSizeF(500, StatisticChart::height));
    ASSERT_EQ(g.bars.size(), 7);
    // Every bar, also one of height 0, keeps its full width and stands on the bottom of the plot.
    for (const QRectF& bar : g.bars) {
        EXPECT_DOUBLE_EQ(bar.width(), 25);
        EXPECT_DOUBLE_EQ(bar.bottom(), g.plot.bottom());
    }
    EXPECT_DOUBLE_EQ(g.bars[0].top(), g.plot.top());
    EXPECT_DOUBLE_EQ(g.bars[1].height(), g.plot.height() / 2);
    EXPECT_DOUBLE_EQ(g.bars[2].height(), 0);
    QStringList left, bottom;
    for (const auto& l : g.leftLabels) {
        left << l.text;
    }
    for (const auto& l : g.bottomLabels) {
        bottom << l.text;
    }
    EXPECT_EQ(left, (QStringList{"0k", "2k", "4k", "6k", "8k", "10k", "12k"}));
    EXPECT_EQ(bottom, (QStringList{"3/11", "3/12", "3/13", "3/14", "3/15", "3/16", "3/17"}));
    EXPECT_EQ(g.gridY.size(), 7);

    StatisticChartSeries month = week;
    // The month is a copy of the week, so its days and values have to be cleared before new ones
    // are appended.
    month.weekMode = false;
    month.days.clear();
    month.values.clear();
    for (int i = 0; i < 31; ++i) {
        month.days << QDate(2024, 3, 1).addDays(i);
        month.values << 0.0;
    }
    const StatisticChartGeometry mg = StatisticChartLayout::compute(month, QSizeF(500, StatisticChart::height));
    EXPECT_DOUBLE_EQ(mg.bars[0].width(), 5);
    bottom.clear();
    for (const auto& l : mg.bottomLabels) {
        bottom << l.text;
    }
    // Month mode labels only the first, the fifteenth and the last day.
    EXPECT_EQ(bottom, (QStringList{"3/1", "3/15", "3/31"}));
}

TEST(StatisticChartGeometry, TheLineBreaksAtGapsAndStopsAtToday) {
    StatisticChartSeries line;
    line.kind = StatisticChartSeries::Kind::line;
    for (int i = 0; i < 7; ++i) {
        line.days << QDate(2024, 3, 11).addDays(i);
    }
    // The gap at index 2 splits the line into the runs 0–1 and 3–4. The measured 0.0 at index 4
    // belongs to the second run, and the two trailing gaps start no run.
    line.values = {6.0, 3.0, std::nullopt, 1.0, 0.0, std::nullopt, std::nullopt};
    line.maxY = 6;
    line.labelStep = 1;
    line.labelSuffix = QStringLiteral("h");
    const StatisticChartGeometry g = StatisticChartLayout::compute(line, QSizeF(600, StatisticChart::height));
    ASSERT_EQ(g.runs.size(), 2);
    ASSERT_EQ(g.fills.size(), 2);
    ASSERT_EQ(g.runs[0].size(), 2);
    ASSERT_EQ(g.runs[1].size(), 2);
    // Seven days make six intervals, with the first point on the left edge of the plot and a value
    // of maxY on its top edge.
    EXPECT_DOUBLE_EQ(g.runs[0][0].x(), g.plot.left());
    EXPECT_DOUBLE_EQ(g.runs[0][0].y(), g.plot.top());
    EXPECT_DOUBLE_EQ(g.runs[1][1].y(), g.plot.bottom());
    // Friday (index 4) is the last point; the fill closes on the bottom under the run.
    EXPECT_DOUBLE_EQ(g.runs[1][1].x(), g.plot.left() + 4 * g.plot.width() / 6);
    EXPECT_DOUBLE_EQ(g.fills[1].last().y(), g.plot.bottom());
    QStringList left;
    for (const auto& l : g.leftLabels) {
        left << l.text;
    }
    EXPECT_EQ(left, (QStringList{"0h", "1h", "2h", "3h", "4h", "5h", "6h"}));

    const QPen grid = StatisticChart::gridPen();
    EXPECT_DOUBLE_EQ(grid.widthF(), 0.4);
    EXPECT_EQ(grid.dashPattern(), (QList<qreal>{20, 10})); // 8 px and 4 px at that width
}

// A value moves only when both ends have one: halfway from 0.0 to 4.0 is 2.0. Otherwise the target
// is taken at once, so a new gap opens immediately and a new value appears at its final height.
TEST(StatisticChartGeometry, AnimationRunsBetweenMeasuredValuesOnly) {
    using V = QList<std::optional<double>>;
    EXPECT_EQ(StatisticChartLayout::interpolate(V{0.0, 2.0, std::nullopt}, V{4.0, std::nullopt, 1.0}, 0.5),
              (V{2.0, std::nullopt, 1.0}));
}
