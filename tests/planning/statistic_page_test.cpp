// The statistics tab over real statistic rows and plan revisions: when it loads, which
// replies it keeps, and what its calendar, cards and charts show.
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/statistic/statistic_page.h"
#include "pages/statistic/widgets/code_word_plan_overview_card.h"
#include "pages/statistic/widgets/statistic_calendar_card.h"
#include "pages/statistic/widgets/statistic_chart.h"
#include "pages/statistic/widgets/writing_timing_views.h"
#include "statistic_views_fixture.h"
#include "support/accessibility_walk.h"
#include "widget/mouse_hover.h"

#include <QAccessible>
#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Drives a real page inside the fixture's window. Tests add rows first, then open the page, then
// fire events on the bus and wait for the load counters, because replies arrive asynchronously.
// The counters go up only for replies the page keeps, which lets a test tell a dropped reply from
// an accepted one.
class StatisticPageTest : public StatisticViewsTest {
protected:
    StatisticPage* page = nullptr;

    // The window owns the page through its layout, so the pointer is only cleared here and never
    // deleted.
    void TearDown() override {
        page = nullptr;
        StatisticViewsTest::TearDown();
    }
    // Returns once the first statistic and plan loads have been kept, so both counters start at 1
    // in every test. No tab event has been fired by then. A failed ASSERT leaves only this helper,
    // not the calling test.
    void openPage() {
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        page = new StatisticPage();
        layout->addWidget(page);
        ASSERT_TRUE(waitUntil([this] { return page->statisticLoads() == 1 && page->planLoads() == 1; }));
        settle();
    }
    // Lets every started load come back.
    void settle() {
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 150) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    // Tab 1 is the statistics tab. The counters are read before the event is fired, so the wait
    // ends only on replies that came after this show, not on earlier ones.
    void showTab() {
        const int statistics = page->statisticLoads();
        const int plans = page->planLoads();
        eventBus().fire(MainPageTabSwitchEvent(1));
        ASSERT_TRUE(waitUntil([=, this] { return page->statisticLoads() > statistics && page->planLoads() > plans; }));
        pump();
    }
    template <typename T = QWidget> T* find(const QString& name) { return page->findChild<T*>(name); }
    // Looks the cell up by its ISO date on every call, so a test gets the widget that exists now
    // and keeps no pointer across a redraw of the month.
    MouseHover* cell(QDate day) { return find<MouseHover>(QStringLiteral("day_") + day.toString(Qt::ISODate)); }
    QString sentence() { return find<QLabel>(QStringLiteral("daySentence"))->text(); }
    QStringList card(const char* name) { return find<StatisticRangeCard>(QString::fromLatin1(name))->lines(); }
    void click(QWidget* w) {
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() / 2, w->height() / 2));
        pump();
    }
};

} // namespace

TEST_F(StatisticPageTest, StaysBlankUntilItsTabIsShownAndReloadsOnEachShowAndAfterASync) {
    openPage();
    // Both first loads are in by now, so loading data alone must not build the content.
    EXPECT_FALSE(page->content());
    eventBus().fire(MainPageTabSwitchEvent(3));
    pump();
    EXPECT_FALSE(page->content());

    showTab();
    ASSERT_TRUE(page->content());
    EXPECT_TRUE(page->content()->isVisible());
    EXPECT_EQ(card("todayCard").first(), "字数: 0 字");

    // Another tab empties the page; a sync finished meanwhile is read when it comes back.
    eventBus().fire(MainPageTabSwitchEvent(0));
    pump();
    // The content object still exists while another tab is shown; it is only hidden.
    EXPECT_FALSE(page->content()->isVisible());
    // Added while the page is hidden, so the card can show 1234 only if a later load reads it.
    addRow(today(), 1234, 600, 900, 100);
    const int loads = page->statisticLoads();
    // The two states together must cause a single load, so the start of a sync does not load
    // anything.
    eventBus().fire(SyncStateUpdateEvent(QString(), SyncStatus::syncing));
    eventBus().fire(SyncStateUpdateEvent(QString(), SyncStatus::finished));
    ASSERT_TRUE(waitUntil([&] { return page->statisticLoads() == loads + 1; }));
    showTab();
    EXPECT_EQ(card("todayCard").first(), "字数: 1234 字");
    // One load came from the sync and one from showing the tab again.
    EXPECT_EQ(page->statisticLoads(), loads + 2);

    // A plan change reloads the plan alone.
    addPlan("p", 1, 1000, 1, 7000, "2024-03-15", "", 1);
    // Taken after the earlier loads, so the checks below see only what the plan event causes.
    const int statisticLoads = page->statisticLoads();
    const int planLoads = page->planLoads();
    eventBus().fire(CodeWordPlanUpdatedEvent());
    ASSERT_TRUE(waitUntil([&] { return page->planLoads() == planLoads + 1; }));
    pump();
    // The counter is compared after the plan reply and a pump, so a statistic load started by the
    // same event has had a chance to show up.
    EXPECT_EQ(page->statisticLoads(), statisticLoads);
    ASSERT_TRUE(page->snapshot().plan());
    EXPECT_EQ(page->snapshot().todayWords(), 1234);
    // Combines the words kept from the earlier statistic load with the newly loaded target of
    // 1000.
    EXPECT_EQ(find<CodeWordPlanOverviewCard>(QStringLiteral("codeWordPlanOverviewCard"))->accessibleName(),
              "今日码字1234字，目标1000字，点击调整计划");
}

