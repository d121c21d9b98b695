// The time lines of a total and the choice of the charted measure, as a writer sees them.
#include "pages/statistic/widgets/writing_timing_views.h"
#include "support/png_capture.h"
#include "support/theme_window.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {
// Sets the timing version only when a session value is given, so a call without one yields a total
// of the older timing. Idle and the mixed flag pass through unchecked, which lets a test build
// contradictory totals.
StatisticEntity timingTotal(qint64 input, std::optional<qint64> session, std::optional<qint64> idle, bool mixed) {
    StatisticEntity s;
    s.id = QStringLiteral("t");
    s.inputSeconds = input;
    if (session) {
        s.timingVersion = 1;
    }
    s.sessionSeconds = session;
    s.idleSeconds = idle;
    s.mixedTiming = mixed;
    return s;
}
} // namespace

TEST(WritingTimingViewsTest, DetailsShowMeasuredTimesAndMarkTotalsWithOlderRows) {
    QWidget window;
    tvlo::test::useTheme(&window, false);
    auto* column = new QVBoxLayout(&window);
    // 3725 s reads 1:02:05 and 125 s reads 0:02:05. The focus line is their difference, 3600 s,
    // and 4000 s of raw input reads 1:06:40. The second view is flagged mixed too, yet with false
    // it shows neither the input line nor the note.
    auto* mixed = new WritingTimingDetails(timingTotal(4000, 3725, 125, true), true);
    auto* older = new WritingTimingDetails(timingTotal(900, std::nullopt, std::nullopt, true), false);
    column->addWidget(mixed);
    column->addWidget(older);
    EXPECT_EQ(mixed->lines(),
              (QStringList{"码字: 1:02:05", "摸鱼: 0:02:05", "专注: 1:00:00", "原输入: 1:06:40", "仅含新版记录"}));
    EXPECT_EQ(older->lines(), (QStringList{"码字: 未统计", "摸鱼: 未统计", "专注: 未统计"}));
    // Idle above session is not a measurement.
    older->setTotal(timingTotal(900, 600, 700, false));
    // 600 minus 700 would make focus negative, so all three lines fall back, not just the focus
    // line.
    EXPECT_EQ(older->lines(), (QStringList{"码字: 未统计", "摸鱼: 未统计", "专注: 未统计"}));
    window.resize(260, 220);
    window.show();
    tvlo::test::capturePng(&window, QStringLiteral("writing_timing_details"));
}

TEST(WritingTimingViewsTest, TheSelectorReportsEveryClickAndUnderlinesTheCurrentMeasure) {
    QList<WritingTimeMetric> clicked;
    // The callback writes to clicked by reference, so the list is declared first and outlives the
    // selector.
    WritingTimeMetricSelector selector(WritingTimeMetric::session,
                                       [&](WritingTimeMetric metric) { clicked << metric; });
    tvlo::test::useTheme(&selector, false);
    selector.resize(360, 30);
    selector.show();
    auto* session = selector.findChild<QLabel*>("WritingTimeMetric.session");
    auto* input = selector.findChild<QLabel*>("WritingTimeMetric.input");
    ASSERT_TRUE(session && input);
    EXPECT_EQ(input->text(), "原输入时长");
    EXPECT_TRUE(session->font().underline());
    EXPECT_FALSE(input->font().underline());
    // The click goes to the label's parent, with the point in the parent's coordinates.
    QTest::mouseClick(input->parentWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseClick(session->parentWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(clicked, (QList<WritingTimeMetric>{WritingTimeMetric::input, WritingTimeMetric::session}));
    // Setting the measure from code moves the underline without a click.
    selector.setCurrent(WritingTimeMetric::input);
    EXPECT_TRUE(input->font().underline());
    EXPECT_FALSE(session->font().underline());
    tvlo::test::capturePng(&selector, QStringLiteral("writing_time_metric_selector"));
}
