#pragma once
// The process-wide publish/subscribe bus. Firing queues the event for every subscription that
// exists at that moment; delivery happens later on the UI thread, in firing order, so a
// listener never runs inside the code that fired. A listener's exception does not stop
// delivery to the others: it goes to the error handler (the start-up error zone).
#include <QObject>
#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

class Event {
public:
    virtual ~Event() = default;
};

class EventSubscription {
public:
    EventSubscription() = default;
    EventSubscription(EventSubscription&& other) noexcept = default;
    EventSubscription& operator=(EventSubscription&& other) noexcept {
        if (this != &other) {
            cancel();
            _state = std::move(other._state);
        }
        return *this;
    }
    EventSubscription(const EventSubscription&) = delete;
    EventSubscription& operator=(const EventSubscription&) = delete;
    // Cancelling also happens on destruction; a cancelled subscription receives nothing more,
    // not even events that were queued before.
    ~EventSubscription() { cancel(); }
    void cancel();
    bool isActive() const;

private:
    friend class EventBus;
    struct State;
    explicit EventSubscription(std::shared_ptr<State> state) : _state(std::move(state)) {}
    std::shared_ptr<State> _state;
};

class EventBus : public QObject {
    Q_OBJECT
public:
    static EventBus& instance();

    template <class T>
    void fire(T event) {
        fireEvent(std::make_shared<const T>(std::move(event)));
    }
    void fireEvent(std::shared_ptr<const Event> event);

    // Events of class T or derived from it.
    template <class T>
    [[nodiscard]] EventSubscription on(std::function<void(const T&)> handler) {
        return subscribe([](const Event& e) { return dynamic_cast<const T*>(&e) != nullptr; },
                         [h = std::move(handler)](const Event& e) { h(static_cast<const T&>(e)); });
    }
    // Every event.
    [[nodiscard]] EventSubscription onAny(std::function<void(const Event&)> handler);

    using ErrorHandler = std::function<void(const std::exception_ptr&)>;
    static void setErrorHandler(ErrorHandler handler);

private:
    EventBus() = default;
    EventSubscription subscribe(std::function<bool(const Event&)> matches,
                                std::function<void(const Event&)> handler);
    std::vector<std::weak_ptr<EventSubscription::State>> _subscriptions;
};

inline EventBus& eventBus() { return EventBus::instance(); }