TEST_F(StatisticPageTest, AReplyOvertakenByANewerLoadOrAnAccountChangeIsDropped) {
    // Enough history that no reply can come back before the next load has started.
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<99999) "
         "INSERT INTO book_statistic(id,inputSeconds,inputWordCount,usn,dirty,createdAt,updatedAt) "
         "SELECT 'old'||i, 30, 10, 0, 1, ?+i*60000, 0 FROM k",
         tvlo::db::sqlArgs(localMs(QDate(2023, 1, 1))));
    // The first load is kept before the new events are fired, so both counters stand at 1 from
    // here.
    openPage();
    addRow(today(), 500, 600);
    // Two loads of the same key: the older reply is dropped. Both events are delivered before
    // any reply can come back.
    eventBus().fire(SyncStateUpdateEvent(QString(), SyncStatus::finished));
    eventBus().fire(SyncStateUpdateEvent(QString(), SyncStatus::finished));
    QCoreApplication::sendPostedEvents();
    // Waits for the kept reply, then lets things settle: a count of 2 reached here proves nothing
    // until the older reply has also had time to arrive.
    ASSERT_TRUE(waitUntil([this] { return page->statisticLoads() >= 2 && page->planLoads() >= 2; }));
    settle();
    // The opening load and the newer of the two sync loads; the older one leaves no trace in the
    // counter.
    EXPECT_EQ(page->statisticLoads(), 2);
    EXPECT_EQ(page->planLoads(), 2);

    // A load whose account changed before the reply came is dropped as well.
    eventBus().fire(SyncStateUpdateEvent(QString(), SyncStatus::finished));
    eventBus().fire(AccountSessionChangedEvent());
    QCoreApplication::sendPostedEvents();
    settle();
    // The sync before the account change would have raised this to 3 had its reply been kept.
    EXPECT_EQ(page->statisticLoads(), 2);
    EXPECT_EQ(page->planLoads(), 2);
    EXPECT_TRUE(page->model().days().isEmpty()); // cleared for the new session
}

TEST_F(StatisticPageTest, WithoutRowsEveryFigureIsZeroAndTimesAreUnmeasured) {
    openPage();
    showTab();
    for (const char* name : {"todayCard", "yesterdayCard", "weekCard", "monthCard"}) {
        SCOPED_TRACE(name);
        // Without rows the session, idle and focus lines read as not measured, while words, raw
        // input time and speed read 0.
        EXPECT_EQ(card(name), (QStringList{"字数: 0 字", "码字: 未统计", "摸鱼: 未统计", "专注: 未统计",
                                            "原输入: 0:00:00", "速度: 0 字 / 时"}));
    }
    EXPECT_EQ(find<QLabel>(QStringLiteral("mostWords"))->text(), "0 字");
    EXPECT_EQ(find<QLabel>(QStringLiteral("longestInput"))->text(), "0 时 0 分");
    EXPECT_EQ(find<QLabel>(QStringLiteral("averageSpeed"))->text(), "0 字 / 时");
    EXPECT_EQ(sentence(), "【2024年3月15日】尚未码字，加油哦~");
    auto* bars = find<StatisticChart>(QStringLiteral("wordChart"));
    // The bar series holds 0 for the days after today too, whereas the line chart below leaves
    // unmeasured days out and so has no run at all.
    for (const auto& v : bars->series().values) {
        EXPECT_EQ(v, 0.0);
    }
    auto* line = find<StatisticChart>(QStringLiteral("timeChart"));
    EXPECT_TRUE(line->geometry().runs.isEmpty());
    // The raw input time draws 0 on every past day of the week, nothing after today.
    page->setTimeMetric(WritingTimeMetric::input);
    // Guards the access to the first run. Its five points are Monday 11 to Friday 15 March.
    ASSERT_EQ(line->geometry().runs.size(), 1);
    EXPECT_EQ(line->geometry().runs[0].size(), 5);
    EXPECT_EQ(find<CodeWordPlanOverviewCard>(QStringLiteral("codeWordPlanOverviewCard"))->accessibleName(),
              "尚未设置码字计划，点击创建");
}

