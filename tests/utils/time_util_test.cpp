/*
 * Checks formatting, parsing and calendar arithmetic in local time. One instant, kMay1, ties the
 * formatting, clock and parsing tests together: the same moment is written out by pattern,
 * reported by a manual clock and read back from several spellings. The expected texts and the
 * parses without an offset hold only at UTC+8, so another time zone would fail them. The calendar
 * tests use fixed dates around leap years and the ends of months and years.
 */
#include "utils/time_util.h"

#include "support/manual_clock.h"

#include <gtest/gtest.h>

// Tests run with TZ=Asia/Shanghai (UTC+8, no daylight saving).
namespace {
// 2024-05-01 08:30:05.007 in Shanghai.
constexpr qint64 kMay1 = 1714523405007;
}  // namespace

TEST(TimeUtil, FormatsPatterns) {
    struct Case {
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"yyyy-MM-dd HH:mm:ss", "2024-05-01 08:30:05"},
        {"yyyy-MM-dd HH-mm-ss-SSS", "2024-05-01 08-30-05-007"},
        {"HH:mm", "08:30"},
        {"yyyy年MM月dd日", "2024年05月01日"},
        {"[yyyyy] T", "[2024y] T"},
    };
    // Text that is no pattern letter stands as written. In the last case yyyy is taken as the year
    // and the fifth y is left over as plain text.
    for (const auto& c : cases) {
        EXPECT_EQ(TimeUtil::format(kMay1, QString::fromUtf8(c.pattern)), QString::fromUtf8(c.expected)) << c.pattern;
    }
    EXPECT_EQ(TimeUtil::format(kMay1), QStringLiteral("2024-05-01 08:30:05"));
    EXPECT_EQ(TimeUtil::dateTimeStr(kMay1), QStringLiteral("2024-05-01 08:30"));
    // One millisecond before the epoch is still 07:59:59.999 at UTC+8, so negative times must
    // round down and not toward zero.
    EXPECT_EQ(TimeUtil::format(-1, "yyyy-MM-dd HH:mm:ss.SSS"), QStringLiteral("1970-01-01 07:59:59.999"));
    EXPECT_THROW(TimeUtil::format(std::numeric_limits<qint64>::max()), std::out_of_range);
}

TEST(TimeUtil, CurrentTimeComesFromTheClock) {
    ManualClock clock(kMay1);
    EXPECT_EQ(TimeUtil::currentMilliseconds(), kMay1);
    EXPECT_EQ(TimeUtil::currentFormattedTime("yyyy-MM-dd"), QStringLiteral("2024-05-01"));
}

// Hours are not padded, minutes and seconds are: 3725 = 3600 + 2 × 60 + 5. A negative value is
// formatted by its size with the sign in front.
TEST(TimeUtil, SecondsToFormattedString) {
    EXPECT_EQ(TimeUtil::secondsToFormattedString(3725), QStringLiteral("1:02:05"));
    EXPECT_EQ(TimeUtil::secondsToFormattedString(45), QStringLiteral("0:00:45"));
    EXPECT_EQ(TimeUtil::secondsToFormattedString(36000), QStringLiteral("10:00:00"));
    EXPECT_EQ(TimeUtil::secondsToFormattedString(0), QStringLiteral("0:00:00"));
    EXPECT_EQ(TimeUtil::secondsToFormattedString(-61), QStringLiteral("-0:01:01"));
}

