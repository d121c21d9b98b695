#include "main/exit_signals.h"

#include "main/app_exit_util.h"
#include "utils/error_zone.h"
#include "utils/log/shell_log.h"

#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = int(std::size(kExitSignals));
int g_pipe[2] = {-1, -1};
int g_pipeError = 0;
bool g_catching = false;
// What each signal's disposition was when the catching began, and whether it was replaced.
struct sigaction g_found[kSignalCount];
bool g_replaced[kSignalCount] = {};
ExitSignals* g_instance = nullptr;

// Async-signal-safe: one byte into a non-blocking pipe; a full pipe already holds a wake-up.
void onExitSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

// Opens the pipe and catches each exit signal that was not ignored: a program started under
// nohup, or in the background of a script, keeps ignoring what its starter told it to ignore.
bool startCatching() {
    if (g_catching) {
        return g_pipe[0] >= 0;
    }
    g_catching = true;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipeError = errno;
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    struct sigaction action {};
    action.sa_handler = &onExitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i) {
        g_replaced[i] = false;
        if (::sigaction(kExitSignals[i], nullptr, &g_found[i]) != 0) {
            continue;
        }
        if (!(g_found[i].sa_flags & SA_SIGINFO) && g_found[i].sa_handler == SIG_IGN) {
            continue;
        }
        g_replaced[i] = ::sigaction(kExitSignals[i], &action, nullptr) == 0;
    }
    return true;
}

// Gives each signal back the disposition that was found and closes the pipe.
void stopCatching() {
    if (!g_catching) {
        return;
    }
    for (int i = 0; i < kSignalCount; ++i) {
        if (g_replaced[i]) {
            ::sigaction(kExitSignals[i], &g_found[i], nullptr);
            g_replaced[i] = false;
        }
    }
    if (g_pipe[0] >= 0) {
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
    }
    g_pipe[0] = g_pipe[1] = -1;
    g_catching = false;
}
} // namespace

void ExitSignals::catchEarly() {
    startCatching();
}

void ExitSignals::releaseEarly() {
    if (!g_instance) {
        stopCatching();
    }
}

ExitSignals::ExitSignals(QObject* parent) : ExitSignals([] { return AppExitUtil::destroyWindow(); }, parent) {}

ExitSignals::ExitSignals(Exit exit, QObject* parent) : QObject(parent), _run(std::move(exit)) {
    if (g_instance) {
        ShellLog::w(QStringLiteral("无法接收退出信号，系统注销时未保存的内容可能丢失: 已有接收者"));
        return;
    }
    if (!startCatching()) {
        ShellLog::w(QStringLiteral("无法接收退出信号，系统注销时未保存的内容可能丢失: ") +
                    QString::fromLocal8Bit(std::strerror(g_pipeError)));
        g_catching = false;
        return;
    }
    g_instance = this;
    // A signal caught before this point waits in the pipe and starts the exit at the first
    // pass of the event loop.
    _notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, [this] { readSignals(); });
}

ExitSignals::~ExitSignals() {
    if (!_notifier) {
        return;
    }
    delete _notifier;
    stopCatching();
    g_instance = nullptr;
}

void ExitSignals::readSignals() {
    unsigned char bytes[16];
    ssize_t n = 0;
    int last = 0;
    while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0) {
        last = bytes[n - 1];
    }
    if (last == 0) {
        return;
    }
    if (_exiting) {
        // The exit under way finishes what a second signal would ask for.
        return;
    }
    ErrorZone::spawn(runExit(last));
}

QCoro::Task<void> ExitSignals::runExit(int signal) {
    QPointer<ExitSignals> self(this);
    _exiting = true;
    ShellLog::i(QStringLiteral("收到退出信号 %1，保存后退出").arg(signal));
    try {
        QCoro::Task<void> exiting = _run();
        co_await exiting;
    } catch (...) {
        // The window stays, showing what failed; another signal tries again.
        ShellLog::w(QStringLiteral("收到退出信号后未能退出: ") + ErrorZone::describe(std::current_exception()));
    }
    if (self) {
        _exiting = false;
    }
}
