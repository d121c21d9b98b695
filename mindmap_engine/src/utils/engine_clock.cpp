/*
 * Implements the default clock on Qt's elapsed timer and QTimer, and keeps the pointer through
 * which a host can replace it. Callers go through the instance accessor on each use, so a clock
 * installed later takes effect from the next call, while timers already handed out stay with the
 * clock that made them.
 */
#include "mindmap_engine/src/utils/engine_clock.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <limits>

namespace mindmap {

namespace {

class QtEngineTimer final : public EngineTimer {
public:
    QtEngineTimer(qint64 ms, std::function<void()> callback) : _timer(new QTimer) {
        _timer->setSingleShot(true);
        _timer->setTimerType(Qt::PreciseTimer);
        // The timer is also the context object, so the connection ends with it.
        QObject::connect(_timer, &QTimer::timeout, _timer, std::move(callback));
        // QTimer takes an int: negative delays become 0, oversized ones the largest int.
        _timer->start(static_cast<int>(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
    }
    // The handle is often dropped inside its own callback: the QTimer goes later.
    ~QtEngineTimer() override {
        _timer->stop();
        _timer->deleteLater();
    }
    void cancel() override { _timer->stop(); }
    bool isActive() const override { return _timer->isActive(); }

private:
    QTimer* _timer;
};

class QtEngineClock final : public EngineClock {
public:
    QtEngineClock() { _elapsed.start(); }
    qint64 monotonicMs() const override { return _elapsed.elapsed(); }
    std::unique_ptr<EngineTimer> singleShot(qint64 ms, std::function<void()> callback) override {
        return std::make_unique<QtEngineTimer>(ms, std::move(callback));
    }

private:
    QElapsedTimer _elapsed;
};

EngineClock* installedEngineClock = nullptr;

} // namespace

EngineClock& EngineClock::instance() {
    if (installedEngineClock)
        return *installedEngineClock;
    // Built on first use, so its readings count from that moment.
    static QtEngineClock fallback;
    return fallback;
}

void EngineClock::setInstance(EngineClock* clock) {
    installedEngineClock = clock;
}

} // namespace mindmap
