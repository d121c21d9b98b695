/*
 * Passes each shell message to the installed sink or, without one, to LogUtil at the matching
 * level. While a sink is set, no message reaches LogUtil. The sink has no lock, so set it before
 * other threads log.
 */
#include "utils/log/shell_log.h"

#include "utils/log_util.h"

namespace {
ShellLog::Sink& sink() {
    static ShellLog::Sink s;
    return s;
}
void emitLine(ShellLog::Level level, const QString& message) {
    if (sink()) {
        sink()(level, message);
        return;
    }
    switch (level) {
    case ShellLog::debug:
        LogUtil::d(message);
        break;
    case ShellLog::info:
        LogUtil::i(message);
        break;
    case ShellLog::warn:
        LogUtil::w(message);
        break;
    case ShellLog::error:
        LogUtil::e(message);
        break;
    }
}
}  // namespace

void ShellLog::d(const QString& message) { emitLine(debug, message); }
void ShellLog::i(const QString& message) { emitLine(info, message); }
void ShellLog::w(const QString& message) { emitLine(warn, message); }
void ShellLog::e(const QString& message, const QString& stackTrace, bool report) {
    if (sink()) {
        // The sink takes a single text, so the trace follows the message after a newline and
        // `report` is dropped.
        sink()(error, stackTrace.isEmpty() ? message : message + QLatin1Char('\n') + stackTrace);
        return;
    }
    LogUtil::e(message, stackTrace.isEmpty() ? std::nullopt : std::optional<QString>(stackTrace), report);
}
void ShellLog::flush() {
    LogUtil::flushBlocking();
}
// An empty function brings the LogUtil route back.
void ShellLog::setSinkForTesting(Sink s) { sink() = std::move(s); }
