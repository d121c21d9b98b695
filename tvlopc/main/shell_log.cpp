/*
 * Sends each message through one function, which hands it to the sink if one is set and otherwise
 * to Qt's message logging.
 */
#include "main/shell_log.h"

#include <QDebug>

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
    // Without a sink, debug messages are dropped and the other three levels are printed.
    case ShellLog::debug:
        break;
    case ShellLog::info:
        qInfo().noquote() << message;
        break;
    case ShellLog::warn:
        qWarning().noquote() << message;
        break;
    case ShellLog::error:
        qCritical().noquote() << message;
        break;
    }
}
}  // namespace

void ShellLog::d(const QString& message) { emitLine(debug, message); }
void ShellLog::i(const QString& message) { emitLine(info, message); }
void ShellLog::w(const QString& message) { emitLine(warn, message); }
void ShellLog::e(const QString& message, const QString& stackTrace, bool) {
    // An empty trace leaves the message as it is, with no trailing line break.
    emitLine(error, stackTrace.isEmpty() ? message : message + QLatin1Char('\n') + stackTrace);
}
void ShellLog::flush() {}
void ShellLog::setSinkForTesting(Sink s) { sink() = std::move(s); }
