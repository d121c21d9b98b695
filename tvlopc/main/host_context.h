#pragma once
// What the host program hands the App library: the ABI number both were built for, the host's
// channel handlers and a hook once the main window exists. An App built for another number
// refuses to start.
class QWidget;
class HostChannelRegistry;

inline constexpr int kTvloHostAbi = 1;

struct TvloHostContext {
    int abi = kTvloHostAbi;
    HostChannelRegistry* channels = nullptr;
    // Called on the main thread once the hidden main window exists (QApplication is up).
    void (*windowCreated)(QWidget* window, void* user) = nullptr;
    void* user = nullptr;
};

// The entry the host program calls; tvlo_app_main is this without a host.
extern "C" __attribute__((visibility("default"))) int tvlo_app_main_hosted(int argc, char** argv,
                                                                         const TvloHostContext* host);
