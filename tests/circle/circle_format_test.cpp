// Counts in 万, relative times against a pinned clock (TZ=Asia/Shanghai), display titles.
#include "circle_fixture.h"

#include "pages/circle/widgets/circle_style.h"
#include "services/community/circle_post_copy_util.h"
#include "services/community/circle_time_util.h"

#include <QDateTime>
#include <QTimeZone>

TEST(CircleFormatCountTest, WritesCountsInWanWithHalvesAwayFromZero) {
    // Below 1,000,000 one decimal is kept, from there on none: 999999 gives 100.0万 and 1000000
    // gives 100万. The half is judged on the binary quotient: 1.25 is exact and goes up to 1.3,
    // 1.45 is stored slightly below the half and gives 1.4, 1.55 slightly above and gives 1.6.
    const QList<QPair<qint64, QString>> rows = {
        {9999, "9999"},       {10000, "1.0万"},       {12500, "1.3万"},   {14500, "1.4万"},
        {15500, "1.6万"},     {999999, "100.0万"},    {1000000, "100万"}, {1005000, "101万"},
        {12345678, "1235万"}, {-5, "-5"},             {0, "0"},
        {9'000'000'000'000LL, "900000000万"},
    };
    for (const auto& [count, label] : rows) {
        EXPECT_EQ(CircleStyle::formatCount(count), label) << count;
    }
}

class CircleTimeFormatTest : public CircleTest {
protected:
    // Local wall-clock time in Shanghai.
    static qint64 at(int y, int mo, int d, int h, int mi, int s = 0) {
        // Reads the fields in the process's own time zone, so they mean Shanghai time only while
        // TZ is set to it.
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime).toMSecsSinceEpoch();
    }
    static QString local(qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
};

TEST_F(CircleTimeFormatTest, LabelsTimesRelativeToNow) {
    // Without this check a wrong zone would show up as puzzling failures in the rows that carry an
    // offset or a Z.
    ASSERT_EQ(QDateTime::currentDateTime().offsetFromUtc(), 8 * 3600) << "tests run with TZ=Asia/Shanghai";
    struct Row {
        const char* name;
        qint64 now;
        QString time;
        QString expected;
    };
    const qint64 noon = at(2026, 6, 15, 12, 0);
    // The calendar day counts before the hours: 23:00 seen at 01:00 the next day is 昨天 although
    // only 2 hours passed, and so is 00:05 seen 46 h 55 min later. Two calendar days back, whole
    // periods of 24 hours count, so 26 hours give 1天前. At seven days the label turns into a date,
    // with the year only when it differs from the current one.
    const QList<Row> rows = {
        {"59 s", noon, local(noon - 59'000), "刚刚"},
        {"60 s", noon, local(noon - 60'000), "1分钟前"},
        {"future", noon, local(noon + 600'000), "刚刚"},
        {"23 h same day", at(2026, 6, 15, 23, 30), local(at(2026, 6, 15, 0, 10)), "23小时前"},
        {"2 h but yesterday", at(2026, 6, 15, 1, 0), local(at(2026, 6, 14, 23, 0)), "昨天 23:00"},
        {"47 h, yesterday by the calendar", at(2026, 6, 15, 23, 0), local(at(2026, 6, 14, 0, 5)), "昨天 00:05"},
        {"26 h over two days", at(2026, 6, 15, 1, 0), local(at(2026, 6, 13, 23, 0)), "1天前"},
        {"7 days, same year", noon, local(noon - 7 * 86'400'000LL), "06-08"},
        {"last year", noon, "2025-12-31 08:00:00", "2025-12-31"},
        {"T separator", noon, "2026-06-15T11:30:00", "30分钟前"},
        {"blank separator, no seconds", noon, "2026-06-15 11:30", "30分钟前"},
        {"date alone", noon, "2026-01-02", "01-02"},
        {"zoned instant read in local time", noon, "2026-06-15T07:00:00+08:00", "5小时前"},
        {"UTC instant", noon, "2026-06-14T15:00:00Z", "昨天 23:00"},
        {"unparsable", noon, "abc", "abc"},
        {"blank comes back", noon, "  ", "  "},
        {"empty", noon, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // format compares against this clock, so it has to be set before each call.
        clock.setNowMs(row.now);
        EXPECT_EQ(CircleTimeUtil::format(row.time), row.expected);
    }
    EXPECT_EQ(CircleTimeUtil::format(std::nullopt), "");
}

TEST(CirclePostCopyTest, DisplayTitleFallsBackButNeverToALockedPostsSummary) {
    struct Row {
        const char* name;
        Json post;
        QString title;
    };
    // A title of blanks counts as missing, and the summary comes before the content. For the
    // locked post, 20 percent of ten characters leaves two and an ellipsis.
    const QList<Row> rows = {
        {"title", {{"title", " 标题 "}, {"summary", "摘要"}}, "标题"},
        {"summary", {{"title", " "}, {"summary", "摘要"}, {"content", "正文"}}, "摘要"},
        {"locked points post: preview, not summary",
         {{"pointsUnlock", true}, {"summary", "摘要"}, {"content", "一二三四五六七八九十"}, {"previewPercent", 20}},
         "一二…"},
        {"nothing", Json::object(), "无标题帖子"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CirclePostCopyUtil::displayTitle(CirclePostEntity::fromJson(row.post)), row.title);
    }
}
