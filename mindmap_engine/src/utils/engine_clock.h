#pragma once
// The engine's one source of time: a monotonic reading and single-shot timers. By default a
// QElapsedTimer and QTimer; the host installs its own clock so that its tests step the
// engine's animations together with everything else.
#include <QtGlobal>
#include <functional>
#include <memory>

namespace mindmap {

class EngineTimer {
public:
    virtual ~EngineTimer() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

class EngineClock {
public:
    virtual ~EngineClock() = default;
    virtual qint64 monotonicMs() const = 0;
    // Runs the callback once after ms on the calling thread's event loop, unless the handle is
    // cancelled or destroyed first.
    [[nodiscard]] virtual std::unique_ptr<EngineTimer> singleShot(qint64 ms,
                                                                  std::function<void()> callback) = 0;

    static EngineClock& instance();
    // Not owned; nullptr restores the default clock.
    static void setInstance(EngineClock* clock);
};

} // namespace mindmap
