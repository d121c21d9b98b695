/*
 * Hands each line to a replaceable process-wide sink guarded by one mutex.
 */
#include "generated/json/json_console.h"

#include <QDebug>
#include <mutex>

namespace JsonConsole {
namespace {

std::mutex& sinkLock() {
    static std::mutex lock;
    return lock;
}

Sink& currentSink() {
    static Sink sink;
    return sink;
}

} // namespace

void print(const QString& line) {
    // Called on a copy after unlocking, so a sink may itself call print or setSink without
    // deadlock.
    Sink sink;
    {
        std::lock_guard guard(sinkLock());
        sink = currentSink();
    }
    if (sink) {
        sink(line);
    } else {
        qInfo().noquote() << line;
    }
}

Sink setSink(Sink sink) {
    std::lock_guard guard(sinkLock());
    return std::exchange(currentSink(), std::move(sink));
}

} // namespace JsonConsole
