#pragma once
// Enters and leaves the locked full screen of the writing lock, strictly one operation after
// the other: inactive → entering → active → leaving → inactive. A failed entry is undone; when
// undoing fails too, the session stays active so that an unlock can still be tried.
#include <QString>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <qcoro/qcorotask.h>

struct WritingLockOutcome {
    std::exception_ptr error;
};
// Runs the task to its end and hands back its failure (none when it succeeded): the lock's
// steps decide what a failure means after the wait, outside any catch block.
QCoro::Task<WritingLockOutcome> writingLockAttempt(QCoro::Task<void> task);

enum class WritingLockState { inactive, entering, active, leaving };

class WritingLockSession {
public:
    using Operation = std::function<QCoro::Task<void>()>;
    WritingLockSession(Operation onEnable, Operation onDisable, std::function<void()> onStateChanged);

    WritingLockState state() const { return _state; }
    bool isClosed() const { return _isClosed; }

    // Each completes when its queued operation has run and fails with that operation's error.
    QCoro::Task<void> enter();
    QCoro::Task<void> leave();
    // No entry afterwards; leaves.
    QCoro::Task<void> close();

private:
    struct Turn;
    QCoro::Task<void> waitTurn();
    void nextTurn();
    void setState(WritingLockState state);
    QCoro::Task<void> runEnter();
    QCoro::Task<void> runLeave();

    Operation _onEnable;
    Operation _onDisable;
    std::function<void()> _onStateChanged;
    WritingLockState _state = WritingLockState::inactive;
    bool _isClosed = false;
    bool _busy = false;
    std::deque<std::coroutine_handle<>> _queue;
};
