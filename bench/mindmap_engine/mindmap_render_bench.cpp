// Layout and painting of a 5,000-node map (tags, icons, images, 50 arrows, 20 summaries):
// a relayout after a one-node edit under 10 ms, a 1920 × 1080 frame at 100 % under 8 ms;
// and the PNG export of a 2,000-node map of chains, with the time it holds the UI thread.
#include "mindmap_engine/src/models/mind_map_data.h"
#include "mindmap_engine/src/rendering/map_bounds.h"
#include "mindmap_engine/src/rendering/mind_map_image_exporter.h"
#include "mindmap_engine/src/rendering/mind_map_painter.h"
#include "support/coro.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <deque>
#include <fstream>
#include <string>

namespace {

using namespace mindmap;

// The number alone decides a node's id and decorations, so every run builds the same map. In the
// long form node 77 gets tags and an icon, being divisible by 7 and 11, and node 0 divides by
// everything and carries tags, icon, image and binding. Children are handed over finished, so
// callers must build from the leaves up.
NodePtr leaf(int n, NodeList children, bool shortTopic = false) {
    NodeData::Fields f;
    f.id = QStringLiteral("n%1").arg(n);
    f.topic = shortTopic ? QStringLiteral("节点%1").arg(n) : QStringLiteral("第%1章 人物与伏笔的安排").arg(n);
    f.children = std::move(children);
    if (shortTopic) { // plain chain nodes, an image now and then
        if (n % 97 == 0)
            f.image = ImageData{QStringLiteral("mem://a.png"), 32, 24, ImageFit::cover};
        return NodeData::make(std::move(f));
    }
    if (n % 7 == 0)
        f.tags = {TagData{QStringLiteral("主线")}, TagData{QStringLiteral("伏笔")}};
    if (n % 11 == 0)
        f.icons = {QStringLiteral("⭐")};
    if (n % 13 == 0)
        f.image = ImageData{QStringLiteral("mem://a.png"), 64, 48, ImageFit::cover};
    if (n % 17 == 0)
        f.binding = NodeBindingData{"chapter", "c", QStringLiteral("章节"), false};
    return NodeData::make(std::move(f));
}

// Breadth first: 10 main topics, 20 under each, the rest spread below them.
MindMapData map5000() {
    struct Open {
        int id;
        std::vector<int> children;
    };
    std::vector<Open> nodes{{0, {}}};
    std::deque<int> open{0};
    int made = 1;
    while (made < 5000) {
        const int parent = open.front();
        open.pop_front();
        const int fan = made == 1 ? 10 : made <= 11 ? 20 : 24;
        // The second test stops the map at exactly 5,000 nodes in the middle of a parent, which
        // gives the ids n0 to n4999.
        for (int i = 0; i < fan && made < 5000; ++i, ++made) {
            nodes.push_back({made, {}});
            // The parent is looked up by index again because the push_back above may move the
            // vector's storage, and a reference taken before it would dangle.
            nodes[static_cast<std::size_t>(parent)].children.push_back(made);
            open.push_back(made);
        }
    }
    std::vector<NodePtr> built(nodes.size());
    // A child always has a higher number than its parent, so going from the last node to the first
    // finds every child in built already. The decrement sits in the test because the index is
    // unsigned and could not go below zero to end the loop.
    for (std::size_t i = nodes.size(); i-- > 0;) {
        NodeList children;
        for (int c : nodes[i].children)
            children.push_back(built[static_cast<std::size_t>(c)]);
        built[i] = leaf(static_cast<int>(i), std::move(children));
    }
    MindMapData data;
    data.nodeData = built[0];
    // Sources run from n20 up to n4773 and targets from n4000 down to n1011, so both ends of every
    // arrow exist, and no arrow starts and ends at the same node.
    for (int i = 0; i < 50; ++i)
        data.arrows.push_back(ArrowData{QStringLiteral("a%1").arg(i), QStringLiteral("n%1").arg(20 + i * 97),
                                        QStringLiteral("n%1").arg(4000 - i * 61), QStringLiteral("关联")});
    // The parents go twice over n1 to n10, the children of the root: s0 and s10 both name n1, with
    // the same 0 and 3.
    for (int i = 0; i < 20; ++i)
        data.summaries.push_back(SummaryData{QStringLiteral("s%1").arg(i), QStringLiteral("n%1").arg(1 + i % 10), 0, 3,
                                             QStringLiteral("概要")});
    return data;
}

// Built on the first call and then shared by the layout and paint benchmarks. Code that needs a
// changed map must copy it first, as paintFrame does.
const MindMapData& big() {
    static const MindMapData data = map5000();
    return data;
}

// One picture under the address that leaf() writes into its image nodes. A different key here
// would leave those nodes without a loaded picture.
const ImageMap& images() {
    static const ImageMap map = [] {
        QImage image(64, 48, QImage::Format_ARGB32);
        image.fill(Qt::darkCyan);
        return ImageMap{{QStringLiteral("mem://a.png"), image}};
    }();
    return map;
}

void BM_MindMapLayoutCold(benchmark::State& state) {
    const MindMapData& data = big();
    for (auto _ : state) {
        // A new engine for each pass, so that nothing an engine keeps from one layout can speed up
        // the next.
        LayoutMap map = LayoutEngine().calculateLayout(*data.nodeData, data.theme, data.direction);
        benchmark::DoNotOptimize(map);
    }
}
BENCHMARK(BM_MindMapLayoutCold)->Unit(benchmark::kMillisecond);

// The view's engine after one topic changed: only that node is measured again.
void BM_MindMapLayoutAfterOneEdit(benchmark::State& state) {
    const MindMapData& data = big();
    const LayoutEngine engine;
    // Fills the engine before the clock starts. Without this call the first timed pass would be a
    // cold layout of the whole map.
    engine.calculateLayout(*data.nodeData, data.theme, data.direction);
    const NodePtr edited = data.nodeData->copyWith({.topic = QStringLiteral("改过的中心主题")});
    bool flip = false;
    for (auto _ : state) {
        // Swaps between the edited and the original root, the edited one first, so each pass
        // differs from the one before by one topic. With the same root every time, later passes
        // would lay out an unchanged map.
        flip = !flip;
        LayoutMap map = engine.calculateLayout(flip ? *edited : *data.nodeData, data.theme, data.direction);
        benchmark::DoNotOptimize(map);
    }
}
BENCHMARK(BM_MindMapLayoutAfterOneEdit)->Unit(benchmark::kMillisecond);

// Shared by the warm-up and the timed frames. The warm-up calls it directly and so stays out of
// paintTimedFrame, the name the instruction count is toggled on.
[[gnu::noinline]] void drawFrame(QImage& frame, const MindMapPainter& painter) {
    frame.fill(Qt::white);
    QPainter p(&frame);
    p.setRenderHint(QPainter::Antialiasing);
    painter.paint(p, QSizeF(1920, 1080));
}

// Out of line, so that an instruction count can take the timed frames alone:
// valgrind --tool=callgrind --toggle-collect='*paintTimedFrame*' with --benchmark_min_time=0.
[[gnu::noinline]] void paintTimedFrame(QImage& frame, const MindMapPainter& painter) { drawFrame(frame, painter); }

// TVLO_BENCH_FRAME_DIR names a folder to keep each frame's picture in, to look at.
void paintFrame(benchmark::State& state, bool fitted, double dimmed, int strip = 0) {
    // A copy, as the lines below may empty its lists and big() is shared with the other
    // benchmarks.
    MindMapData data = big();
    // strip is a set of bits: 1 drops the arrows, 2 the summaries, 3 both. It is applied before
    // the bounds are taken, so they are those of the map that is painted.
    if (strip & 1)
        data.arrows.clear();
    if (strip & 2)
        data.summaries.clear();
    auto layouts = std::make_shared<LayoutMap>(LayoutEngine().calculateLayout(*data.nodeData, data.theme, data.direction));
    const QRectF bounds = calculateMindMapBounds(data, *layouts);
    QImage frame(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    MindMapPainter::Inputs in;
    in.data = data;
    in.nodeLayouts = layouts;
    in.images = std::make_shared<const ImageMap>(images());
    if (fitted) {
        // The smaller ratio makes the whole map fit: bounds of 3840 × 4320 give 0.5 and 0.25, so
        // 0.25 is used.
        const double s = std::min(1920 / bounds.width(), 1080 / bounds.height());
        // The scale acts on a map point first and the shift second, which is why the centre is
        // multiplied by s in the shift: the centre of the bounds then lands on (960, 540), the
        // middle of the frame.
        in.transform = QTransform::fromTranslate(960 - bounds.center().x() * s, 540 - bounds.center().y() * s).scale(s, s);
    } else {
        // Puts the map point (100, 30) in the middle of the frame at full size, so much of a large
        // map lies outside it.
        in.transform = QTransform::fromTranslate(960 - 100, 540 - 30);
    }
    // dimmed only switches this on; the opacity given is 0.3 whatever its value. Of every five
    // layouts the first gets no entry and the other four do.
    if (dimmed > 0) {
        OpacityMap opacities;
        int i = 0;
        for (const auto& [id, layout] : *layouts) {
            if (i++ % 5 != 0)
                opacities.insert(id, 0.3);
        }
        in.nodeOpacities = std::make_shared<const OpacityMap>(std::move(opacities));
    }
    const MindMapPainter painter(std::move(in));
    // One frame first: the steady frame is timed, with text layouts and glyphs cached.
    drawFrame(frame, painter);
    // Saved before the loop, so writing the file is not timed. The name tells the variants apart:
    // fitted and dimmed gives frame_fitted_dimmed_0.png, full size without summaries gives
    // frame_100_2.png.
    if (const QByteArray dir = qgetenv("TVLO_BENCH_FRAME_DIR"); !dir.isEmpty())
        frame.save(QString::fromLocal8Bit(dir) + QStringLiteral("/frame_%1%2_%3.png")
                                                     .arg(fitted ? "fitted" : "100", dimmed > 0 ? "_dimmed" : "")
                                                     .arg(strip));
    for (auto _ : state)
        paintTimedFrame(frame, painter);
    state.counters["nodes"] = static_cast<double>(layouts->size());
}

void BM_MindMapPaintAt100(benchmark::State& state) { paintFrame(state, false, 0); }
BENCHMARK(BM_MindMapPaintAt100)->Unit(benchmark::kMillisecond);
// Set against BM_MindMapPaintAt100, this shows what the arrows cost in a frame; the next one does
// the same for the summaries.
void BM_MindMapPaintAt100NoArrows(benchmark::State& state) { paintFrame(state, false, 0, 1); }
BENCHMARK(BM_MindMapPaintAt100NoArrows)->Unit(benchmark::kMillisecond);
void BM_MindMapPaintAt100NoSummaries(benchmark::State& state) { paintFrame(state, false, 0, 2); }
BENCHMARK(BM_MindMapPaintAt100NoSummaries)->Unit(benchmark::kMillisecond);
void BM_MindMapPaintFitted(benchmark::State& state) { paintFrame(state, true, 0); }
BENCHMARK(BM_MindMapPaintFitted)->Unit(benchmark::kMillisecond);
void BM_MindMapPaintFittedDimmed(benchmark::State& state) { paintFrame(state, true, 0.8); }
BENCHMARK(BM_MindMapPaintFittedDimmed)->Unit(benchmark::kMillisecond);

// 40 main topics × 5 children × 9-deep chains: tall enough to be real, narrow enough to pass.
MindMapData chains() {
    int n = 0;
    NodeList mains;
    for (int m = 0; m < 40; ++m) {
        NodeList subs;
        for (int c = 0; c < 5; ++c) {
            NodePtr chain;
            // Grows from the deepest node upwards: the first has no child, and each later one
            // takes the chain so far as its only child.
            for (int d = 0; d < 9; ++d)
                chain = leaf(++n, chain ? NodeList{chain} : NodeList{}, true);
            subs.push_back(leaf(++n, {chain}, true));
        }
        mains.push_back(leaf(++n, std::move(subs), true));
    }
    MindMapData data;
    data.nodeData = leaf(0, std::move(mains));
    return data;
}

// The kernel's high-water mark for the whole process, in kB, or 0 if the line is not found. It
// never falls, so benchmarks run earlier in the same process count too; run the export alone to
// get its own peak.
long peakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

void BM_MindMapExportPng(benchmark::State& state) {
    const MindMapData data = chains();
    const LayoutMap layouts = LayoutEngine().calculateLayout(*data.nodeData, data.theme, data.direction);
    const QRectF bounds = calculateMindMapBounds(data, layouts, false);
    state.counters["map_w"] = bounds.width();
    state.counters["map_h"] = bounds.height();
    MindMapImageLayout measured;
    // measure() reports a map it cannot export by throwing. The benchmark is then skipped with
    // that message before any pass is timed, and the map's size is printed to help choose a
    // smaller one.
    try {
        measured = MindMapImageExporter::measure(data);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "map %.0f x %.0f, %zu nodes\n", bounds.width(), bounds.height(), layouts.size());
        state.SkipWithError(e.what());
        return;
    }
    ExportImages view;
    view.loaded = images();
    double worstStartMs = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        // The UI thread is held from the call to the first wait.
        QElapsedTimer held;
        held.start();
        QCoro::Task<QByteArray> task = MindMapImageExporter::encode(data, view, MindMapStrings::zh());
        // The slowest start of all passes is kept, not the mean, since one long stall is what a
        // user would notice. The pass itself is timed to the end of the export, as runSync waits
        // for the finished bytes.
        worstStartMs = std::max(worstStartMs, static_cast<double>(held.nsecsElapsed()) / 1e6);
        bytes = tvlo::test::runSync(std::move(task)).size();
    }
    state.counters["nodes"] = static_cast<double>(measured.layouts->size());
    state.counters["megapixels"] = measured.width * static_cast<double>(measured.height) / 1e6;
    state.counters["ui_ms"] = worstStartMs;
    state.counters["png_kb"] = static_cast<double>(bytes) / 1024;
    state.counters["peak_rss_mb"] = static_cast<double>(peakRssKb()) / 1024;
}
BENCHMARK(BM_MindMapExportPng)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
