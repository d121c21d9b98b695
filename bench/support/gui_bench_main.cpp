// The main of a benchmark that needs a Qt application (widgets, fonts, painting): the
// offscreen platform, then Google Benchmark's own run.
#include <QApplication>
#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    // TVLO_BENCH_PLATFORM (xcb on an X display) runs the benchmarks that need a real window.
    const QByteArray platform = qgetenv("TVLO_BENCH_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
