// The Tavlio program: keeps one running copy per user, then hands control to the App library
// (linked) with the host's context.
#include "host/single_instance.h"
#include "main/app_entry.h"
#include "main/exit_signals.h"
#include "main/host_context.h"
#include "platform/desktop_font_list/desktop_font_list_channel.h"
#include "platform/desktop_kiosk_mode/desktop_kiosk_mode_channel.h"
#include "platform/espeak_voices/system_speech_voice_catalog.h"
#include "platform/host_channels/host_channel_registry.h"
#include "platform/tvlo_platform_device_id/platform_device_id_channel.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace {
struct HostWindowState {
    std::string socketPath;
    QPointer<QWidget> window;
};

void hostWindowCreated(QWidget* window, void* user) {
    auto* host = static_cast<HostWindowState*>(user);
    host->window = window;
    auto* activation = new tvlo::host::InstanceActivation(QCoreApplication::instance());
    activation->setWindow(window);
    if (!activation->listen(host->socketPath)) {
        std::fprintf(stderr, "Tavlio: 无法监听唤醒通道，再次启动将不能唤醒本窗口。\n");
    }
}
}  // namespace

int main(int argc, char** argv) {
    using namespace tvlo::host;
    // First of all: a signal from now on runs the orderly exit once the window exists.
    ExitSignals::catchEarly();
    // The hot keys' grabs and the writing lock's stay-on-top need X11; a platform the user
    // chose is kept.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform) {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    const std::string lockPath = singleInstanceLockPath();
    const std::string socketPath = activationSocketPath(lockPath);
    const LockOutcome lock = takeSingleInstanceLock(lockPath);
    if (lock.kind == LockOutcome::Failed) {
        std::fprintf(stderr, "%s\n", kLockFailedLine);
        return 1;
    }
    if (lock.kind == LockOutcome::AlreadyRunning) {
        ExitSignals::releaseEarly();  // only a window has something to save
        {
            QCoreApplication waker(argc, argv);
            wakeRunningCopy(socketPath);
        }
        std::printf("%s\n", kAlreadyRunningLine);
        std::fflush(stdout);
        return 0;
    }
    HostChannelRegistry channels;
    DesktopFontListChannel::registerChannel(channels);
    PlatformDeviceIdReader::registerChannel(channels);
    // The system voices that really speak, for read-aloud.
    SystemSpeechVoiceCatalog voices;
    voices.registerChannel(channels);
    HostWindowState hostWindow{socketPath, {}};
    // The locked full screen acts on the main window once the App has made it.
    DesktopKioskModePlugin kiosk([&hostWindow] { return hostWindow.window.data(); });
    kiosk.registerChannel(channels);
    TvloHostContext context;
    context.channels = &channels;
    context.windowCreated = &hostWindowCreated;
    context.user = &hostWindow;
    const int code = tvlo_app_main_hosted(argc, argv, &context);
    releaseSingleInstanceLock(lock.fd);
    return code;
}
