#pragma once
// Running coroutines to completion in tests.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <qcoro/qcorotask.h>

namespace tvlo::test {

// Runs the task in a nested event loop until it completes and returns its result; an
// exception thrown by the task is rethrown here.
template <typename T>
T runSync(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}
inline void runSync(QCoro::Task<void>&& task) { QCoro::waitFor(std::move(task)); }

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