TEST_F(StatisticPageTest, CalendarSelectionMarksTodayAndChecksDaysThatReachedTheirPlan) {
    // The history goes in before the page opens, so the first load already reads it.
    addFixtureHistory();
    openPage();
    showTab();
    EXPECT_EQ(find<QLabel>(QStringLiteral("monthTitle"))->text(), "2024年3月");
    // March 2024 has 4 leading blanks and 31 days, which fill 5 rows of 7.
    EXPECT_EQ(find<StatisticCalendarCard>(QStringLiteral("statisticCalendar"))->rowCount(), 5);
    // Today's cell carries this label while it is the picked day; once another day is picked it
    // falls back to its number and a light circle.
    EXPECT_EQ(cell(today())->property("label").toString(), "今");
    EXPECT_EQ(cell(today())->property("circle").toString(), "filled");
    EXPECT_FALSE(cell(today().addDays(1))->isEnabled());
    EXPECT_FALSE(find<MouseHover>(QStringLiteral("nextMonth"))->isEnabled());

    // The 15,000-word day reads 15,000 in its cell and cards, draws 12,000, and is checked.
    EXPECT_EQ(cell(QDate(2024, 3, 11))->property("words").toLongLong(), 15000);
    EXPECT_EQ(page->model().rangeTotal({QDate(2024, 3, 11)}).inputWordCount, 15000);
    EXPECT_TRUE(cell(QDate(2024, 3, 11))->property("reached").toBool());
    // Index 0 is Monday 11 March, the first day of the current week.
    EXPECT_EQ(find<StatisticChart>(QStringLiteral("wordChart"))->series().values[0], 12000.0);
    // 10 March ran under the old revision of 1000 a day.
    const qint64 tenth = page->model().cellWords(QDate(2024, 3, 10));
    // The expected mark is worked out from the day's own words. Had the later target of 2000 been
    // applied, a day with 1000 to 1999 words would wrongly lose its mark.
    EXPECT_EQ(cell(QDate(2024, 3, 10))->property("reached").toBool(), tenth >= 1000);

    click(cell(today().addDays(-1)));
    EXPECT_EQ(page->selectedDay(), today().addDays(-1));
    EXPECT_EQ(cell(today().addDays(-1))->property("circle").toString(), "filled");
    EXPECT_EQ(cell(today())->property("circle").toString(), "light");
    EXPECT_EQ(cell(today())->property("label").toString(), "15");
    EXPECT_TRUE(sentence().startsWith("【2024年3月14日】码字"));
    // The target of 2000 shows that 14 March is judged by the newer revision, unlike 8 March below
    // with its 1000.
    EXPECT_TRUE(sentence().contains("，目标2000字，完成"));

    // An older-rows-only day reads its raw time; the 7-hour day draws the line at 6 hours.
    click(cell(QDate(2024, 3, 8)));
    // 1800 words of a target of 1000 give 180%.
    EXPECT_EQ(sentence(), "【2024年3月8日】码字1800字，原码字时长1:00:00，摸鱼、专注未统计，目标1000字，完成180%");
    const auto line = page->model().lineValues(page->model().weekDays(), WritingTimeMetric::session);
    // Index 1 is Tuesday 12 March. The week stays the one around today although a day of the week
    // before is picked.
    EXPECT_EQ(line[1], 6.0);

    // The arrows move the month without moving the selection.
    click(find<MouseHover>(QStringLiteral("previousMonth")));
    EXPECT_EQ(find<QLabel>(QStringLiteral("monthTitle"))->text(), "2024年2月");
    EXPECT_EQ(page->selectedDay(), QDate(2024, 3, 8));
    EXPECT_TRUE(find<MouseHover>(QStringLiteral("nextMonth"))->isEnabled());
}

