/*
 * Gives the mind-map engine an EngineClock that forwards time readings and one-shot timers to the
 * application's Clock. Each engine timer wraps the application timer it owns, so cancelling or
 * destroying one acts on the other.
 */
#include "pages/book/mind_maps/utils/mind_map_engine_clock.h"

#include "mindmap_engine/src/utils/engine_clock.h"
#include "platform/clock/clock.h"

namespace {

class MindMapBoundEngineTimer final : public mindmap::EngineTimer {
public:
    explicit MindMapBoundEngineTimer(std::unique_ptr<ClockTimer> timer) : _timer(std::move(timer)) {}
    void cancel() override { _timer->cancel(); }
    bool isActive() const override { return _timer->isActive(); }

private:
    std::unique_ptr<ClockTimer> _timer;
};

// Asks Clock::instance() at every call: a clock installed later is followed.
class AppBoundEngineClock final : public mindmap::EngineClock {
public:
    qint64 monotonicMs() const override { return Clock::instance().monotonicMs(); }
    std::unique_ptr<mindmap::EngineTimer> singleShot(qint64 ms, std::function<void()> callback) override {
        return std::make_unique<MindMapBoundEngineTimer>(
            Clock::instance().singleShot(ms, std::move(callback)));
    }
};

} // namespace

void MindMapEngineClock::install() {
    static AppBoundEngineClock clock;
    // The initialiser of a function-local static runs once, so repeated or concurrent calls
    // register one clock. That clock is static too, which keeps the registered pointer valid after
    // install returns.
    static const bool installed = [] {
        mindmap::EngineClock::setInstance(&clock);
        return true;
    }();
    (void)installed;
}
