#pragma once
// Helpers of the controller tests: the engine's clock bound to a manual clock (as the editor
// page binds it to the application's), and recorders of notifications and events.
#include "mindmap_engine/src/utils/engine_clock.h"
#include "mindmap_engine/src/widgets/mind_map_controller.h"
#include "support/manual_clock.h"

#include <QObject>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace mindmap::test {

class BoundEngineTimer final : public EngineTimer {
public:
    explicit BoundEngineTimer(std::unique_ptr<ClockTimer> timer) : _timer(std::move(timer)) {}
    void cancel() override { _timer->cancel(); }
    bool isActive() const override { return _timer->isActive(); }

private:
    std::unique_ptr<ClockTimer> _timer;
};

// Installed for its lifetime; advance() steps the engine's timers and the posted events.
class SteppedEngineClock final : public EngineClock {
public:
    SteppedEngineClock() { EngineClock::setInstance(this); }
    ~SteppedEngineClock() override { EngineClock::setInstance(nullptr); }
    qint64 monotonicMs() const override { return clock.monotonicMs(); }
    std::unique_ptr<EngineTimer> singleShot(qint64 ms, std::function<void()> callback) override {
        return std::make_unique<BoundEngineTimer>(clock.singleShot(ms, std::move(callback)));
    }
    void advance(qint64 ms) { clock.advance(ms); }

    ManualClock clock;
};

// The names of the events raised, in order, as seen by the view through lastEvent.
class EventLog {
public:
    explicit EventLog(MindMapController& controller) {
        QObject::connect(&controller, &MindMapController::changed, &_context, [this, &controller] {
            ++notifications;
            if (controller.lastEvent() && controller.lastEvent() != _seen) {
                _seen = controller.lastEvent();
                events.push_back(nameOf(*_seen));
            }
        });
    }
    static std::string nameOf(const MindMapEvent& event) {
        const std::string raw = typeid(event).name();
        const auto at = raw.find("mindmap");
        std::string name = at == std::string::npos ? raw : raw.substr(at + 7);
        while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.front())))
            name.erase(name.begin());
        if (!name.empty() && name.back() == 'E')
            name.pop_back();
        return name;
    }
    void clear() {
        events.clear();
        notifications = 0;
    }

    std::vector<std::string> events;
    int notifications = 0;

private:
    QObject _context;
    MindMapEventPtr _seen;
};

} // namespace mindmap::test
