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
int g_pipe[2] = {-1, -1};

// Async-signal-safe: one byte into a non-blocking pipe; a full pipe already holds a wake-up.
void onExitSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void setDisposition(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : kExitSignals) {
        ::sigaction(s, &action, nullptr);
    }
}
} // namespace

ExitSignals::ExitSignals(QObject* parent) : ExitSignals([] { return AppExitUtil::destroyWindow(); }, parent) {}

ExitSignals::ExitSignals(Exit exit, QObject* parent) : QObject(parent), _run(std::move(exit)) {
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        ShellLog::w(QStringLiteral("无法接收退出信号，系统注销时未保存的内容可能丢失: ") +
                    QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    _notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, [this] { readSignals(); });
    setDisposition(&onExitSignal);
}

ExitSignals::~ExitSignals() {
    if (!_notifier) {
        return;
    }
    setDisposition(SIG_DFL);
    delete _notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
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
