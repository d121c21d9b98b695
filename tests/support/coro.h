#pragma once
// Running coroutines to completion in tests.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <exception>
#include <optional>
#include <qcoro/qcorotask.h>

namespace tvlo::test {

namespace detail {
template <typename T>
struct SyncState {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};
struct Unit {};

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, SyncState<std::conditional_t<std::is_void_v<T>, Unit, T>>* state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value.emplace();
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}
}  // namespace detail

// Runs the task in a nested event loop until it completes and returns its result; an
// exception thrown by the task, before or after it suspended, is rethrown here.
template <typename T>
T runSync(QCoro::Task<T>&& task) {
    using V = std::conditional_t<std::is_void_v<T>, detail::Unit, T>;
    detail::SyncState<V> state;
    auto driver = detail::drive<T>(std::move(task), &state);
    while (!state.done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    // What the task posted in its last step (the bus's deliveries) arrives before the caller
    // looks: the pass that ended it may have been one that returns before later posts.
    QCoreApplication::sendPostedEvents();
    if (state.error) {
        std::rethrow_exception(state.error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*state.value);
    }
}

// Processes events until the condition holds or the timeout passes; returns the condition.
// The default ceiling is generous: it only bounds a failing wait, and a loaded machine (a full
// parallel run beside other builds) can take several seconds for a load that takes 0.1 s alone.
template <typename Pred>
bool waitUntil(Pred pred, int timeoutMs = 20000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) {
            return pred();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace tvlo::test
