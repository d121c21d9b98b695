// The mind-map editor page's canvas on a map of about 1,000 nodes at 1280 × 800, as the writer
// drives it: Space+drag panning, one mouse move and the frame it leads to, fitted (zoom_pct 0)
// and at 100 % (goal: 8 ms of CPU per move), and Enter adding a sibling at 900 nodes with the page's change handling and the
// frame (goal: 10 ms per Enter). CPU time of the process, which machine load inflates less
// than wall time; the goal is printed beside each figure.
// Run by hand: build/bin/tvlo_bench_mind_map_canvas.
#include "mind_map_bench_book.h"
#include "mindmap_engine/src/widgets/mind_map_widget.h"
#include "pages/book/mind_maps/widgets/book_mind_map_editor_widget.h"
#include "support/bench_kit.h"
#include "utils/theme_util.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <benchmark/benchmark.h>
#include <functional>
#include <memory>

namespace {

// A root with 10 main topics, then 12 children under each node, breadth first, up to `count`.
QString treeDocument(int count) {
    std::vector<std::vector<int>> children(static_cast<std::size_t>(count));
    for (int made = 1, at = 0; made < count; ++at) {
        const int fan = at == 0 ? 10 : 12;
        for (int i = 0; i < fan && made < count; ++i, ++made)
            children[static_cast<std::size_t>(at)].push_back(made);
    }
    std::function<QString(int)> node = [&](int index) {
        QString kids;
        for (int child : children[static_cast<std::size_t>(index)]) {
            if (!kids.isEmpty())
                kids += QLatin1Char(',');
            kids += node(child);
        }
        return QStringLiteral(R"({"id":"n%1","topic":"第%1节 线索与伏笔","expanded":true,"children":[%2]})")
            .arg(index)
            .arg(kids);
    };
    return QStringLiteral(R"({"schemaVersion":1,"template":"blank","style":"minimal","data":{"nodeData":%1,)"
                          R"("direction":"side"}})")
        .arg(node(0));
}

struct CanvasHarness {
    CanvasHarness() {
        mindMapBenchBook();
        for (const auto& [id, count] : {std::pair{"pan", 1000}, std::pair{"grow", 900}}) {
            mindMapBenchMap(QString::fromUtf8(id), QString::fromUtf8(id), treeDocument(count));
        }
    }
};

CanvasHarness& harness() {
    static CanvasHarness h;
    return h;
}

std::unique_ptr<BookMindMapEditorWidget> openPage(const QString& id) {
    auto page = std::make_unique<BookMindMapEditorWidget>(id);
    page->resize(1280, 800);
    page->show();
    while (page->isLoading() || !page->mapView() || !page->mapView()->initialViewReady())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    return page;
}

// Runs the event loop until the view painted a frame after `before` and nothing is left.
void waitForFrame(mindmap::MindMapWidget* view, int before) {
    while (view->mapPaintCount() == before)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
}

void sendKey(QWidget* to, QEvent::Type type, int key, const QString& text = {}) {
    QKeyEvent e(type, key, Qt::NoModifier, text);
    QApplication::sendEvent(to, &e);
}

void sendMouse(QWidget* to, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, to->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(to, &e);
}

// One iteration: one pointer move of a Space+drag and the frame it leads to.
void BM_MindMapSpaceDragPan1000(benchmark::State& state) {
    harness();
    auto page = openPage(QStringLiteral("pan"));
    mindmap::MindMapWidget* view = page->mapView();
    view->setFocus();
    if (state.range(0) == 100) { // at 100 %: the map overfills the view, moves bring new parts in
        page->controller()->setZoom(0, 1.0);
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }
    const QPointF start(view->width() / 2.0, view->height() / 2.0);
    sendKey(view, QEvent::KeyPress, Qt::Key_Space, QStringLiteral(" "));
    sendMouse(view, QEvent::MouseButtonPress, start, Qt::LeftButton);
    QCoreApplication::processEvents();
    // Past the drag slop: from here on every move pans.
    for (int i = 1; i <= 6; ++i) {
        sendMouse(view, QEvent::MouseMove, start - QPointF(8.0 * i, 0), Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    sendMouse(view, QEvent::MouseMove, start, Qt::LeftButton);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    double cpuMs = 0;
    int moves = 0;
    for (auto _ : state) {
        // Back and forth, 6 px a move, as a hand drags.
        const double dx = ((moves / 20) % 2 == 0 ? 1 : -1) * 6.0;
        const QPointF at = start + QPointF(dx * (moves % 20 + 1), dx * 0.5 * (moves % 20 + 1));
        const int painted = view->mapPaintCount();
        const double cpu = tvlo::bench::processCpuMs();
        const QTransform was = view->viewTransform();
        sendMouse(view, QEvent::MouseMove, at, Qt::LeftButton);
        if (view->viewTransform() == was) {
            state.SkipWithError("a move did not pan the view");
            break;
        }
        waitForFrame(view, painted);
        cpuMs += tvlo::bench::processCpuMs() - cpu;
        ++moves;
    }
    sendMouse(view, QEvent::MouseButtonRelease, start, Qt::NoButton);
    sendKey(view, QEvent::KeyRelease, Qt::Key_Space, QStringLiteral(" "));
    state.counters["cpu_ms_per_move"] = cpuMs / std::max(moves, 1);
    state.counters["goal_cpu_ms"] = 8;
    state.counters["scrolled_frames"] = view->scrolledFramesShown();
    state.counters["nodes"] = double(view->nodeLayouts()->size());
}
BENCHMARK(BM_MindMapSpaceDragPan1000)->ArgName("zoom_pct")->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(60);

// One iteration: Enter on the selected node (a new sibling, selected) and the frame after it.
void BM_MindMapEnterAt900(benchmark::State& state) {
    harness();
    auto page = openPage(QStringLiteral("grow"));
    mindmap::MindMapWidget* view = page->mapView();
    view->setFocus();
    page->controller()->selectionManager().selectNode(QStringLiteral("n700"));
    QCoreApplication::processEvents();
    double cpuMs = 0;
    int keys = 0;
    for (auto _ : state) {
        const int painted = view->mapPaintCount();
        const double cpu = tvlo::bench::processCpuMs();
        sendKey(view, QEvent::KeyPress, Qt::Key_Return);
        sendKey(view, QEvent::KeyRelease, Qt::Key_Return);
        waitForFrame(view, painted);
        cpuMs += tvlo::bench::processCpuMs() - cpu;
        ++keys;
    }
    state.counters["cpu_ms_per_enter"] = cpuMs / std::max(keys, 1);
    state.counters["goal_cpu_ms"] = 10;
    state.counters["nodes"] = double(view->nodeLayouts()->size());
}
BENCHMARK(BM_MindMapEnterAt900)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace
