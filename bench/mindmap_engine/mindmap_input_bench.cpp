// Pointer and keyboard work on large maps: the seven hit tests of one mouse move over a
// 5,000-node map with 200 arrows and 100 summaries (target: under 1 ms per move), and pasting
// a 300-node subtree into a 3,000-node map, with the changes the view relayouts after.
#include "mindmap_engine/src/interaction/drag_manager.h"
#include "mindmap_engine/src/interaction/gesture_handler.h"
#include "mindmap_engine/src/interaction/keyboard_handler.h"
#include "mindmap_engine/src/widgets/mind_map_controller.h"

#include <QKeyEvent>
#include <array>
#include <benchmark/benchmark.h>
#include <functional>

namespace {

using namespace mindmap;

// n nodes, breadth first: a root with 10 main topics, fan 12 below; every seventh node links.
NodePtr inputBenchTree(int count, const QString& prefix) {
    std::vector<QStringList> children(static_cast<std::size_t>(count));
    for (int made = 1, at = 0; made < count; ++at) {
        const int fan = at == 0 ? 10 : 12;
        for (int i = 0; i < fan && made < count; ++i, ++made)
            children[static_cast<std::size_t>(at)] << QString::number(made);
    }
    std::function<NodePtr(int)> build = [&](int index) {
        NodeData::Fields f;
        f.id = prefix + QString::number(index);
        f.topic = QStringLiteral("第%1节 线索").arg(index);
        if (index % 7 == 3)
            f.hyperLink = QStringLiteral("example.com/%1").arg(index);
        for (const QString& child : children[static_cast<std::size_t>(index)])
            f.children.push_back(build(child.toInt()));
        return NodeData::make(std::move(f));
    };
    return build(0);
}

// Argument -1 runs the seven hit tests of one move; 0 to 6 each alone, to see where time goes.
void BM_HoverHitTests(benchmark::State& state) {
    MindMapData data;
    data.nodeData = inputBenchTree(5000, QStringLiteral("n"));
    for (int i = 0; i < 200; ++i) {
        ArrowData arrow = ArrowData::create(QStringLiteral("n%1").arg(11 + i * 17),
                                            QStringLiteral("n%1").arg(4999 - i * 13));
        data.arrows.push_back(arrow);
    }
    for (int i = 0; i < 100; ++i)
        data.summaries.push_back(
            SummaryData::create(QStringLiteral("n%1").arg(1 + i), 0, 3, QStringLiteral("小结")));
    MindMapController controller(data);
    LayoutEngine engine;
    auto layouts = std::make_shared<const LayoutMap>(engine.calculateLayout(
        *controller.data().nodeData, controller.data().theme, controller.data().direction));
    controller.selectArrow(controller.data().arrows[0].id);
    QRectF area;
    for (const auto& [id, layout] : *layouts)
        area = area.united(layout.bounds());
    QTransform transform;
    transform.scale(0.8, 0.8);
    DragManager drag;
    GestureHandler handler(controller, layouts, transform, drag, {});
    // In the order the view asks when the pointer moves.
    const std::array<std::function<void(QPointF)>, 7> hitTests{
        [&](QPointF p) { benchmark::DoNotOptimize(handler.hitTestArrowControlPoint(p)); },
        [&](QPointF p) { benchmark::DoNotOptimize(handler.hitTestExpandIndicator(p)); },
        [&](QPointF p) { benchmark::DoNotOptimize(handler.hitTestHyperlinkIndicator(p)); },
        [&](QPointF p) { benchmark::DoNotOptimize(handler.hitTestBindingBadge(p)); },
        [&](QPointF p) { benchmark::DoNotOptimize(handler.hitTestNode(p)); },
        [&](QPointF p) { benchmark::DoNotOptimize(handler.hitTestSummary(p)); },
        [&](QPointF p) { benchmark::DoNotOptimize(handler.hitTestArrow(p)); },
    };
    const int only = static_cast<int>(state.range(0));
    int step = 0;
    for (auto _ : state) {
        // A walk over the whole map, so that misses and hits both come up.
        const double fx = (step * 37 % 1000) / 1000.0;
        const double fy = (step * 91 % 1000) / 1000.0;
        ++step;
        const QPointF p =
            transform.map(QPointF(area.left() + fx * area.width(), area.top() + fy * area.height()));
        for (int i = 0; i < static_cast<int>(hitTests.size()); ++i) {
            if (only < 0 || only == i)
                hitTests[static_cast<std::size_t>(i)](p);
        }
    }
    state.counters["nodes"] = static_cast<double>(layouts->size());
}
BENCHMARK(BM_HoverHitTests)->DenseRange(-1, 6)->Unit(benchmark::kMicrosecond);

// One iteration: one paste of the 300-node subtree "s0" under a leaf of the map.
void BM_PasteSubtree(benchmark::State& state) {
    NodePtr big = inputBenchTree(2700, QStringLiteral("n"));
    big = big->addChild(inputBenchTree(300, QStringLiteral("s")));
    MindMapData data;
    data.nodeData = big;
    int changes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MindMapController controller(data);
        KeyboardHandler keys(controller, {}, {});
        controller.selectionManager().selectNode(QStringLiteral("s0"));
        keys.handleKeyEvent(QKeyEvent(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier));
        controller.selectionManager().selectNode(QStringLiteral("n2699"));
        changes = 0;
        QObject::connect(&controller, &MindMapController::changed, [&] { ++changes; });
        state.ResumeTiming();
        keys.handleKeyEvent(QKeyEvent(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier));
    }
    // Each change notification makes the view lay the map out again.
    state.counters["view_relayouts"] = changes;
}
BENCHMARK(BM_PasteSubtree)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
