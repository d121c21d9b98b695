/*
 * Keeps the list of subscriptions and turns each fired event into one queued call that runs the
 * matching handlers. Subscribing returns an owning handle while the bus itself holds only a weak
 * reference, so the list never keeps a listener alive. Firing picks the targets at once and prunes
 * dead entries; the handlers run later from the event loop.
 */
#include "event/event_bus.h"

#include <QCoreApplication>
#include <QDebug>
#include <algorithm>

struct EventSubscription::State {
    std::function<bool(const Event&)> matches;
    std::function<void(const Event&)> handler;
    bool active = true;
};

void EventSubscription::cancel() {
    if (_state) {
        // Clearing the flag matters as well as dropping the pointer: a delivery already queued
        // holds its own reference to this state and can tell only by the flag.
        _state->active = false;
        _state.reset();
    }
}

bool EventSubscription::isActive() const { return _state && _state->active; }

namespace {
EventBus::ErrorHandler& errorHandler() {
    static EventBus::ErrorHandler handler;
    return handler;
}
}  // namespace

EventBus& EventBus::instance() {
    static EventBus* bus = new EventBus();  // lives for the process
    return *bus;
}

void EventBus::setErrorHandler(ErrorHandler handler) { errorHandler() = std::move(handler); }

EventSubscription EventBus::subscribe(std::function<bool(const Event&)> matches,
                                      std::function<void(const Event&)> handler) {
    auto state = std::make_shared<EventSubscription::State>();
    state->matches = std::move(matches);
    state->handler = std::move(handler);
    _subscriptions.push_back(state);
    // The handle is the lasting owner, so a caller that drops it ends the subscription at once.
    return EventSubscription(state);
}

EventSubscription EventBus::onAny(std::function<void(const Event&)> handler) {
    return subscribe([](const Event&) { return true; }, std::move(handler));
}

void EventBus::fireEvent(std::shared_ptr<const Event> event) {
    std::vector<std::shared_ptr<EventSubscription::State>> targets;
    auto it = std::remove_if(_subscriptions.begin(), _subscriptions.end(), [&](const auto& weak) {
        auto s = weak.lock();
        if (!s || !s->active) {
            return true;
        }
        // The match runs inside the firing code, before anything is queued; only the handler is
        // deferred.
        if (s->matches(*event)) {
            targets.push_back(std::move(s));
        }
        return false;
    });
    _subscriptions.erase(it, _subscriptions.end());
    if (targets.empty()) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [targets = std::move(targets), event = std::move(event)] {
            for (const auto& s : targets) {
                // Checked for each target just before its call, so a handler can cancel a later
                // one in the same delivery.
                if (!s->active) {
                    continue;
                }
                try {
                    s->handler(*event);
                } catch (...) {
                    if (errorHandler()) {
                        errorHandler()(std::current_exception());
                    } else {
                        qWarning("事件监听器执行失败");
                    }
                }
            }
        },
        Qt::QueuedConnection);
}
