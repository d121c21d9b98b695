// The mind-map editor page in a large book: opening a map with 200 bindings in a book of
// 10,000 chapters (the page's whole load, and the binding resolution alone, which reads every
// chapter row without content), and deleting a custom marker used in 100 maps of about 1 MiB
// each (the transaction up to its commit, the whole action with the page's reload and its first
// frames, and the longest UI-thread stall up to the commit and in all: over 16 ms a frame is
// lost; with the UI thread's own CPU time in it, which machine load does not inflate), and
// opening a map of that size whose texts were never measured before (the longest UI-thread
// stall until its first frames settled).
// Run by hand: build/bin/tvlo_bench_mind_map_book.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "main/app_entry.h"
#include "mindmap_engine/src/widgets/mind_map_widget.h"
#include "pages/book/mind_maps/utils/mind_map_presets.h"
#include "pages/book/mind_maps/widgets/book_mind_map_editor_widget.h"
#include "support/bench_kit.h"
#include "utils/hive/hive_util.h"
#include "utils/log_util.h"
#include "utils/mind_map/mind_map_document_util.h"
#include "utils/mind_map/mind_map_node_marker_config.h"
#include "utils/theme_util.h"

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

namespace {

constexpr int kChapters = 10000;
constexpr int kBindings = 200;
constexpr int kMarkedMaps = 100;
// Maps opened once each, with topics no other map has: their texts were never measured.
constexpr int kFreshMaps = 30;
const QString kHero = QStringLiteral("custom:0a1b2c3d-0000-4000-8000-000000000001");

// A root with `count` children; child i carries `extra(i)` (its further JSON members) and a
// note of `noteLength` characters; topics start with `prefix`.
template <typename Extra>
QString documentOf(int count, int noteLength, const Extra& extra, const QString& prefix = {}) {
    const QString note(noteLength, QChar(u'记'));
    QString children;
    for (int i = 0; i < count; ++i) {
        if (i)
            children += QLatin1Char(',');
        children += QStringLiteral(R"({"id":"n%1","topic":"%4第%1个节点","note":"%2"%3})").arg(i).arg(note, extra(i), prefix);
    }
    return QStringLiteral(
               R"({"schemaVersion":1,"template":"blank","style":"minimal","data":{"nodeData":)"
               R"({"id":"root","topic":"中心主题","children":[%1],"expanded":true},"direction":"side"}})")
        .arg(children);
}

// Bindings spread over the book: every 51st chapter, the last few past its end.
QString boundDocument() {
    return documentOf(kBindings, 0, [](int i) {
        return QStringLiteral(R"(,"binding":{"type":"chapter","targetId":"c%1","label":"旧名"})").arg(i * 51);
    });
}

// 1,000 nodes of about 1 KiB each, every tenth one marked with the hero; topics start with
// `prefix`.
QString markedDocument(const QString& prefix = {}) {
    return documentOf(
        1000, 340,
        [](int i) {
            return i % 10 ? QString()
                          : QStringLiteral(R"(,"tags":[{"text":"主角","className":"tvlo-node-marker:%1"}])").arg(kHero);
        },
        prefix);
}

QString heroConfigJson() {
    MindMapNodeMarkerConfig config;
    config.items.append(MindMapNodeMarkerDefinition::custom(QColor(0x5B7FA3), kHero, QStringLiteral("主角"), 0));
    return config.encode();
}

struct BookHarness {
    BookHarness() {
        tvlo::test::runSync(HiveUtil::init());
        ThemeUtil::setDarkModeForTesting(false);
        std::function<QCoro::Task<void>(tvlo::db::SqlTransaction&)> fill =
            [this](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
            for (const char* id : {"chapters", "markers"}) {
                BookEntity book;
                book.id = QString::fromUtf8(id);
                book.name = book.id;
                co_await TBBook(&txn).createBook(book);
            }
            TBChapter chapters(&txn);
            for (int i = 0; i < kChapters; ++i) {
                ChapterEntity c;
                c.id = QStringLiteral("c%1").arg(i);
                c.bookId = QStringLiteral("chapters");
                c.volumeId = QStringLiteral("v%1").arg(i / 500);
                c.title = QStringLiteral("山河旧梦其%1").arg(i);
                c.sort = i;
                co_await chapters.createChapter(c);
            }
            TBBookMindMap maps(&txn);
            BookMindMapEntity bound;
            bound.id = QStringLiteral("bound");
            bound.bookId = QStringLiteral("chapters");
            bound.title = bound.id;
            bound.documentJson = boundDocument();
            co_await maps.createMindMap(bound);
            marked = markedDocument();
            for (int i = 0; i < kMarkedMaps; ++i) {
                BookMindMapEntity m;
                m.id = QStringLiteral("marked%1").arg(i);
                m.bookId = QStringLiteral("markers");
                m.title = m.id;
                m.documentJson = marked;
                co_await maps.createMindMap(m);
            }
            for (int i = 0; i < kFreshMaps; ++i) {
                BookMindMapEntity m;
                m.id = QStringLiteral("fresh%1").arg(i);
                m.bookId = QStringLiteral("markers");
                m.title = m.id;
                m.documentJson = markedDocument(QStringLiteral("图%1·").arg(i));
                co_await maps.createMindMap(m);
            }
        };
        if (!tvlo::test::runSync(TBBase::runTransaction(std::move(fill))))
            throw std::runtime_error("filling the books failed");
    }
    QString marked;
};

BookHarness& harness() {
    static BookHarness h;
    return h;
}

std::unique_ptr<BookMindMapEditorWidget> openPage(const QString& id) {
    auto page = std::make_unique<BookMindMapEditorWidget>(id);
    page->resize(1100, 700);
    page->show();
    while (page->isLoading() || (page->mapView() && !page->mapView()->initialViewReady()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return page;
}

void settleFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_MindMapOpenWith200Bindings(benchmark::State& state) {
    harness();
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        auto page = openPage(QStringLiteral("bound"));
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        if (!page->controller()) {
            state.SkipWithError("the map did not open");
            break;
        }
    }
}
BENCHMARK(BM_MindMapOpenWith200Bindings)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_MindMapResolve200BindingsOf10000Chapters(benchmark::State& state) {
    harness();
    const std::optional<Json> document = MindMapDocumentUtil::_decode(boundDocument());
    const mindmap::NodePtr root = MindMapPresets::decodeData(*document).nodeData;
    int unavailable = 0;
    for (auto _ : state) {
        const mindmap::NodePtr resolved =
            tvlo::test::runSync(BookMindMapEditorWidget::_resolveBindings(root, QStringLiteral("chapters")));
        unavailable = 0;
        for (const mindmap::NodePtr& child : resolved->children())
            unavailable += child->binding() && child->binding()->unavailable;
    }
    state.counters["unavailable"] = unavailable; // targets past the 10,000th chapter
}
BENCHMARK(BM_MindMapResolve200BindingsOf10000Chapters)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MindMapDeleteMarkerUsedIn100Maps(benchmark::State& state) {
    BookHarness& h = harness();
    auto page = openPage(QStringLiteral("marked0"));
    double commitMs = 0;
    double stallMs = 0;
    double commitStallMs = 0;
    double stallCpuMs = 0;
    double commitStallCpuMs = 0;
    int rounds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Every round deletes the marker from the same 100 maps again.
        std::function<QCoro::Task<void>(tvlo::db::SqlTransaction&)> reset =
            [&h](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
            co_await TBBook(&txn).updateMindMapMarkerJson(QStringLiteral("markers"), heroConfigJson());
            TBBookMindMap maps(&txn);
            for (int i = 0; i < kMarkedMaps; ++i)
                co_await maps.updateMindMapDocument(QStringLiteral("marked%1").arg(i), h.marked);
        };
        tvlo::test::runSync(TBBase::runTransaction(std::move(reset)));
        page = openPage(QStringLiteral("marked0"));
        const MindMapNodeMarkerDefinition hero = page->markerConfig().items.value(0);
        // The opened page's later frames, the write of the engine's normalisation (its own
        // change of the maps) and the old page's teardown are not the deletion's.
        tvlo::test::runSync(page->_flushSave());
        settleFor(100);
        state.ResumeTiming();

        QElapsedTimer clock;
        double committedAt = -1;
        tvlo::bench::StallMeter stalls;
        // The page fires the change right after the commit, then reloads the open map.
        EventSubscription committed = eventBus().on<MindMapDataChangedEvent>([&](const MindMapDataChangedEvent&) {
            committedAt = clock.nsecsElapsed() / 1e6;
            commitStallMs = std::max(commitStallMs, double(stalls.longestMs()));
            commitStallCpuMs = std::max(commitStallCpuMs, stalls.longestCpuMs());
        });
        clock.start();
        tvlo::test::runSync(page->_deleteCustomMarker(hero));
        committed.cancel();
        // The reload's first frames and its check for engine changes belong to the action.
        while (page->isLoading() || (page->mapView() && !page->mapView()->initialViewReady()))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.PauseTiming();
        settleFor(100);
        state.ResumeTiming();
        if (committedAt < 0 || !page->markerConfig().items.isEmpty()) {
            state.SkipWithError("the marker was not deleted");
            break;
        }
        commitMs += committedAt;
        stallMs = std::max(stallMs, double(stalls.longestMs()));
        stallCpuMs = std::max(stallCpuMs, stalls.longestCpuMs());
        ++rounds;
    }
    if (rounds) {
        state.counters["commit_ms"] = commitMs / rounds;
        state.counters["longest_stall_ms"] = stallMs;
        state.counters["stall_until_commit_ms"] = commitStallMs;
        // The UI thread's own work in the longest stretch, apart from waiting for a core.
        state.counters["longest_stall_cpu_ms"] = stallCpuMs;
        state.counters["stall_cpu_until_commit_ms"] = commitStallCpuMs;
        state.counters["map_bytes"] = double(h.marked.toUtf8().size());
    }
}
BENCHMARK(BM_MindMapDeleteMarkerUsedIn100Maps)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MindMapOpen1MiBMap(benchmark::State& state) {
    BookHarness& h = harness();
    // A window's first showing and the fonts' first use belong to the program's start.
    openPage(QStringLiteral("bound")).reset();
    settleFor(100);
    double stallMs = 0;
    double stallCpuMs = 0;
    int rounds = 0;
    for (auto _ : state) {
        tvlo::bench::StallMeter stalls;
        static int opened = 0; // across repetitions, so that every opening meets new texts
        auto page = openPage(QStringLiteral("fresh%1").arg(opened++ % kFreshMaps));
        // The first frames and the check for engine changes belong to the opening.
        state.PauseTiming();
        settleFor(100);
        state.ResumeTiming();
        if (!page->controller()) {
            state.SkipWithError("the map did not open");
            break;
        }
        stallMs = std::max(stallMs, double(stalls.longestMs()));
        stallCpuMs = std::max(stallCpuMs, stalls.longestCpuMs());
        ++rounds;
        state.PauseTiming();
        page.reset();
        settleFor(50); // the page's teardown is not the next opening's
        state.ResumeTiming();
    }
    if (rounds) {
        state.counters["longest_stall_ms"] = stallMs;
        state.counters["longest_stall_cpu_ms"] = stallCpuMs;
        state.counters["map_bytes"] = double(h.marked.toUtf8().size());
    }
}
BENCHMARK(BM_MindMapOpen1MiBMap)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
