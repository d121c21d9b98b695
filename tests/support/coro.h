#pragma once
// Running coroutines to completion in tests.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <exception>
#include <optional>
#include <qcoro/qcorotask.h>

namespace tvlo::test {

// Runs the task in a nested event loop until it completes and returns its result; an
// exception thrown by the task is rethrown here. (QCoro::waitFor alone never returns when the
// task throws, so the failure is caught inside the awaited coroutine.)
template <typename T>
T runSync(QCoro::Task<T>&& task) {
    std::exception_ptr error;
    std::optional<T> result;
    auto wrap = [](QCoro::Task<T> t, std::exception_ptr& err, std::optional<T>& out) -> QCoro::Task<void> {
        try {
            out.emplace(co_await t);
        } catch (...) {
            err = std::current_exception();
        }
    };
    QCoro::waitFor(wrap(std::move(task), error, result));
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*result);
}
inline void runSync(QCoro::Task<void>&& task) {
    std::exception_ptr error;
    auto wrap = [](QCoro::Task<void> t, std::exception_ptr& err) -> QCoro::Task<void> {
        try {
            co_await t;
        } catch (...) {
            err = std::current_exception();
        }
    };
    QCoro::waitFor(wrap(std::move(task), error));
    if (error) {
        std::rethrow_exception(error);
    }
}

// Processes events until the condition holds or the timeout passes; returns the condition.
template <typename Pred>
bool waitUntil(Pred pred, int timeoutMs = 5000) {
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
