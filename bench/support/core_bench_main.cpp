// The main of a benchmark without windows: a core application under the product's identity
// (so that data lands where the app's would), debug lines off, then Google Benchmark's run.
#include "main/app_entry.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    QCoreApplication app(argc, argv);
    AppIdentity::apply();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
