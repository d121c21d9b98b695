/*
 * Turns save requests into passes of the persist callback by comparing two counters, requested and
 * saved. Waiters share the running queue and, when it completes, check the counters again,
 * starting a new queue if something is still open. The coroutines hold the state through a shared
 * pointer, so it outlives the coordinator while they run.
 */
#include "pages/memo/logics/memo_save_coordinator.h"

#include "utils/error_zone.h"

MemoSaveCoordinator::MemoSaveCoordinator(Persist persist, OnFailure onFailure, std::function<void()> onSaved)
    : _state(std::make_shared<State>()) {
    _state->persist = std::move(persist);
    _state->onFailure = std::move(onFailure);
    _state->onSaved = std::move(onSaved);
}

MemoSaveCoordinator::~MemoSaveCoordinator() {
    // A queue still running ends at its next check; nothing is called back any more.
    ++_state->generation;
    // A waiter still behind may start one more queue after this; the empty pass lets it catch up,
    // where an empty function would throw.
    _state->persist = [] () -> QCoro::Task<void> { co_return; };
    _state->onFailure = {};
    _state->onSaved = {};
}

void MemoSaveCoordinator::markChanged() {
    ++_state->requested;
    ErrorZone::spawn(saveSilently(_state));
}

QCoro::Task<void> MemoSaveCoordinator::flush() {
    ++_state->requested;
    std::shared_ptr<State> state = _state;
    QCoro::Task<void> saving = savePendingOf(state);
    co_await saving;
}

QCoro::Task<void> MemoSaveCoordinator::savePending() {
    std::shared_ptr<State> state = _state;
    QCoro::Task<void> saving = savePendingOf(state);
    co_await saving;
}

void MemoSaveCoordinator::reset() {
    ++_state->generation;
    _state->requested = 0;
    _state->saved = 0;
}

QCoro::Task<void> MemoSaveCoordinator::savePendingOf(std::shared_ptr<State> state) {
    // A reset in between starts a new count: the waiter then waits for the new note's passes.
    while (state->saved < state->requested) {
        std::shared_ptr<Queue> queue = ensureSave(state);
        co_await CompletionSignal::wait(queue);
    }
}

QCoro::Task<void> MemoSaveCoordinator::saveSilently(std::shared_ptr<State> state) {
    try {
        QCoro::Task<void> saving = savePendingOf(state);
        co_await saving;
    } catch (...) {
        // Reported by the failure callback already.
    }
}

std::shared_ptr<MemoSaveCoordinator::Queue> MemoSaveCoordinator::ensureSave(const std::shared_ptr<State>& state) {
    if (state->running) return state->running;
    auto queue = std::make_shared<Queue>();
    // Set before the spawn because a QCoro task starts at once: a queue that finishes without
    // suspending clears this field itself.
    state->running = queue;
    ErrorZone::spawn(runSaveQueue(state, state->generation, queue));
    return queue;
}

QCoro::Task<void> MemoSaveCoordinator::runSaveQueue(std::shared_ptr<State> state, int generation,
                                                    std::shared_ptr<Queue> queue) {
    std::exception_ptr failure;
    while (generation == state->generation) {
        // Fixed before the pass: if requested goes from 1 to 3 meanwhile, saved becomes 1 and the
        // loop runs once more for 3.
        const int target = state->requested;
        if (state->saved >= target) break;
        try {
            // A copy keeps the callable alive while the pass is suspended, even if the destructor
            // replaces the stored one.
            Persist persist = state->persist;
            QCoro::Task<void> passing = persist();
            co_await passing;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (state->onFailure) state->onFailure(failure);
            break;
        }
        if (generation != state->generation) break;
        state->saved = target;
        if (state->onSaved) state->onSaved();
    }
    // Cleared before completing, so a resumed waiter that needs another pass does not get this
    // finished queue again.
    if (state->running == queue) state->running = nullptr;
    queue->complete(failure);
}