TEST_F(StatisticPageTest, RendersTheTabOverFortyDaysInWeekAndMonthLightAndDark) {
    addFixtureHistory();
    openPage();
    showTab();
    advance(400);
    // Waits for the chart to come to rest, so the picture does not catch the line halfway through
    // its animation.
    waitUntil([this] { return !find<StatisticChart>(QStringLiteral("timeChart"))->isAnimating(); }, 1000);
    auto* scroll = qobject_cast<QScrollArea*>(page->content());
    ASSERT_TRUE(scroll);
    auto* body = scroll->widget();
    // Gives the scrolled body its full preferred height, so the picture holds the whole page and
    // not just the part in view.
    body->resize(1150, body->sizeHint().height());
    tvlo::test::capturePng(body, QStringLiteral("statistic_page_week_light"));

    // Each chart has its own week or month mode, so both must be switched.
    page->setWordChartWeekMode(false);
    page->setTimeChartWeekMode(false);
    const StatisticChartGeometry bars = find<StatisticChart>(QStringLiteral("wordChart"))->geometry();
    // The geometry already has the 31 bars of March right after the switch, before the animation
    // is waited for.
    EXPECT_EQ(bars.bars.size(), 31);
    waitUntil([this] { return !find<StatisticChart>(QStringLiteral("wordChart"))->isAnimating(); }, 1000);
    // Switched as the writer does, so every view restyles.
    tvlo::test::runSync(ThemeUtil::switchThemeMode());
    ASSERT_TRUE(ThemeUtil::isDarkMode());
    tvlo::test::useTheme(window.get(), true);
    pump();
    tvlo::test::capturePng(body, QStringLiteral("statistic_page_month_dark"));
}

TEST_F(StatisticPageTest, WeekAndMonthAreTabsOfEachChartChosenFromTheKeyboard) {
    openPage();
    showTab();
    QApplication::setActiveWindow(window.get());
    // The second round also expects the week to be chosen at its start, which shows that switching
    // the time chart to the month left the word chart alone.
    for (const char* name : {"timeChartRange", "wordChartRange"}) {
        SCOPED_TRACE(name);
        QWidget* row = find(QString::fromLatin1(name));
        ASSERT_NE(row, nullptr);
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(row);
        EXPECT_EQ(list->role(), QAccessible::PageTabList);
        ASSERT_EQ(list->childCount(), 2);
        // Returns the names of both tabs with a tick after the selected one, so a single
        // comparison covers the texts and the selection. The role of each tab is checked on the
        // way.
        auto shown = [&] {
            QStringList out;
            for (int i = 0; i < 2; ++i) {
                QAccessibleInterface* tab = list->child(i);
                EXPECT_EQ(tab->role(), QAccessible::PageTab);
                out << tab->text(QAccessible::Name) + (tab->state().selected ? QStringLiteral(" ✓") : QString());
            }
            return out;
        };
        EXPECT_EQ(shown(), QStringList({"本周 ✓", "本月"}));
        // The accessible child leads back to the widget behind it, which is needed to set the
        // focus and send keys.
        auto* week = static_cast<QWidget*>(list->child(0)->object());
        week->setFocus(Qt::TabFocusReason);
        // Right moves the focus to the neighbouring tab, and Return then chooses the tab that has
        // it.
        QTest::keyClick(week, Qt::Key_Right);
        QWidget* month = QApplication::focusWidget();
        ASSERT_EQ(month, list->child(1)->object());
        QTest::keyClick(month, Qt::Key_Return);
        pump();
        EXPECT_EQ(shown(), QStringList({"本周", "本月 ✓"}));
    }
}

TEST_F(StatisticPageTest, ThePageIsNamedControlsOnOneTabRound) {
    // Keyboard focus depends on an active window, so this has to succeed before the Tab walk
    // below.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    openPage();
    showTab();
    // The problems are joined into one text and compared with an empty one, so a failure prints
    // each of them.
    EXPECT_EQ(tvlo::test::accessibilityProblems(page).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(page).join("\n").toStdString(), "");
}

