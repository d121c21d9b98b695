/*
 * Runs the two supplied operations, lock and unlock, as coroutines that take turns on one session.
 * Each operation claims the turn or parks its coroutine handle in a queue, works through the state
 * changes, and hands the turn on when its body ends. Failures are caught into a value first, so
 * the state is settled before an error is rethrown to the caller.
 */
#include "pages/book/logics/writing_lock_session.h"

#include "utils/error_zone.h"

#include <exception>
#include <stdexcept>

struct WritingLockSession::Turn {
    WritingLockSession* session;
    bool await_ready() const noexcept {
        // A free turn is claimed here without suspending; otherwise the coroutine is parked in the
        // queue and nextTurn() resumes it.
        if (!session->_busy) {
            session->_busy = true;
            return true;
        }
        return false;
    }
    void await_suspend(std::coroutine_handle<> h) { session->_queue.push_back(h); }
    void await_resume() const noexcept {}
};

namespace {
// Hands the turn on when the operation ends, whether it succeeded or failed.
struct WritingLockTurnEnd {
    std::function<void()> next;
    ~WritingLockTurnEnd() { next(); }
};
} // namespace

QCoro::Task<WritingLockOutcome> writingLockAttempt(QCoro::Task<void> task) {
    std::exception_ptr error;
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    co_return WritingLockOutcome{error};
}

WritingLockSession::WritingLockSession(Operation onEnable, Operation onDisable, std::function<void()> onStateChanged)
    : _onEnable(std::move(onEnable)), _onDisable(std::move(onDisable)), _onStateChanged(std::move(onStateChanged)) {}

void WritingLockSession::nextTurn() {
    if (_queue.empty()) {
        _busy = false;
        return;
    }
    // _busy stays true while the turn passes to a waiter, so no newcomer can claim it in between.
    // The handle leaves the queue before it resumes, because the resumed operation may itself
    // reach nextTurn().
    std::coroutine_handle<> h = _queue.front();
    _queue.pop_front();
    h.resume();
}

void WritingLockSession::setState(WritingLockState state) {
    _state = state;
    if (_onStateChanged) {
        _onStateChanged();
    }
}

QCoro::Task<void> WritingLockSession::enter() {
    if (_isClosed || _state != WritingLockState::inactive) {
        co_return;
    }
    // Set before waiting for the turn: a second enter() then fails the check above even while this
    // one is still queued.
    setState(WritingLockState::entering);
    Turn turn{this};
    co_await turn;
    WritingLockTurnEnd end{[this] { nextTurn(); }};
    QCoro::Task<WritingLockOutcome> enabling = writingLockAttempt(_onEnable());
    const WritingLockOutcome enableErrorOutcome = co_await enabling;
    const std::exception_ptr enableError = enableErrorOutcome.error;
    if (!enableError) {
        setState(WritingLockState::active);
        co_return;
    }
    QCoro::Task<WritingLockOutcome> undoing = writingLockAttempt(_onDisable());
    const WritingLockOutcome disableErrorOutcome = co_await undoing;
    const std::exception_ptr disableError = disableErrorOutcome.error;
    if (!disableError) {
        setState(WritingLockState::inactive);
        std::rethrow_exception(enableError);
    }
    // The window may still be locked: stay active so that an unlock can be tried.
    setState(WritingLockState::active);
    const QString message = QStringLiteral("小黑屋开启失败: ") + ErrorZone::describe(enableError) +
                            QStringLiteral("；恢复失败: ") + ErrorZone::describe(disableError);
    throw std::runtime_error(message.toStdString());
}

QCoro::Task<void> WritingLockSession::leave() {
    Turn turn{this};
    co_await turn;
    WritingLockTurnEnd end{[this] { nextTurn(); }};
    // Checked only once the turn is held, since an entry ahead in the queue may have failed and
    // ended inactive, leaving nothing to unlock.
    if (_state == WritingLockState::inactive) {
        co_return;
    }
    setState(WritingLockState::leaving);
    QCoro::Task<WritingLockOutcome> disabling = writingLockAttempt(_onDisable());
    const WritingLockOutcome errorOutcome = co_await disabling;
    const std::exception_ptr error = errorOutcome.error;
    if (error) {
        // A failed unlock returns to active, so leave() can be called again.
        setState(WritingLockState::active);
        std::rethrow_exception(error);
    }
    setState(WritingLockState::inactive);
}

QCoro::Task<void> WritingLockSession::close() {
    // Set before the wait, so an enter() called while the unlock is pending is refused.
    _isClosed = true;
    QCoro::Task<void> leaving = leave();
    co_await leaving;
}
