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

namespace detail {
// QCoro::waitFor never returns when the task throws (its event loop is not quit), so the
// exception is caught here and carried out.
template <typename T>
QCoro::Task<std::optional<T>> catching(QCoro::Task<T> task, std::exception_ptr* error) {
    try {
        co_return co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
    co_return std::nullopt;
}
inline QCoro::Task<void> catchingVoid(QCoro::Task<void> task, std::exception_ptr* error) {
    try {
        co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
}
}  // namespace detail

// Runs the task in a nested event loop until it completes and returns its result; an
// exception thrown by the task is rethrown here.
template <typename T>
T runSync(QCoro::Task<T>&& task) {
    std::exception_ptr error;
    std::optional<T> result = QCoro::waitFor(detail::catching<T>(std::move(task), &error));
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*result);
}
inline void runSync(QCoro::Task<void>&& task) {
    std::exception_ptr error;
    QCoro::waitFor(detail::catchingVoid(std::move(task), &error));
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