TEST_F(StatisticPageTest, TheMonthIsOneTabStopWhoseArrowsMoveANamedDayAndEnterPicksIt) {
    addFixtureHistory();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    openPage();
    showTab();
    auto* days = find(QStringLiteral("calendarDays"));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(days);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), "2024年3月");

    // One Tab round meets the month once, on the picked day.
    auto* previous = find(QStringLiteral("previousMonth"));
    previous->setFocus(Qt::TabFocusReason);
    QStringList dayStops;
    // The round ends when the focus is back at the start or no longer moves. The limit of 200
    // steps ends it if neither happens.
    for (int step = 0; step < 200; ++step) {
        QWidget* before = QApplication::focusWidget();
        QTest::keyClick(before, Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (now == previous || now == before) break;
        if (now->objectName().startsWith("day_")) dayStops << now->objectName();
    }
    EXPECT_EQ(dayStops, QStringList({"day_2024-03-15"}));

    // Builds the expected name from the model's word count, so it holds for whatever the fixture
    // history contains.
    const auto nameOf = [this](QDate day) {
        return QStringLiteral("%1月%2日，%3字").arg(day.month()).arg(day.day()).arg(page->model().cellWords(day));
    };
    cell(today())->setFocus(Qt::TabFocusReason);
    QAccessibleInterface* focused = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
    EXPECT_EQ(focused->role(), QAccessible::ListItem);
    EXPECT_EQ(focused->text(QAccessible::Name), nameOf(today()));
    // Today is the picked day when the page opens, so its cell is also the selected list item.
    EXPECT_TRUE(focused->state().selected);

    // Days after today give way to today; the month's ends and Page Up / Down turn the month.
    const struct {
        // The key to press and the day that must then have the focus, each starting from the row
        // before. Left on 1 March crosses into 29 February, and Up goes back a week to the 22nd.
        // Page Down from there would reach 22 March, which lies after today, so it lands on the
        // 15th; End stops there as well.
        Qt::Key key;
        QDate day;
    } moves[] = {
        {Qt::Key_Right, QDate(2024, 3, 15)}, {Qt::Key_Left, QDate(2024, 3, 14)}, {Qt::Key_Up, QDate(2024, 3, 7)},
        {Qt::Key_Down, QDate(2024, 3, 14)},  {Qt::Key_End, QDate(2024, 3, 15)},  {Qt::Key_Home, QDate(2024, 3, 1)},
        {Qt::Key_Left, QDate(2024, 2, 29)},  {Qt::Key_Up, QDate(2024, 2, 22)},   {Qt::Key_PageDown, QDate(2024, 3, 15)},
        {Qt::Key_PageUp, QDate(2024, 2, 15)}, {Qt::Key_PageDown, QDate(2024, 3, 15)}, {Qt::Key_Down, QDate(2024, 3, 15)},
        {Qt::Key_Left, QDate(2024, 3, 14)},  {Qt::Key_Left, QDate(2024, 3, 13)}, {Qt::Key_Left, QDate(2024, 3, 12)},
        {Qt::Key_Left, QDate(2024, 3, 11)},
    };
    for (const auto& move : moves) {
        SCOPED_TRACE(move.day.toString(Qt::ISODate).toStdString());
        // The key goes to whichever cell has the focus now, since turning the month can change the
        // widget.
        QTest::keyClick(QApplication::focusWidget(), move.key);
        pump();
        QWidget* now = QApplication::focusWidget();
        // Stops the test on a miss, because all later rows count from this day.
        ASSERT_EQ(now, cell(move.day));
        EXPECT_EQ(now->focusPolicy(), Qt::TabFocus);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(now)->text(QAccessible::Name), nameOf(move.day));
        EXPECT_EQ(find<QLabel>(QStringLiteral("monthTitle"))->text(),
                  QStringLiteral("%1年%2月").arg(move.day.year()).arg(move.day.month()));
        // Moving is not picking.
        EXPECT_EQ(page->selectedDay(), today());
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(cell(QDate(2024, 3, 11)))->text(QAccessible::Name),
              "3月11日，15000字");
    // The focus has moved on to the 11th, so the day it left is no longer a Tab stop. This keeps
    // the month at one stop.
    EXPECT_EQ(cell(QDate(2024, 3, 12))->focusPolicy(), Qt::NoFocus);

    // Enter picks the day as a click does; the focus stays on it in the redrawn month.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    pump();
    EXPECT_EQ(page->selectedDay(), QDate(2024, 3, 11));
    EXPECT_TRUE(sentence().startsWith("【2024年3月11日】码字15000字"));
    EXPECT_EQ(cell(QDate(2024, 3, 11))->property("circle").toString(), "filled");
    ASSERT_EQ(QApplication::focusWidget(), cell(QDate(2024, 3, 11)));
    // The selected state moves from today to the picked day; exactly these two cells are compared.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(cell(QDate(2024, 3, 11)))->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(cell(today()))->state().selected);
}
