/*
 * Runs owed reloads at the right moment and screens out late replies. In the controller, changes
 * that may make a reload due end in flush, which calls the refresh callback once ready, active and
 * stale all hold; suspend only records the debt. The guard gives each request a closure that
 * compares the session and the shared state with what they were at the start.
 */
#include "data/account/account_refresh_controller.h"

#include "data/account/account.h"

AccountRefreshController::AccountRefreshController(std::function<void()> onInvalidate, std::function<void()> onRefresh,
                                                   bool ready, bool active, bool stale)
    : _onInvalidate(std::move(onInvalidate)), _onRefresh(std::move(onRefresh)), _ready(ready), _active(active),
      _stale(stale) {}

void AccountRefreshController::flush() {
    if (_ready && _active && _stale) {
        // Cleared before the callback, so that an invalidation made inside it is not wiped out
        // afterwards.
        _stale = false;
        if (_onRefresh) {
            _onRefresh();
        }
    }
}

void AccountRefreshController::invalidate() {
    if (_disposed) {
        return;
    }
    _stale = true;
    if (_onInvalidate) {
        _onInvalidate();
    }
    flush();
}

void AccountRefreshController::resume() {
    if (_disposed) {
        return;
    }
    _ready = true;
    flush();
}

void AccountRefreshController::suspend() {
    if (_disposed) {
        return;
    }
    _ready = false;
    _stale = true;
    if (_onInvalidate) {
        _onInvalidate();
    }
}

void AccountRefreshController::setActive(bool active) {
    if (_disposed) {
        return;
    }
    _active = active;
    flush();
}

AccountRequestGuard::AccountRequestGuard()
    : AccountRequestGuard([] { return Account::instance().sessionGeneration(); },
                          [] { return Account::instance().sessionReady(); }) {}

AccountRequestGuard::AccountRequestGuard(Reader generation, ReadyReader ready)
    : _generation(std::move(generation)), _ready(std::move(ready)) {}

std::function<bool()> AccountRequestGuard::start(const QString& key) {
    const int generation = _generation();
    // A request begun before the session was ready stays refused, even if the session becomes
    // ready later.
    const bool wasReady = _ready();
    const int guardGeneration = _state->guardGeneration;
    int n = 0;
    if (!key.isNull()) {
        // Only the newest request of a key passes: two starts get 1 and 2, and the first check
        // then fails. A null key skips this; an empty one does not.
        n = _state->requestCounters[key] + 1;
        _state->requestCounters[key] = n;
    }
    std::weak_ptr<State> weak = _state;
    return [weak, generation, wasReady, guardGeneration, key, n, gen = _generation, ready = _ready] {
        auto state = weak.lock();
        if (!state || state->disposed || !wasReady || !ready() || gen() != generation ||
            state->guardGeneration != guardGeneration) {
            return false;
        }
        if (!key.isNull()) {
            auto it = state->requestCounters.find(key);
            return it != state->requestCounters.end() && it->second == n;
        }
        return true;
    };
}

void AccountRequestGuard::invalidate() {
    _state->guardGeneration += 1;
    // Numbering restarts at 1, so the raised guard generation is what keeps older checks out.
    _state->requestCounters.clear();
}

void AccountRequestGuard::dispose() {
    _state->disposed = true;
    invalidate();
}
