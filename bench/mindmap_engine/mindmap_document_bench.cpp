// The document of a 5,000-node map: every open reads it (target: fromJson under 20 ms),
// every autosave writes it (toJson under 20 ms), and the view compares versions after each
// edit (two versions sharing all but one path: under 0.1 ms).
#include "extension/json_util.h"
#include "mindmap_engine/src/history/operations.h"
#include "mindmap_engine/src/models/mind_map_data.h"

#include <benchmark/benchmark.h>
#include <deque>
#include <string>

namespace {

using namespace mindmap;

// Breadth first: a root, 10 main topics, 20 under each, the rest spread below them; every
// fifth node styled, every seventh tagged, every thirteenth with an image, every
// seventeenth bound to a chapter.
Json makeMap(int nodes) {
    Json root = Json{{"id", "n0"}, {"topic", "中心主题"}, {"expanded", true}};
    std::deque<Json*> open{&root};
    int made = 1;
    while (made < nodes) {
        Json* parent = open.front();
        open.pop_front();
        const int fan = made == 1 ? 10 : made <= 11 ? 20 : 24;
        Json& children = (*parent)["children"] = Json::array();
        children.get_ref<Json::array_t&>().reserve(static_cast<std::size_t>(fan));
        for (int i = 0; i < fan && made < nodes; ++i, ++made) {
            Json child = Json{{"id", "n" + std::to_string(made)},
                              {"topic", "第" + std::to_string(made) + "章 人物与伏笔的安排"},
                              {"expanded", true}};
            if (made % 5 == 0) {
                child["style"] = Json{{"fontSize", 14.0}, {"color", 4281545523u}, {"fontWeight", 6}};
            }
            if (made % 7 == 0) {
                child["tags"] = Json::array({Json{{"text", "主线"}, {"className", "tvlo-node-marker:1"}}});
            }
            if (made % 13 == 0) {
                child["image"] = Json{{"url", "https://example.com/a.png"},
                                      {"width", 64.0},
                                      {"height", 48.0},
                                      {"fit", "ImageFit.cover"}};
            }
            if (made % 17 == 0) {
                child["binding"] =
                    Json{{"type", "chapter"}, {"targetId", "c" + std::to_string(made)}, {"label", "章节"}};
            }
            children.push_back(std::move(child));
        }
        for (Json& child : children) {
            open.push_back(&child);
        }
    }
    return Json{{"nodeData", std::move(root)}, {"direction", "side"}};
}

const Json& map5000() {
    static const Json map = makeMap(5000);
    return map;
}

void BM_MindMapFromJson(benchmark::State& state) {
    const Json& json = map5000();
    for (auto _ : state) {
        MindMapData data = MindMapData::fromJson(json);
        benchmark::DoNotOptimize(data);
    }
    state.counters["nodes"] = 5000;
}
BENCHMARK(BM_MindMapFromJson)->Unit(benchmark::kMillisecond);

void BM_MindMapToJson(benchmark::State& state) {
    const MindMapData data = MindMapData::fromJson(map5000());
    for (auto _ : state) {
        Json json = data.toJson();
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_MindMapToJson)->Unit(benchmark::kMillisecond);

// The same without freeing the written value, which an autosave does after encoding it.
void BM_MindMapToJsonKept(benchmark::State& state) {
    const MindMapData data = MindMapData::fromJson(map5000());
    std::vector<Json> written;
    for (auto _ : state) {
        written.push_back(data.toJson());
        if (written.size() == 8) {
            state.PauseTiming();
            written.clear();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_MindMapToJsonKept)->Unit(benchmark::kMillisecond);

// Text in and out, as the pages do it around the engine.
void BM_MindMapTextRoundTrip(benchmark::State& state) {
    const std::string text = JsonUtil::dump(map5000());
    state.counters["bytes"] = static_cast<double>(text.size());
    for (auto _ : state) {
        const std::string out = JsonUtil::dump(MindMapData::fromJson(JsonUtil::parse(text)).toJson());
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_MindMapTextRoundTrip)->Unit(benchmark::kMillisecond);

void BM_MindMapEqualSeparatelyBuilt(benchmark::State& state) {
    const MindMapData a = MindMapData::fromJson(map5000());
    const MindMapData b = MindMapData::fromJson(map5000());
    for (auto _ : state) {
        bool same = a == b;
        benchmark::DoNotOptimize(same);
    }
}
BENCHMARK(BM_MindMapEqualSeparatelyBuilt)->Unit(benchmark::kMicrosecond);

// One deep topic edited: the versions share every subtree but the edited path.
void BM_MindMapEqualAfterOneEdit(benchmark::State& state) {
    const MindMapData a = MindMapData::fromJson(map5000());
    const MindMapData b = EditNodeOperation("n4999", "x", "改过的主题").execute(a);
    bool same = true;
    for (auto _ : state) {
        same = a == b;
        benchmark::DoNotOptimize(same);
    }
    if (same) {
        state.SkipWithError("versions compared equal");
    }
}
BENCHMARK(BM_MindMapEqualAfterOneEdit)->Unit(benchmark::kMicrosecond);

// The same edit undone gives an equal value that shares all but that path.
void BM_MindMapEqualAfterUndo(benchmark::State& state) {
    const MindMapData a = MindMapData::fromJson(map5000());
    const MindMapData b = EditNodeOperation("n4999", "x", "第4999章 人物与伏笔的安排")
                              .execute(EditNodeOperation("n4999", "y", "改过的主题").execute(a));
    bool same = false;
    for (auto _ : state) {
        same = a == b;
        benchmark::DoNotOptimize(same);
    }
    if (!same) {
        state.SkipWithError("versions compared unequal");
    }
}
BENCHMARK(BM_MindMapEqualAfterUndo)->Unit(benchmark::kMicrosecond);

} // namespace
