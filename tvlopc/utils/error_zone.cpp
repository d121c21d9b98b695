/*
 * Reduces an exception to text, passes it to the matching recorder if one is set, then logs it.
 * Detached tasks get here through spawn, which wraps them so that a failure ends in uncaught.
 */
#include "utils/error_zone.h"

#include "utils/log/shell_log.h"

namespace {
ErrorZone::Recorder& uncaughtRecorder() {
    // Empty until setRecorders runs; an earlier error is only logged.
    static ErrorZone::Recorder r;
    return r;
}
ErrorZone::Recorder& frameworkRecorder() {
    static ErrorZone::Recorder r;
    return r;
}
// Taking the task by value keeps it alive in this coroutine's frame until it finishes.
QCoro::Task<void> guarded(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        ErrorZone::uncaught(std::current_exception());
    }
}
}  // namespace

QString ErrorZone::describe(const std::exception_ptr& error) {
    try {
        // Rethrowing is how the stored type is found; error must not be null.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

void ErrorZone::uncaught(const std::exception_ptr& error) {
    const QString text = describe(error);
    if (uncaughtRecorder()) {
        uncaughtRecorder()(text, QString());
    }
    ShellLog::e(QStringLiteral("未捕获异步异常: ") + text, QString(), false);
}

void ErrorZone::frameworkError(const std::exception_ptr& error) {
    const QString text = describe(error);
    if (frameworkRecorder()) {
        frameworkRecorder()(text, QString());
    }
    ShellLog::e(QStringLiteral("框架异常: ") + text, QString(), false);
}

void ErrorZone::spawn(QCoro::Task<void> task) {
    // Dropping the handle does not cancel the coroutine, which goes on by itself.
    [[maybe_unused]] auto detached = guarded(std::move(task));
}

void ErrorZone::setRecorders(Recorder u, Recorder f) {
    uncaughtRecorder() = std::move(u);
    frameworkRecorder() = std::move(f);
}