TEST(TimeUtil, ParsesIsoStyleTexts) {
    // Parts left out count as zero, so the expected value drops them: 7 ms here, 5,007 ms without
    // seconds, and the whole time of day for a bare date.
    EXPECT_EQ(TimeUtil::getFormattedTimeMilliseconds("2024-05-01 08:30:05"), kMay1 - 7);
    EXPECT_EQ(TimeUtil::getFormattedTimeMilliseconds("2024-05-01T08:30:05.007"), kMay1);
    EXPECT_EQ(TimeUtil::getFormattedTimeMilliseconds("2024-05-01T00:30:05.007Z"), kMay1);
    // Digits beyond milliseconds are dropped: .007123 reads as 7 ms.
    EXPECT_EQ(TimeUtil::getFormattedTimeMilliseconds("2024-05-01T00:30:05.007123Z"), kMay1);
    EXPECT_EQ(TimeUtil::getFormattedTimeMilliseconds("2024-05-01T02:30:05.007+02:00"), kMay1);
    EXPECT_EQ(TimeUtil::getFormattedTimeMilliseconds("2024-05-01 08:30"), kMay1 - 5007);
    EXPECT_EQ(TimeUtil::getFormattedTimeMilliseconds("2024-05-01"), kMay1 - (8 * 3600 + 30 * 60 + 5) * 1000 - 7);
    // Besides impossible dates, hours and offsets, a bare number is refused, even when it is a
    // valid time in milliseconds.
    for (const char* bad : {"", "昨天", "2024-13-01", "2024-02-30", "2024-05-01 25:00", "2024-05-01T08:30:00+25:00",
                            "1714523405007"}) {
        EXPECT_THROW(TimeUtil::getFormattedTimeMilliseconds(QString::fromUtf8(bad)), std::invalid_argument) << bad;
    }
}

TEST(TimeUtil, SameDay) {
    const QDateTime a(QDate(2024, 5, 1), QTime(0, 0));
    const QDateTime b(QDate(2024, 5, 1), QTime(23, 59, 59));
    EXPECT_TRUE(TimeUtil::isSameDay(a, b));
    EXPECT_FALSE(TimeUtil::isSameDay(a, b.addSecs(1)));
    EXPECT_FALSE(TimeUtil::isSameDay(std::optional<QDateTime>(), b));
    EXPECT_FALSE(TimeUtil::isSameDay(QDate(2024, 5, 1), std::nullopt));
    EXPECT_TRUE(TimeUtil::isSameDay(QDate(2024, 5, 1), QDate(2024, 5, 1)));
}

TEST(TimeUtil, DaysInMonth) {
    const auto feb = TimeUtil::daysInMonth(QDate(2024, 2, 17));
    // The size is asserted first because front() and back() of an empty list are undefined.
    ASSERT_EQ(feb.size(), 29);
    EXPECT_EQ(feb.front(), QDate(2024, 2, 1));
    EXPECT_EQ(feb.back(), QDate(2024, 2, 29));
    EXPECT_EQ(TimeUtil::daysInMonth(QDate(2023, 2, 1)).size(), 28);
    const auto dec = TimeUtil::daysInMonth(QDate(2024, 12, 31));
    ASSERT_EQ(dec.size(), 31);
    EXPECT_EQ(dec.back(), QDate(2024, 12, 31));
    // An invalid date gives an empty list and no error.
    EXPECT_TRUE(TimeUtil::daysInMonth(QDate()).isEmpty());
}

TEST(TimeUtil, DaysInWeek) {
    // 2024-03-03 is a Sunday: the six days before it and the Sunday, across the month end.
    const auto week = TimeUtil::daysInWeek(QDate(2024, 3, 3));
    ASSERT_EQ(week.size(), 7);
    EXPECT_EQ(week.front(), QDate(2024, 2, 26));
    EXPECT_EQ(week.back(), QDate(2024, 3, 3));
    for (int i = 1; i < 7; ++i) {
        EXPECT_EQ(week[i - 1].addDays(1), week[i]);
    }
    EXPECT_EQ(TimeUtil::daysInWeek(QDate(2024, 2, 26)), week);  // the Monday itself
    // This date is a Tuesday, so its week runs on into the next year.
    EXPECT_EQ(TimeUtil::daysInWeek(QDate(2024, 12, 31)).back(), QDate(2025, 1, 5));
}
