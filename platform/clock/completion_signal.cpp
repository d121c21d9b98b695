/*
 * Marks the signal done, keeps the error and posts each waiting coroutine to the event loop, or
 * resumes it on the spot when there is no application object.
 */
#include "platform/clock/completion_signal.h"

#include <QCoreApplication>
#include <QMetaObject>

void CompletionSignal::complete(std::exception_ptr error) {
    if (_done) {
        return;
    }
    _done = true;
    _error = std::move(error);
    std::vector<std::coroutine_handle<>> waiters;
    // Emptied before the loop, so a waiter resumed on the spot cannot disturb the iteration.
    waiters.swap(_waiters);
    for (std::coroutine_handle<> h : waiters) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, [h] { h.resume(); }, Qt::QueuedConnection);
        } else {
            h.resume();
        }
    }
}
