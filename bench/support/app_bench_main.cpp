// The main of a benchmark that runs the App's own pages and stores: the offscreen platform, a
// private application-support folder, the App's identity and no log files; the process ends
// without static destructors, which would outlive the folder.
#include "main/app_entry.h"
#include "utils/log_util.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    AppIdentity::apply();
    LogUtil::setEnabled(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    std::_Exit(0);
}
