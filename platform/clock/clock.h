#pragma once
// The time source of every timer that a test must control: wall time, a monotonic reading,
// single-shot timers and an awaitable delay. Production uses QTimer; tests install a
// manual clock and advance it.
#include <QtGlobal>
#include <coroutine>
#include <functional>
#include <memory>

class ClockTimer {
public:
    virtual ~ClockTimer() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since the Unix epoch.
    virtual qint64 nowMs() const = 0;
    // Microseconds since the Unix epoch.
    virtual qint64 nowUs() const = 0;
    // A steadily rising reading in milliseconds (for durations).
    virtual qint64 monotonicMs() const = 0;
    // The same stopwatch in microseconds; unlike wall time it never jumps.
    virtual qint64 monotonicUs() const = 0;
    // Runs the callback once after ms on the UI thread, unless the handle is cancelled or
    // destroyed first.
    [[nodiscard]] virtual std::unique_ptr<ClockTimer> singleShot(qint64 ms, std::function<void()> callback) = 0;

    static Clock& instance();
    // Installs a clock (tests); nullptr restores the system clock. Not owned.
    static void setInstance(Clock* clock);

    // co_await Clock::delay(ms): resumes after ms on the current clock.
    struct DelayAwaiter {
        qint64 ms;
        std::unique_ptr<ClockTimer> timer;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            timer = Clock::instance().singleShot(ms, [h] { h.resume(); });
        }
        void await_resume() const noexcept {}
    };
    static DelayAwaiter delay(qint64 ms) { return DelayAwaiter{ms, nullptr}; }
};
