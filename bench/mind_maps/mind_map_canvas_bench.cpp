// The mind-map editor page's canvas on a map of about 1,000 nodes at 1280 × 800, as the writer
// drives it: Space+drag panning, one mouse move and the frame it leads to, fitted (zoom_pct 0)
// and at 100 % (goal: 8 ms of CPU per move), Ctrl+wheel zoom steps on it and on a root with 999
// topics (goal: a frame, 16 ms of the window thread's CPU, a step), and Enter adding a sibling
// at 900 nodes with the page's change handling and the frame (goal: 10 ms per Enter). CPU time
// of the process, which machine load inflates less than wall time, unless said; the goal is
// printed beside each figure.
// Run by hand: build/bin/tvlo_bench_mind_map_canvas.
#include "mind_map_bench_book.h"
#include "mindmap_engine/src/widgets/mind_map_widget.h"
#include "pages/book/mind_maps/widgets/book_mind_map_editor_widget.h"
#include "support/bench_kit.h"
#include "utils/theme_util.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <functional>
#include <memory>

namespace {

// A root with `mainFan` main topics, then `fan` children under each node, breadth first, up to
// `count`.
QString treeDocument(int count, int mainFan = 10, int fan = 12) {
    std::vector<std::vector<int>> children(static_cast<std::size_t>(count));
    for (int made = 1, at = 0; made < count; ++at) {
        for (int i = 0; i < (at == 0 ? mainFan : fan) && made < count; ++i, ++made)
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
        mindMapBenchMap(QStringLiteral("flat"), QStringLiteral("flat"), treeDocument(1000, 999, 0));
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

void sendCtrlWheel(QWidget* to, QPointF at, int notches) {
    QWheelEvent e(at, to->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::ControlModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(to, &e);
}

// One iteration: ten Ctrl+wheel notches into the map from the fitted zoom (zoom_pct 0) or from
// 100 %, each with the frame it leads to (goal: a frame, 16 ms of the window thread's CPU, a
// step), then back in one step (not counted). From 100 % the ninth notch reaches the limit of
// 500 % (the tenth changes nothing and is not counted). `flat` 1 is a root with 999 topics: at
// high zoom every branch runs through the view beside the root, strokes of ten device pixels
// over one another many times; there a step shows the last sharp frame scaled and its own
// frame is painted on the pool (`sharp_ms`: from the last step until it is shown, wall time;
// `cpu_ms_per_step`: the process from a step's event to its frame; `all_cpu_ms_per_step`: the
// process over the steps and the last sharp frame).
void BM_MindMapCtrlWheelZoom1000(benchmark::State& state) {
    harness();
    auto page = openPage(state.range(0) ? QStringLiteral("flat") : QStringLiteral("pan"));
    mindmap::MindMapWidget* view = page->mapView();
    view->setFocus();
    if (state.range(1) == 100)
        page->controller()->setZoom(0, 1.0);
    auto settleFrames = [&] {
        for (int i = 0; i < 10 || view->paintingOnPool(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    settleFrames();
    const double from = page->controller()->getZoom();
    const QPointF at(view->width() / 2.0, view->height() / 2.0);
    double uiMs = 0;
    double cpuMs = 0;
    double worstUiMs = 0;
    double sharpMs = 0;
    int steps = 0;
    double reached = from;
    const int previewsBefore = view->zoomPreviewsShown();
    double allCpuMs = 0;
    for (auto _ : state) {
        const double start = tvlo::bench::processCpuMs();
        for (int i = 0; i < 10; ++i) {
            const int painted = view->mapPaintCount();
            const double ui = tvlo::bench::threadCpuMs();
            const double cpu = tvlo::bench::processCpuMs();
            const QTransform was = view->viewTransform();
            sendCtrlWheel(view, at, 1);
            if (view->viewTransform() == was)
                break; // at the zoom's limit: nothing changes, nothing is painted
            waitForFrame(view, painted);
            const double spent = tvlo::bench::threadCpuMs() - ui;
            uiMs += spent;
            cpuMs += tvlo::bench::processCpuMs() - cpu;
            worstUiMs = std::max(worstUiMs, spent);
            ++steps;
        }
        QElapsedTimer sharp;
        sharp.start();
        settleFrames();
        sharpMs += double(sharp.nsecsElapsed()) / 1e6;
        allCpuMs += tvlo::bench::processCpuMs() - start;
        state.PauseTiming();
        reached = page->controller()->getZoom();
        page->controller()->setZoom(0, from);
        settleFrames();
        state.ResumeTiming();
    }
    state.counters["ui_cpu_ms_per_step"] = uiMs / std::max(steps, 1);
    state.counters["worst_ui_cpu_ms"] = worstUiMs;
    state.counters["cpu_ms_per_step"] = cpuMs / std::max(steps, 1);
    // The pool's frames included, the last one's too.
    state.counters["all_cpu_ms_per_step"] = allCpuMs / std::max(steps, 1);
    state.counters["goal_cpu_ms"] = 16;
    state.counters["sharp_ms"] = sharpMs / std::max<double>(state.iterations(), 1);
    state.counters["previews"] = double(view->zoomPreviewsShown() - previewsBefore) / std::max<double>(state.iterations(), 1);
    state.counters["from_zoom"] = from;
    state.counters["to_zoom"] = reached;
    state.counters["nodes"] = double(view->nodeLayouts()->size());
}
BENCHMARK(BM_MindMapCtrlWheelZoom1000)
    ->ArgNames({"flat", "zoom_pct"})
    ->ArgsProduct({{0, 1}, {0, 100}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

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
