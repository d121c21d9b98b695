// The map view during a fit-to-view animation: painting one 16 ms frame of the canvas at
// 1920 × 1080 on 2,000 and 5,000-node maps while the zoom eases from 100 % to the fitted one.
#include "mindmap_bench_maps.h"
#include "mindmap_engine/src/widgets/mind_map_widget.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

namespace {

using namespace mindmap;

void BM_FitToViewFrame(benchmark::State& state) {
    MindMapController controller(viewBenchMap(static_cast<int>(state.range(0))));
    MindMapWidget view(controller.data(), MindMapConfig{}, nullptr, &controller);
    showBenchView(view);
    const double fitted = controller.getZoom();
    QImage frame(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Eighteen frames of a 300 ms animation, over and over.
        const double t = (step++ % 19) / 18.0;
        controller.setZoom(0, 1.0 + (fitted - 1.0) * t);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        view.render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["fitted_zoom"] = fitted;
}
BENCHMARK(BM_FitToViewFrame)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace
