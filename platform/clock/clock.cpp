/*
 * Backs the clock with Qt timers and system time. Wall time and the stopwatch come from separate
 * sources, so a changed system time moves nowMs() and nowUs() but not the monotonic readings.
 * Clock::instance() prefers the installed override to the built-in clock and looks again at each
 * call.
 */
#include "platform/clock/clock.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

namespace {

class QtClockTimer : public ClockTimer {
public:
    QtClockTimer(qint64 ms, std::function<void()> callback) : _timer(new QTimer) {
        _timer->setSingleShot(true);
        _timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(_timer, &QTimer::timeout, _timer, [cb = std::move(callback)] { cb(); });
        // A negative delay becomes 0, so -5 fires as soon as the event loop gets to it.
        _timer->start(static_cast<int>(qMax<qint64>(0, ms)));
    }
    // Deleting the timer also ends its connection, so the callback cannot run once the handle is
    // gone.
    ~QtClockTimer() override { delete _timer; }
    void cancel() override { _timer->stop(); }
    bool isActive() const override { return _timer->isActive(); }

private:
    QTimer* _timer;
};

class SystemClock : public Clock {
public:
    // The stopwatch counts from construction, so its readings mean something only as differences.
    SystemClock() { _elapsed.start(); }
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    qint64 nowUs() const override {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    qint64 monotonicMs() const override { return _elapsed.elapsed(); }
    qint64 monotonicUs() const override { return _elapsed.nsecsElapsed() / 1000; }
    std::unique_ptr<ClockTimer> singleShot(qint64 ms, std::function<void()> callback) override {
        return std::make_unique<QtClockTimer>(ms, std::move(callback));
    }

private:
    QElapsedTimer _elapsed;
};

Clock* g_override = nullptr;

}  // namespace

Clock& Clock::instance() {
    static SystemClock system;
    return g_override ? *g_override : system;
}

void Clock::setInstance(Clock* clock) { g_override = clock; }
