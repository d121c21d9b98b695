// The 脑图 tab's first load of a book with 100 maps of about 1 MiB each: the time until the rows
// are on screen (first paint), until every node count has arrived, and the longest the UI
// thread was held meanwhile (counted on a 1 ms timer). Large documents are counted on workers,
// one parse per summary. Run by hand: build/bin/tvlo_bench_mind_maps.
#include "mind_map_bench_book.h"
#include "main/app_entry.h"
#include "pages/book/mind_maps/widgets/book_mind_map_list_widget.h"
#include "support/coro.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

namespace {

// A stored document of about 1 MiB of UTF-8: 1000 nodes, each with a note of some 1,000 bytes.
QString megabyteDocument(int seed) {
    QString nodes;
    for (int i = 0; i < 999; ++i) {
        if (i) nodes += QLatin1Char(',');
        nodes += QStringLiteral(R"({"id":"n%1-%2","topic":"第%2个节点","note":"%3","expanded":true})")
                     .arg(seed)
                     .arg(i)
                     .arg(QString(340, QChar(u'记')));
    }
    return QStringLiteral(R"({"schemaVersion":1,"template":"blank","style":"minimal","data":{"nodeData":)"
                          R"({"id":"root-%1","topic":"中心主题","children":[%2],"expanded":true},"direction":"side"}})")
        .arg(seed)
        .arg(nodes);
}

struct MindMapPanelHarness {
    MindMapPanelHarness() {
        mindMapBenchBook();
        for (int i = 0; i < 100; ++i) {
            mindMapBenchMap(QStringLiteral("m%1").arg(i), QStringLiteral("脑图 %1").arg(i), megabyteDocument(i), i);
        }
        bytes = megabyteDocument(0).toUtf8().size();
    }
    qsizetype bytes = 0;
};

MindMapPanelHarness& harness() {
    static MindMapPanelHarness h;
    return h;
}

void BM_MindMapPanelFirstLoad(benchmark::State& state) {
    MindMapPanelHarness& h = harness();
    double firstPaint = 0, allCounts = 0, longestHold = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        QElapsedTimer tick;
        qint64 hold = 0;
        QTimer beat;
        beat.setInterval(1);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            hold = std::max(hold, tick.elapsed());
            tick.restart();
        });
        clock.start();
        tick.start();
        beat.start();
        auto panel = std::make_unique<BookMindMapListWidget>(QStringLiteral("b1"), false);
        panel->resize(300, 800);
        panel->show();
        while (panel->isLoading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        panel->repaint();
        const double painted = clock.nsecsElapsed() / 1e6;
        while (panel->hasPendingSummaries()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double counted = clock.nsecsElapsed() / 1e6;
        beat.stop();
        firstPaint = painted;
        allCounts = counted;
        longestHold = double(hold);
        state.SetIterationTime(counted / 1000.0);
        panel.reset();
    }
    state.counters["first_paint_ms"] = firstPaint;
    state.counters["all_counts_ms"] = allCounts;
    state.counters["longest_ui_hold_ms"] = longestHold;
    state.counters["doc_bytes"] = double(h.bytes);
}
BENCHMARK(BM_MindMapPanelFirstLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The stored read alone, as the panel's load runs it, with the longest hold of the UI thread.
void BM_MindMapListRead(benchmark::State& state) {
    harness();
    double longestHold = 0;
    for (auto _ : state) {
        QElapsedTimer tick;
        qint64 hold = 0;
        QTimer beat;
        beat.setInterval(1);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            hold = std::max(hold, tick.elapsed());
            tick.restart();
        });
        tick.start();
        beat.start();
        BookMindMapListFilter filter;
        filter.bookId = QStringLiteral("b1");
        filter.isDeleted = false;
        filter.isExpunged = false;
        const QList<BookMindMapEntity> rows = tvlo::test::runSync(TBBookMindMap().findMindMapList(filter));
        beat.stop();
        benchmark::DoNotOptimize(rows.size());
        longestHold = double(hold);
    }
    state.counters["longest_ui_hold_ms"] = longestHold;
}
BENCHMARK(BM_MindMapListRead)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
