/*
 * Keeps timers in a queue sorted by due time and then by a running number, so timers due in the
 * same millisecond fire in the order they were started. The queue and the caller's handle share an
 * entry; cancelling or destroying the handle only marks it inactive, and advance() discards it
 * when due.
 */
#include "support/manual_clock.h"

#include <QCoreApplication>

struct ManualClock::Entry {
    std::function<void()> callback;
    bool active = true;
};

class ManualClock::Timer : public ClockTimer {
public:
    explicit Timer(std::shared_ptr<Entry> e) : _entry(std::move(e)) {}
    ~Timer() override { _entry->active = false; }
    void cancel() override { _entry->active = false; }
    bool isActive() const override { return _entry->active; }

private:
    std::shared_ptr<Entry> _entry;
};

ManualClock::ManualClock(qint64 startMs) : _startMs(startMs), _nowUs(startMs * 1000) { Clock::setInstance(this); }

ManualClock::~ManualClock() { Clock::setInstance(nullptr); }

std::unique_ptr<ClockTimer> ManualClock::singleShot(qint64 ms, std::function<void()> callback) {
    auto e = std::make_shared<Entry>();
    e->callback = std::move(callback);
    _queue.emplace(std::make_pair(nowMs() + qMax<qint64>(0, ms), _seq++), e);
    return std::make_unique<Timer>(e);
}

void ManualClock::advance(qint64 ms) {
    const qint64 target = nowMs() + ms;
    QCoreApplication::processEvents();
    while (!_queue.empty() && _queue.begin()->first.first <= target) {
        auto it = _queue.begin();
        auto entry = it->second;
        const qint64 due = it->first.first;
        // Removed before the callback, which may add timers or call advance() itself.
        _queue.erase(it);
        if (!entry->active) {
            continue;
        }
        // The time may already be past due, for example after setNowMs(), and must not go back
        // here.
        if (due * 1000 > _nowUs) {
            _nowUs = due * 1000;
        }
        entry->active = false;
        entry->callback();
        QCoreApplication::processEvents();
    }
    if (target * 1000 > _nowUs) {
        _nowUs = target * 1000;
    }
    QCoreApplication::processEvents();
}

int ManualClock::pendingTimers() const {
    int n = 0;
    for (const auto& [k, e] : _queue) {
        n += e->active ? 1 : 0;
    }
    return n;
}
