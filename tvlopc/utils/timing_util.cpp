#include "utils/timing_util.h"

#include "platform/clock/clock.h"

#include <QHash>
#include <memory>

namespace {

// Action key → the timer of its quiet window. A fired timer stays until the key is next used
// (destroying it inside its own callback is not safe with every clock); stale entries are
// swept when the table grows.
// Never destroyed: timers must not outlive the application object at exit.
QHash<QByteArray, std::shared_ptr<ClockTimer>>& debounceTimers() {
    static auto* timers = new QHash<QByteArray, std::shared_ptr<ClockTimer>>();
    return *timers;
}

constexpr qsizetype kSweepThreshold = 64;

void sweepInactive(QHash<QByteArray, std::shared_ptr<ClockTimer>>& timers) {
    for (auto it = timers.begin(); it != timers.end();) {
        if (!it.value() || !it.value()->isActive()) {
            it = timers.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

void TimingUtil::debounce(const QString& key, const std::function<void()>& action) {
    debounceKeyed(QByteArray("s") + key.toUtf8(), action);
}

void TimingUtil::debounceKeyed(const QByteArray& key, const std::function<void()>& action) {
    auto& timers = debounceTimers();
    bool drop = false;
    if (auto it = timers.find(key); it != timers.end() && it.value() && it.value()->isActive()) {
        it.value()->cancel();
        drop = true;
    }
    if (!drop && timers.size() >= kSweepThreshold) {
        sweepInactive(timers);
    }
    // The window starts before the action runs, so an action that re-enters with its own key
    // is dropped rather than recursing.
    timers.insert(key, std::shared_ptr<ClockTimer>(Clock::instance().singleShot(debounceWindowMs, [] {})));
    if (!drop && action) {
        action();
    }
}

void TimingUtil::resetForTesting() { debounceTimers().clear(); }
