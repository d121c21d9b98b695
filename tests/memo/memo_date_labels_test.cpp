// The memo date labels on an injected clock under TZ=Asia/Shanghai.
#include "pages/memo/utils/memo_date_group_util.h"
#include "support/manual_clock.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {
// The text has no offset, so Qt reads it as local time and the result depends on the time zone the
// test runs under.
qint64 at(const char* local) { return QDateTime::fromString(QString::fromLatin1(local), Qt::ISODate).toMSecsSinceEpoch(); }

// Puts a fixed clock in place for one test. The body of the constructor runs after the member is
// built, and the destructor takes the pointer back before the member goes, so the global never
// points at a dead clock.
struct ClockScope {
    explicit ClockScope(const char* now) : clock(at(now)) { Clock::setInstance(&clock); }
    ~ClockScope() { Clock::setInstance(nullptr); }
    ManualClock clock;
};
}  // namespace

TEST(MemoDateLabels, BothLabelsByDayCount) {
    ClockScope now("2024-03-20T00:01:00");  // a Wednesday
    // Now is one minute past midnight, so counting hours would go wrong: 23:59 is two minutes ago
    // and still yesterday. The rows sit on both sides of each limit: days 7 and 8, then 30 and 31,
    // where the section turns from a span into a month.
    const struct {
        const char* time;
        const char* list;
        const char* section;
    } rows[] = {
        {"2024-03-20T00:00:30", "00:00", "今天"},
        {"2024-03-20T01:01:00", "01:01", "今天"},  // an hour ahead
        {"2024-03-19T23:59:00", "昨天", "昨天"},
        {"2024-03-13T08:00:00", "周三", "过去7天"},  // day 7
        {"2024-03-12T08:00:00", "3月12日", "过去30天"},  // day 8
        {"2024-02-19T08:00:00", "2月19日", "过去30天"},  // day 30
        {"2024-02-18T08:00:00", "2月18日", "2月"},
        {"2023-12-25T08:00:00", "2023年12月25日", "2023年12月"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.time);
        EXPECT_EQ(MemoDateGroupUtil::listTimeLabel(at(r.time)), QString::fromUtf8(r.list));
        EXPECT_EQ(MemoDateGroupUtil::label(at(r.time)), QString::fromUtf8(r.section));
    }
    // Zero and negative times count as unknown rather than as dates around 1970.
    EXPECT_EQ(MemoDateGroupUtil::label(0), "未知日期");
    EXPECT_EQ(MemoDateGroupUtil::label(-1), "未知日期");
    EXPECT_EQ(MemoDateGroupUtil::listTimeLabel(0), "未知时间");
}

TEST(MemoDateLabels, AcrossNewYearTwentyDaysBack) {
    ClockScope now("2024-01-05T10:00:00");
    // The two labels follow different rules: the list adds the year once it differs from the
    // present one, while the section goes by the twenty days alone.
    EXPECT_EQ(MemoDateGroupUtil::listTimeLabel(at("2023-12-16T10:00:00")), "2023年12月16日");
    EXPECT_EQ(MemoDateGroupUtil::label(at("2023-12-16T10:00:00")), "过去30天");
}

TEST(MemoDateLabels, ADayOfTwentyThreeHoursStillCountsAsADay) {
    // Shanghai kept summer time in 1986: 1986-05-04 had 23 hours.
    ClockScope now("1986-05-05T08:00:00");
    // From midnight to midnight these dates are 23 hours apart, and dividing that by a full day
    // would give 0. The count has to be one of dates.
    EXPECT_EQ(MemoDateGroupUtil::dayCount(at("1986-05-04T08:00:00"), at("1986-05-05T08:00:00")), 1);
    EXPECT_EQ(MemoDateGroupUtil::listTimeLabel(at("1986-05-04T08:00:00")), "昨天");
    EXPECT_EQ(MemoDateGroupUtil::label(at("1986-05-04T08:00:00")), "昨天");
}
