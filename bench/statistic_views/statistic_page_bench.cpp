// The statistics tab over 500,000 statistic rows in 1,500 days and 50 plan revisions, on a
// real signed-out database file: from the switch to the tab to the painted page, and the
// reload after a finished sync (targets: under 300 ms, no UI-thread stall over 16 ms), and the
// reload after a plan change. Also printed: the per-day read alone with its stall, one page
// rebuild and one repaint.
#include "data/account/account.h"
#include "data/local/mapper/writer/tb_statistic.h"
#include "data/local/tb_base.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/statistic/statistic_page.h"
#include "support/bench_kit.h"
#include "utils/hive/hive_util.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

using tvlo::db::sqlArgs;
using tvlo::test::runSync;

namespace {

constexpr int kStatisticRows = 500000;
constexpr int kStatisticDays = 1500;
constexpr int kPlanRevisions = 50;

void fillStatistics(TBBase& base) {
    const QDate today = QDate::currentDate();
    const qint64 start = today.addDays(-(kStatisticDays - 1)).startOfDay().toMSecsSinceEpoch();
    const qint64 step = qint64(kStatisticDays) * 86400000 / kStatisticRows;
    // Every seventh row is of the older timing, so most days are mixed.
    runSync(base.rawUpdate(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
        "INSERT INTO book_statistic(id,inputSeconds,timingVersion,sessionSeconds,idleSeconds,inputWordCount,usn,"
        "dirty,createdAt,updatedAt) SELECT 's'||i, 30, CASE WHEN i%7=0 THEN NULL ELSE 1 END, 60, 5, 120, 0, 1, "
        "?+i*?, ?+i*? FROM k",
        sqlArgs(kStatisticRows, start, step, start, step)));
    // 50 revisions of one series, each ending the day before the next one starts.
    for (int r = 0; r < kPlanRevisions; ++r) {
        const QDate from = today.addDays(-(kPlanRevisions - r) * 20);
        const bool last = r == kPlanRevisions - 1;
        const QString end = last ? QString() : today.addDays(-(kPlanRevisions - r - 1) * 20 - 1).toString(Qt::ISODate);
        runSync(base.rawUpdate(
            "INSERT INTO code_word_plan(id,userId,seriesId,revision,cycleType,dailyTarget,cycleTargetMode,"
            "cycleTarget,effectiveDate,endDate,status,usn,dirty,createdAt,updatedAt) "
            "VALUES(?,0,'series',?,?,?,1,0,?,?,?,0,1,0,0)",
            sqlArgs("plan" + std::to_string(r), r + 1, r % 2 ? 1 : 2, 1000 + r * 100,
                    from.toString(Qt::ISODate).toStdString(), end.toStdString(), last ? 1 : 2)));
    }
    runSync(base.rawUpdate("ANALYZE"));
}

bool waitFor(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 30000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Fires the event, waits for the loads it starts (both, or the plan's alone) to store their
// replies and paints the page.
void measureReload(benchmark::State& state, const std::function<void()>& fire, bool statisticsToo = true) {
    tvlo::bench::DataHome home;
    runSync(HiveUtil::init());
    runSync(Account::instance().loadCache());
    TBBase base;
    fillStatistics(base);
    QWidget window;
    window.resize(1150, 800);
    auto* page = new StatisticPage(&window);
    page->resize(window.size());
    window.show();
    if (!waitFor([page] { return page->statisticLoads() == 1 && page->planLoads() == 1; })) {
        state.SkipWithError("the first load did not finish");
        return;
    }
    eventBus().fire(MainPageTabSwitchEvent(StatisticPage::tabIndex));
    waitFor([page] { return page->statisticLoads() == 2 && page->planLoads() == 2; });
    qint64 stall = 0;
    qint64 readMs = 0, paintMs = 0, rebuildMs = 0;
    {
        QElapsedTimer t;
        t.start();
        const TBStatistic statistics;
        tvlo::bench::StallMeter readMeter;
        auto readTask = statistics.findStatisticListByDayGroup();
        bool done = false;
        auto waiter = [](QCoro::Task<QList<StatisticEntity>> task, bool* flag) -> QCoro::Task<void> {
            co_await std::move(task);
            *flag = true;
        }(std::move(readTask), &done);
        waitFor([&done] { return done; });
        readMs = t.elapsed();
        state.counters["read_stall_ms"] = double(readMeter.longestMs());
        t.restart();
        page->repaint();
        paintMs = t.elapsed();
        t.restart();
        page->selectDay(page->model().yesterday());
        page->selectDay(page->model().today());
        rebuildMs = t.elapsed() / 2;
    }
    for (auto _ : state) {
        const int statistics = page->statisticLoads();
        const int plans = page->planLoads();
        tvlo::bench::StallMeter meter;
        fire();
        if (!waitFor([&] {
                return (!statisticsToo || page->statisticLoads() > statistics) && page->planLoads() > plans;
            })) {
            state.SkipWithError("a reload did not finish");
            break;
        }
        page->repaint();
        QCoreApplication::processEvents();
        stall = std::max(stall, meter.longestMs());
    }
    state.counters["ui_stall_ms"] = double(stall);
    state.counters["days"] = double(page->model().days().size());
    state.counters["day_read_ms"] = double(readMs);
    state.counters["paint_ms"] = double(paintMs);
    state.counters["rebuild_ms"] = double(rebuildMs);
    HiveUtil::closeForTesting();
}

void BM_OpenStatisticTab(benchmark::State& state) {
    measureReload(state, [] { eventBus().fire(MainPageTabSwitchEvent(StatisticPage::tabIndex)); });
}
BENCHMARK(BM_OpenStatisticTab)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ReloadAfterSync(benchmark::State& state) {
    measureReload(state, [] { eventBus().fire(SyncStateUpdateEvent(QString(), SyncStatus::finished)); });
}
BENCHMARK(BM_ReloadAfterSync)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ReloadPlanAfterChange(benchmark::State& state) {
    measureReload(state, [] { eventBus().fire(CodeWordPlanUpdatedEvent()); }, false);
}
BENCHMARK(BM_ReloadPlanAfterChange)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
