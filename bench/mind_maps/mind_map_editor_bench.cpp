// The mind-map editor page on a map of 1,000 nodes: the change detection that follows each
// edit (encoding, node count, depth) at about 200 KB and at about 2 MiB of stored text, with
// the encodings it took per change, and the PNG export's render time.
// Run by hand: build/bin/tvlo_bench_mind_map_editor.
#include "mind_map_bench_book.h"
#include "main/app_entry.h"
#include "mindmap_engine/src/rendering/mind_map_image_exporter.h"
#include "mindmap_engine/src/widgets/mind_map_widget.h"
#include "pages/book/mind_maps/utils/mind_map_presets.h"
#include "pages/book/mind_maps/widgets/book_mind_map_editor_widget.h"
#include "support/coro.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

namespace {

// 1,000 nodes: a root and 37 branches, each a chain of 27 nodes (28 levels in all), so that
// the whole map fits one image; each note pads the text to the size.
QString documentOfSize(int noteLength) {
    // Each chain is built from its deepest node up: level 26 is wrapped by level 25, and so on to
    // level 0, the branch's main topic. Ids are b * 27 + level, so they run from n0 to n998 and,
    // with the root, make 1,000 nodes.
    QString branches;
    const QString note(noteLength, QChar(u'记'));
    for (int b = 0; b < 37; ++b) {
        QString chain;
        for (int level = 26; level >= 0; --level) {
            const QString id = QStringLiteral("n%1").arg(b * 27 + level);
            // Only the deepest node of a chain finds it empty, and it gets no children key at all.
            const QString children =
                chain.isEmpty() ? QString() : QStringLiteral(R"(,"children":[%1])").arg(chain);
            chain = QStringLiteral(R"({"id":"%1","topic":"第%1个节点","note":"%2","expanded":true%3})")
                        .arg(id, note, children);
        }
        if (b)
            branches += QLatin1Char(',');
        branches += chain;
    }
    return QStringLiteral(
               R"({"schemaVersion":1,"template":"blank","style":"minimal","data":{"nodeData":)"
               R"({"id":"root","topic":"中心主题","children":[%1],"expanded":true},"direction":"side"}})")
        .arg(branches);
}

// Stores both maps once and keeps their encoded sizes by map id. 记 takes three bytes in UTF-8, so
// a note of 45 characters adds 135 bytes per node, and one of 660 adds 1,980.
struct EditorHarness {
    EditorHarness() {
        mindMapBenchBook();
        for (const auto& [id, noteLength] : {std::pair{"small", 45}, std::pair{"large", 660}}) {
            const BookMindMapEntity m =
                mindMapBenchMap(QString::fromUtf8(id), QString::fromUtf8(id), documentOfSize(noteLength));
            bytes[m.id] = m.documentJson.toUtf8().size();
        }
    }
    QHash<QString, qsizetype> bytes;
};

// The static is built on the first call, so the maps are written when a benchmark first needs
// them, and later benchmarks share them.
EditorHarness& harness() {
    static EditorHarness h;
    return h;
}

// The maps must be stored before this runs, so callers call harness() first. Events are pumped
// until the page has loaded and its view, if there is one, has its initial position, which keeps
// opening work out of the measurements.
std::unique_ptr<BookMindMapEditorWidget> openPage(const QString& id) {
    auto page = std::make_unique<BookMindMapEditorWidget>(id);
    page->resize(1100, 700);
    page->show();
    while (page->isLoading() || (page->mapView() && !page->mapView()->initialViewReady())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return page;
}

void changeDetection(benchmark::State& state, const QString& id) {
    EditorHarness& h = harness();
    auto page = openPage(id);
    mindmap::MindMapController* controller = page->controller();
    int round = 0;
    // Read after the page is open, so that encodings made while opening are not counted as part of
    // a change.
    const int encodesBefore = page->encodeCount();
    for (auto _ : state) {
        // n500 is level 14 of branch 18 (18 * 27 + 14), about halfway down its chain. It is looked
        // up again each round, since the previous round replaced it.
        const mindmap::NodePtr node =
            MindMapPresets::findNode(controller->data().nodeData, QStringLiteral("n500"));
        mindmap::NodeData::Fields f = node->fields();
        // The round number makes every topic differ from the last, so each update is a real
        // change.
        f.topic = QStringLiteral("改%1").arg(++round);
        const mindmap::NodePtr changed = mindmap::NodeData::make(std::move(f));
        QElapsedTimer t;
        t.start();
        controller->updateNode(QStringLiteral("n500"), changed); // the page's detection runs inside
        // Manual time is given in seconds and covers updateNode alone, without the lookup and the
        // building of the new node.
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
    state.counters["doc_bytes"] = double(h.bytes.value(id));
    state.counters["encodes_per_change"] = double(page->encodeCount() - encodesBefore) / double(round);
}

void BM_MindMapChangeDetection200KB(benchmark::State& state) {
    changeDetection(state, QStringLiteral("small"));
}
BENCHMARK(BM_MindMapChangeDetection200KB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

void BM_MindMapChangeDetection2MiB(benchmark::State& state) {
    changeDetection(state, QStringLiteral("large"));
}
BENCHMARK(BM_MindMapChangeDetection2MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_MindMapPngExport(benchmark::State& state) {
    harness();
    auto page = openPage(QStringLiteral("small"));
    QByteArray png;
    for (auto _ : state) {
        try {
            // runSync returns only once the export has finished, so an iteration spans the whole
            // of it.
            png = tvlo::test::runSync(page->controller()->exportToPng());
        } catch (const mindmap::MindMapImageTooLargeException&) {
            state.SkipWithError("the map is too large for one image");
            break;
        }
    }
    state.counters["png_bytes"] = double(png.size());
}
BENCHMARK(BM_MindMapPngExport)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
