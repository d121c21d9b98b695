/*
 * Lets a close wait for the running operations: the last release completes the drain waiter, which
 * resumes _finishClose to run the action. Every caller of close waits on the same completion.
 */
#include "data/local/database_operation_gate.h"

void DatabaseOperationGate::_releaseOperation() {
    --_inFlight;
    if (_inFlight == 0 && _drainWaiter && !_drainWaiter->isDone()) {
        _drainWaiter->complete();
    }
}

QCoro::Task<void> DatabaseOperationGate::close(std::function<QCoro::Task<void>()> action) {
    tvlo::db::AsyncCompletion<void> pending;
    if (_pendingClose) {
        pending = *_pendingClose;
    } else {
        _pendingClose = pending;
        _closing = true;
        _finishClose(std::move(action), pending); // runs on by itself
    }
    co_await pending;
}

QCoro::Task<void> DatabaseOperationGate::_finishClose(std::function<QCoro::Task<void>()> action,
                                                      tvlo::db::AsyncCompletion<void> completion) {
    std::exception_ptr error;
    try {
        if (_inFlight > 0) {
            if (!_drainWaiter) {
                _drainWaiter = tvlo::db::AsyncCompletion<void>();
            }
            // Waits until _releaseOperation brings the count to zero; _closing is already set, so
            // run admits nothing that could raise it again.
            const auto drain = *_drainWaiter;
            co_await drain;
        }
        co_await action();
    } catch (...) {
        error = std::current_exception();
    }
    // The state is cleared before the completion fires, so a waiter resumed by it finds the gate
    // open.
    _drainWaiter.reset();
    _closing = false;
    _pendingClose.reset();
    if (error) {
        completion.fail(error);
    } else {
        completion.complete();
    }
}
