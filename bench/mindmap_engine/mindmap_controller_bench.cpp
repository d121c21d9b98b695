// Edits with undo on a 5,000-node map, as the editor page makes them: each edit, its undo
// and its redo alone (target: under 1 ms each), the same with the fresh layout the view then
// runs on its warm measurement cache (under 16 ms, one frame), and fitting the map to the
// view, which lays it out afresh on every call.
#include "mindmap_engine/src/widgets/mind_map_controller.h"

#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <functional>

namespace {

using namespace mindmap;

// A root with 10 main topics of 20 children each, then rows of 24 below them, breadth first.
MindMapData controllerBenchMap() {
    struct Pending {
        QString id;
        int depth;
    };
    std::vector<Pending> order{{QStringLiteral("n0"), 0}};
    QHash<QString, QStringList> childrenOf;
    int made = 1;
    for (std::size_t at = 0; made < 5000; ++at) {
        const int fan = at == 0 ? 10 : at <= 10 ? 20 : 24;
        for (int i = 0; i < fan && made < 5000; ++i, ++made) {
            const QString id = QStringLiteral("n%1").arg(made);
            childrenOf[order[at].id].append(id);
            order.push_back({id, order[at].depth + 1});
        }
    }
    std::function<NodePtr(const QString&)> build = [&](const QString& id) {
        NodeData::Fields f;
        f.id = id;
        f.topic = QStringLiteral("第%1章 人物与伏笔的安排").arg(id.mid(1));
        for (const QString& child : childrenOf.value(id))
            f.children.push_back(build(child));
        return NodeData::make(std::move(f));
    };
    MindMapData data;
    data.nodeData = build(QStringLiteral("n0"));
    return data;
}

enum class Edit { addChild, move, topicCommit, toggleExpanded };

void runEdit(MindMapController& c, Edit edit, int round) {
    switch (edit) {
    case Edit::addChild:
        c.addChildNode(QStringLiteral("n4000"), QStringLiteral("新的伏笔"));
        break;
    case Edit::move:
        c.moveNode(QStringLiteral("n4999"), QStringLiteral("n12"), 0);
        break;
    case Edit::topicCommit:
        c.beginNodeTopicEdit(QStringLiteral("n4500"));
        c.previewNodeTopicEdit(QStringLiteral("n4500"), QStringLiteral("改写 %1").arg(round), false);
        c.commitNodeTopicEdit(QStringLiteral("n4500"), QString(), QStringLiteral("改写 %1").arg(round));
        break;
    case Edit::toggleExpanded:
        c.toggleNodeExpanded(QStringLiteral("n5"));
        break;
    }
}

// One iteration times three steps: the edit, its undo and its redo (an untimed undo then
// keeps the map the same); ms_per_step is one of them, beside its goal.
void BM_ControllerEditUndoRedo(benchmark::State& state) {
    const auto edit = static_cast<Edit>(state.range(0));
    const bool withLayout = state.range(1) != 0;
    MindMapController c(controllerBenchMap());
    LayoutEngine viewLayout;
    const auto relayout = [&] {
        if (withLayout) {
            LayoutMap map =
                viewLayout.calculateLayout(*c.data().nodeData, c.data().theme, c.data().direction);
            benchmark::DoNotOptimize(map);
        }
    };
    relayout(); // the view's cache is warm before the first edit
    int round = 0;
    QElapsedTimer timed;
    qint64 timedNs = 0;
    for (auto _ : state) {
        timed.start();
        runEdit(c, edit, ++round);
        relayout();
        c.undo();
        relayout();
        c.redo();
        relayout();
        timedNs += timed.nsecsElapsed();
        state.PauseTiming();
        c.undo();
        state.ResumeTiming();
    }
    // The goal holds for each step: an edit, an undo or a redo (with its layout: one frame).
    state.counters["ms_per_step"] = double(timedNs) / 1e6 / (3.0 * double(std::max<benchmark::IterationCount>(state.iterations(), 1)));
    state.counters["goal_ms"] = withLayout ? 16 : 1;
}
BENCHMARK(BM_ControllerEditUndoRedo)
    ->ArgNames({"edit", "layout"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_ControllerFitToView(benchmark::State& state) {
    MindMapController c(controllerBenchMap());
    c.setViewportSize(QSizeF(1280, 800));
    for (auto _ : state) {
        c.fitToView(0);
        benchmark::DoNotOptimize(c.getZoom());
    }
}
BENCHMARK(BM_ControllerFitToView)->Unit(benchmark::kMillisecond);

} // namespace
