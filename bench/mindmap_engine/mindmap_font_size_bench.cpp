// The first layout of a map read from JSON whose nodes carry font sizes 0, -1 and 1e9, as a
// sync or an import may bring them, beside the same map at ordinary sizes, with the real
// fonts of the machine. Goal: the odd sizes cost no more than the ordinary ones (within 2×,
// and under 200 ms for 300 nodes).
#include "extension/json_util.h"
#include "mindmap_engine/src/layout/layout_engine.h"
#include "mindmap_engine/src/models/mind_map_data.h"

#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <algorithm>

namespace {

using namespace mindmap;

// 10 main topics of 30 children; every topic mixes Chinese, Latin and a symbol.
// Each map's topics are its own, so no text measured before is found in a cache.
MindMapData mapWithSizes(const std::vector<double>& sizes, const QString& book) {
    std::size_t n = 0;
    auto nodeJson = [&](const std::string& id) {
        const double size = sizes[n++ % sizes.size()];
        return Json{{"id", id},
                    {"topic", JsonUtil::s(QStringLiteral("%1 第%2章 伏笔 Foreshadow ★").arg(book).arg(n))},
                    {"style", {{"fontSize", size}}}};
    };
    Json root = nodeJson("root");
    root["children"] = Json::array();
    for (int m = 0; m < 10; ++m) {
        Json main = nodeJson("m" + std::to_string(m));
        main["children"] = Json::array();
        for (int c = 0; c < 30; ++c) main["children"].push_back(nodeJson("c" + std::to_string(m * 30 + c)));
        root["children"].push_back(std::move(main));
    }
    return MindMapData::fromJson(Json{{"nodeData", std::move(root)}});
}

double firstLayoutMs(const MindMapData& data) {
    QElapsedTimer timer;
    timer.start();
    const LayoutMap map = LayoutEngine().calculateLayout(*data.nodeData, data.theme, data.direction);
    benchmark::DoNotOptimize(map);
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double ordinaryMs = 0;

void BM_MindMapFirstLayoutOrdinarySizes(benchmark::State& state) {
    const MindMapData data = mapWithSizes({14, 16, 25}, QStringLiteral("甲"));
    for (auto _ : state) ordinaryMs = firstLayoutMs(data);
    state.counters["first_layout_ms"] = ordinaryMs;
}
BENCHMARK(BM_MindMapFirstLayoutOrdinarySizes)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MindMapFirstLayoutOddSizes(benchmark::State& state) {
    const MindMapData data = mapWithSizes({0, -1, 1e9}, QStringLiteral("乙"));
    double ms = 0;
    for (auto _ : state) ms = firstLayoutMs(data);
    state.counters["first_layout_ms"] = ms;
    state.counters["ordinary_ms"] = ordinaryMs;
    state.SetLabel(ms <= std::max(2 * ordinaryMs, 1.0) && ms < 200 ? "goal met: within 2x of ordinary, under 200 ms"
                                                                   : "GOAL MISSED: within 2x of ordinary, under 200 ms");
}
BENCHMARK(BM_MindMapFirstLayoutOddSizes)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
