#pragma once
// A clock that moves only when the test advances it. Installed for the fixture's lifetime.
// setNowMs moves wall time and the stopwatch together (a machine that slept); shiftWallMs
// moves wall time alone (the system clock was set).
// advance() fires due timers in time order (callbacks may start further timers) and runs
// the Qt events posted meanwhile, so queued bus deliveries and coroutine resumptions happen.
#include "platform/clock/clock.h"

#include <map>
#include <memory>

class ManualClock : public Clock {
public:
    explicit ManualClock(qint64 startMs = 1'700'000'000'000);
    ~ManualClock() override;

    qint64 nowMs() const override { return _nowUs / 1000; }
    qint64 nowUs() const override { return _nowUs; }
    qint64 monotonicMs() const override { return monotonicUs() / 1000; }
    qint64 monotonicUs() const override { return _nowUs - _startMs * 1000 - _wallShiftUs; }
    std::unique_ptr<ClockTimer> singleShot(qint64 ms, std::function<void()> callback) override;

    void advance(qint64 ms);
    void setNowMs(qint64 ms) { _nowUs = ms * 1000; }
    void shiftWallMs(qint64 ms) {
        _nowUs += ms * 1000;
        _wallShiftUs += ms * 1000;
    }
    int pendingTimers() const;

private:
    struct Entry;
    class Timer;
    qint64 _startMs;
    qint64 _nowUs;
    qint64 _wallShiftUs = 0;
    quint64 _seq = 0;
    std::multimap<std::pair<qint64, quint64>, std::shared_ptr<Entry>> _queue;
};
