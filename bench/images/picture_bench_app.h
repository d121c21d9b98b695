#pragma once
// The start of a picture benchmark: the offscreen platform, a fresh data home, the
// application, and picture downloads that may take as long as the big ones need.
#include "main/app_entry.h"
#include "support/bench_kit.h"
#include "utils/image/image_cache_util.h"

#include <QApplication>

class PictureBenchApp {
public:
    PictureBenchApp(int& argc, char** argv, int downloadTimeoutMs) : _app(offscreen(argc), argv) {
        AppIdentity::apply();
        ImageCacheSettings settings = ImageCacheUtil::defaultSettings();
        settings.downloadTimeoutMs = downloadTimeoutMs;
        ImageCacheUtil::setCacheSettingsForTesting(settings);
    }

private:
    static int& offscreen(int& argc) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return argc;
    }
    tvlo::bench::DataHome _home;
    QApplication _app;
};
