// The per-day merge of statistic rows.
#include "pages/statistic/writing_statistic_summary.h"

#include <gtest/gtest.h>

namespace {

// Adds single statistic rows into a day's total and checks that word counts and input seconds add
// up in any case tested, while session and idle time count only when the row's timing is valid.
StatisticEntity row(std::optional<qint64> version, std::optional<qint64> session,
                    std::optional<qint64> idle) {
    StatisticEntity s;
    s.id = QStringLiteral("s");
    s.inputWordCount = 100;
    s.inputSeconds = 60;
    s.timingVersion = version;
    s.sessionSeconds = session;
    s.idleSeconds = idle;
    return s;
}

} // namespace

TEST(WritingStatisticSummaryTest, ValidTimingAddsUpAndAnythingElseMarksLegacy) {
    StatisticEntity day;
    WritingStatisticSummary::add(day, row(1, 300, 100));
    EXPECT_EQ(day.inputWordCount, 100);
    EXPECT_EQ(day.timingVersion, 1);
    EXPECT_EQ(day.sessionSeconds, 300);
    EXPECT_EQ(day.idleSeconds, 100);
    EXPECT_FALSE(day.hasLegacyRecords);

    struct Case {
        std::optional<qint64> version, session, idle;
    };
    // In order: no version, no session time, more idle than session time (80 of 50), negative
    // times, and a version other than 1.
    for (const Case& c : {Case{std::nullopt, 300, 100}, Case{1, std::nullopt, 0}, Case{1, 50, 80},
                          Case{1, -1, -2}, Case{2, 300, 100}}) {
        // Each case starts from a copy of the same day, so words always go from 100 to 200.
        StatisticEntity legacy = day;
        WritingStatisticSummary::add(legacy, row(c.version, c.session, c.idle));
        EXPECT_TRUE(legacy.hasLegacyRecords);
        EXPECT_EQ(legacy.inputWordCount, 200);
        EXPECT_EQ(legacy.inputSeconds, 120);
        EXPECT_EQ(legacy.sessionSeconds, 300); // invalid timing adds nothing to it
    }

    // Valid timing is still added, 300 + 10 = 310, but a flag already on the row carries over.
    StatisticEntity flagged = row(1, 10, 0);
    flagged.hasLegacyRecords = true;
    WritingStatisticSummary::add(day, flagged);
    EXPECT_TRUE(day.hasLegacyRecords);
    EXPECT_EQ(day.sessionSeconds, 310);
}
