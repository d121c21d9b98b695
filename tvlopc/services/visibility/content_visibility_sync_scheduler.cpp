/*
 * Keeps at most one current run in a slot and lets callers wait on its shared completion. A call
 * to run() either joins that run, queues a push behind it or starts a new one through _start,
 * which empties the slot and then hands out the result.
 */
#include "services/visibility/content_visibility_sync_scheduler.h"

#include <exception>

ContentVisibilitySyncScheduler::ContentVisibilitySyncScheduler(KeyFunction key, Runner runner)
    : _key(std::move(key)), _runner(std::move(runner)) {}

QCoro::Task<bool> ContentVisibilitySyncScheduler::run(bool push) {
    const std::optional<int> key = _key();
    if (!key) {
        co_return true; // nothing may run: not an error
    }
    if (_inFlight && _inFlight->key == *key) {
        tvlo::db::AsyncCompletion<bool> shared = _inFlight->result;
        if (!push || _inFlight->push) {
            const bool result = co_await shared;
            co_return result;
        }
        QCoro::Task<bool> queued = _pushAfter(*key, shared);
        const bool result = co_await queued;
        co_return result;
    }
    // The serial tells runs apart, so that an older run finishing late does not clear a newer
    // one's slot.
    InFlight flight{*key, push, ++_serial, tvlo::db::AsyncCompletion<bool>()};
    _inFlight = flight;
    tvlo::db::AsyncCompletion<bool> result = flight.result;
    QCoro::Task<void> started = _start(flight);
    const bool answer = co_await result;
    co_await started;
    co_return answer;
}

QCoro::Task<void> ContentVisibilitySyncScheduler::_start(InFlight flight) {
    bool answer = false;
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> running = _runner(flight.push);
        answer = co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    // A run of a newer session may have taken the slot meanwhile.
    if (_inFlight && _inFlight->serial == flight.serial) {
        _inFlight.reset();
    }
    // Waiters are answered only after the slot is free; otherwise a queued push could find the
    // finished run still there.
    if (failure) {
        flight.result.fail(failure);
    } else {
        flight.result.complete(answer);
    }
}

QCoro::Task<bool> ContentVisibilitySyncScheduler::_pushAfter(int key, tvlo::db::AsyncCompletion<bool> inFlight) {
    try {
        co_await inFlight;
    } catch (...) {
        // the pull-only run's outcome does not decide the push
    }
    if (_key() != key) {
        co_return false;
    }
    // Going through run() again lets several queued pushes share one: the first starts it, the
    // others join.
    QCoro::Task<bool> again = run(true);
    const bool result = co_await again;
    co_return result;
}
