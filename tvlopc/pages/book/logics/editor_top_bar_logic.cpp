/*
 * Runs the writing lock: startLock enters it for a word or time target, counted input and a
 * one-second ticker advance the progress, and reaching the target leaves it again. The window and
 * hot-key steps are handed to a WritingLockSession, whose state decides what each method may do.
 * Coroutines hold the session by shared pointer and this object by guarded pointer, so a release
 * can finish after the object is gone. A failed exit is retried by timer, and onClose ends
 * everything through releaseLock.
 */
#include "pages/book/logics/editor_top_bar_logic.h"

#include "platform/desktop_kiosk_mode/desktop_kiosk_mode.h"
#include "services/hot_key/hot_key_util.h"
#include "services/sound/audio_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"

#include <QPointer>

namespace {
// The keys are registered only after the window is locked; an exception from either step reaches
// the session as a failed entry.
QCoro::Task<void> topBarEnableNativeLock() {
    QCoro::Task<void> locking = DesktopKioskMode::enableKioskMode();
    co_await locking;
    QCoro::Task<void> keys = HotKeyUtil::instance().registerKioskHotKey();
    co_await keys;
}

// An error while unlocking the window propagates and makes the exit fail, whereas one from the hot
// keys is merely logged.
QCoro::Task<void> topBarDisableNativeLock() {
    QCoro::Task<void> unlocking = DesktopKioskMode::disableKioskMode();
    co_await unlocking;
    QCoro::Task<WritingLockOutcome> keys = writingLockAttempt(HotKeyUtil::instance().unregisterKioskHotKey());
    const WritingLockOutcome errorOutcome = co_await keys;
    const std::exception_ptr error = errorOutcome.error;
    if (error) {
        // The window is back: leaving still counts as done.
        LogUtil::w(QStringLiteral("小黑屋快捷键清理失败: ") + ErrorZone::describe(error) + QStringLiteral("\n"));
    }
}

// The logic is dereferenced before the first suspension, so it must still exist when this is
// called; after the await it is not touched.
QCoro::Task<void> topBarReleaseOnClose(QPointer<EditorTopBarLogic> logic) {
    QCoro::Task<WritingLockOutcome> releasing = writingLockAttempt(logic->releaseLock(QStringLiteral("editor_closed")));
    const WritingLockOutcome errorOutcome = co_await releasing;
    const std::exception_ptr error = errorOutcome.error;
    if (error) {
        LogUtil::e(QStringLiteral("关闭编辑器时退出小黑屋失败: ") + ErrorZone::describe(error));
    }
}
} // namespace

EditorTopBarLogic::~EditorTopBarLogic() = default;

// Created on first use and then kept, so each caller works on the same session.
WritingLockSession& EditorTopBarLogic::lockSession() {
    if (!_lockSession) {
        QPointer<EditorTopBarLogic> self(this);
        // The session may outlive this controller (a release still leaving after the page
        // went): its steps hold nothing of it but a guarded pointer.
        _lockSession = std::make_shared<WritingLockSession>(&topBarEnableNativeLock, &topBarDisableNativeLock, [self] {
            if (self) {
                self->updateLockState();
            }
        });
    }
    return *_lockSession;
}

WritingLockState EditorTopBarLogic::lockState() const {
    return _lockSession ? _lockSession->state() : WritingLockState::inactive;
}

// With a target of 500 words and 120 written it shows 380. With 30 minutes and 90 seconds written,
// 1710 seconds remain and the whole minutes, 28, are shown; below 60 the display changes to
// seconds, and at zero back to the name.
QString EditorTopBarLogic::lockAppTitle() const {
    const QString name = QStringLiteral("小黑屋");
    switch (lockState()) {
    case WritingLockState::entering:
        return QStringLiteral("开启中");
    case WritingLockState::leaving:
        return QStringLiteral("解锁中");
    case WritingLockState::inactive:
        return name;
    case WritingLockState::active:
        break;
    }
    if (!_lockAppModel) {
        return name;
    }
    if (_lockAppModel->type == LockAppType::wordCount) {
        return QString::number(_lockAppModel->target - _writtenWords) + QStringLiteral("字");
    }
    const qint64 remaining = _lockAppModel->target * 60 - _writtenSeconds;
    if (remaining >= 60) {
        return QString::number(remaining / 60) + QStringLiteral("分");
    }
    if (remaining > 0) {
        return QString::number(remaining) + QStringLiteral("秒");
    }
    return name;
}

void EditorTopBarLogic::updateLockState() {
    if (!_isDisposed) {
        Q_EMIT changed();
    }
}

// Leaves _lockAppModel alone; callers set or clear the target themselves.
void EditorTopBarLogic::resetLockAppData() {
    _idleStopTimer.reset();
    _secondTicker.reset();
    _writtenWords = 0;
    _writtenSeconds = 0;
}

// A session that is entering, active, leaving or closed refuses a new start. The model has to be
// stored before lockApp runs, because that dereferences it straight away.
void EditorTopBarLogic::startLock(LockAppModel model) {
    if (_isDisposed) {
        return;
    }
    WritingLockSession& session = lockSession();
    if (session.isClosed() || session.state() != WritingLockState::inactive) {
        return;
    }
    resetLockAppData();
    _lockAppModel = model;
    ErrorZone::spawn(lockApp());
}

QCoro::Task<void> EditorTopBarLogic::lockApp() {
    const LockAppModel model = *_lockAppModel;
    LogUtil::i(QStringLiteral("小黑屋开始进入 platform=linux, type=") + LockAppModel::typeName(model.type) +
               QStringLiteral(", target=") + QString::number(model.target));
    std::shared_ptr<WritingLockSession> session = _lockSession;
    QPointer<EditorTopBarLogic> self(this);
    QCoro::Task<WritingLockOutcome> entering = writingLockAttempt(session->enter());
    const WritingLockOutcome errorOutcome = co_await entering;
    const std::exception_ptr error = errorOutcome.error;
    if (!error) {
        // Counting starts with the first counted input.
        LogUtil::i(QStringLiteral("小黑屋进入成功"));
        co_return;
    }
    // After a failed entry the state tells whether it was undone: inactive means the target and
    // counters can simply be dropped, anything else needs a proper exit, without the sound since
    // no target was reached.
    const bool locked = session->state() != WritingLockState::inactive;
    LogUtil::e(QStringLiteral("小黑屋进入失败 locked=") + (locked ? QStringLiteral("true") : QStringLiteral("false")) +
               QStringLiteral(": ") + ErrorZone::describe(error));
    if (!self) {
        co_return;
    }
    if (!locked) {
        _lockAppModel.reset();
        resetLockAppData();
    } else {
        // Undoing the entry failed as well: the window may still be locked.
        ErrorZone::spawn(finishLock(false));
    }
    if (self && !_isDisposed && !session->isClosed()) {
        ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("小黑屋开启失败，请重试")));
    }
    if (self) {
        updateLockState();
    }
}

// Input counts only while the lock is active and not being left. A count of zero or less keeps the
// clock running but takes nothing off the words: +10, -4 and +3 give 13.
void EditorTopBarLogic::handleStatisticChange(int count) {
    if (_isDisposed || !_lockSession) {
        return;
    }
    if (_lockSession->isClosed() || _lockSession->state() != WritingLockState::active || _isFinishingLock ||
        !_lockAppModel) {
        return;
    }
    startWritingStatistic();
    if (count > 0) {
        _writtenWords += count;
    }
    handleStopLockApp();
    updateLockState();
}

// Each input replaces the idle timer, so its full delay starts over. A ticker already running is
// left as it is; restarting it on every key press would keep pushing back the end of the current
// second, and fast typing would count no time.
void EditorTopBarLogic::startWritingStatistic() {
    QPointer<EditorTopBarLogic> self(this);
    // Seconds count while the last counted input is less than 60 s old.
    _idleStopTimer = Clock::instance().singleShot(idleStopMs, [self] {
        if (self) {
            self->_secondTicker.reset();
        }
    });
    if (!_secondTicker || !_secondTicker->isActive()) {
        armSecondTicker();
    }
}

void EditorTopBarLogic::armSecondTicker() {
    QPointer<EditorTopBarLogic> self(this);
    _secondTicker = Clock::instance().singleShot(secondMs, [self] {
        if (!self) {
            return;
        }
        // Armed again before the target is checked: if the check starts finishLock, that drops the
        // new ticker. Arming afterwards would leave one ticking during the exit.
        self->armSecondTicker();
        ++self->_writtenSeconds;
        self->handleStopLockApp();
        self->updateLockState();
    });
}

// A pending retry blocks the check as well. The target stays met after a failed exit, so without
// this each further input would start another attempt ahead of the timer.
void EditorTopBarLogic::handleStopLockApp() {
    if (_isDisposed || !_lockSession || _lockSession->isClosed() || _isFinishingLock ||
        (_finishRetryTimer && _finishRetryTimer->isActive()) || _lockSession->state() != WritingLockState::active ||
        !_lockAppModel) {
        return;
    }
    // Time targets are in minutes: a target of 2 is met at 120 written seconds.
    const bool met = _lockAppModel->type == LockAppType::wordCount ? _writtenWords >= _lockAppModel->target
                                                                   : _writtenSeconds >= _lockAppModel->target * 60;
    if (met) {
        ErrorZone::spawn(finishLock(true));
    }
}

// The flag is set before the first suspension, so a second call during the exit returns at once.
// On success target and counters are cleared; on failure both are kept for the retry, which passes
// on the same playSound.
QCoro::Task<void> EditorTopBarLogic::finishLock(bool playSound) {
    if (_isFinishingLock) {
        co_return;
    }
    _isFinishingLock = true;
    _secondTicker.reset();
    _idleStopTimer.reset();
    LogUtil::i(QStringLiteral("小黑屋开始退出 words=") + QString::number(_writtenWords) + QStringLiteral(", seconds=") +
               QString::number(_writtenSeconds));
    std::shared_ptr<WritingLockSession> session = _lockSession;
    QPointer<EditorTopBarLogic> self(this);
    QCoro::Task<WritingLockOutcome> leaving = writingLockAttempt(session->leave());
    const WritingLockOutcome errorOutcome = co_await leaving;
    const std::exception_ptr error = errorOutcome.error;
    if (!self) {
        co_return;
    }
    if (!error) {
        _lockAppModel.reset();
        resetLockAppData();
        LogUtil::i(QStringLiteral("小黑屋退出成功"));
        if (playSound && !_isDisposed && !session->isClosed()) {
            AudioUtil::play();
        }
    } else {
        LogUtil::e(QStringLiteral("小黑屋退出失败，稍后重试: ") + ErrorZone::describe(error));
        if (!_isDisposed && !session->isClosed()) {
            _finishRetryTimer = Clock::instance().singleShot(finishRetryMs, [self, playSound] {
                if (self) {
                    ErrorZone::spawn(self->finishLock(playSound));
                }
            });
        }
    }
    // Lowered only once the retry timer is set, so that the timer takes over from the flag in
    // holding back further attempts.
    _isFinishingLock = false;
    updateLockState();
}

// The retry and counting timers go first, so none of them can start another exit while the session
// closes. The reason is taken by value because it is still needed after the suspension.
QCoro::Task<void> EditorTopBarLogic::releaseLock(QString reason) {
    _finishRetryTimer.reset();
    resetLockAppData();
    const bool wasLocked = isInKioskMode();
    if (wasLocked) {
        LogUtil::i(QStringLiteral("小黑屋清理开始 reason=") + reason);
    }
    // Created here when no lock ever ran, so that none can start afterwards.
    lockSession();
    std::shared_ptr<WritingLockSession> session = _lockSession;
    QPointer<EditorTopBarLogic> self(this);
    QCoro::Task<void> closing = session->close();
    co_await closing;
    if (self) {
        _lockAppModel.reset();
    }
    if (wasLocked) {
        LogUtil::i(QStringLiteral("小黑屋清理完成 reason=") + reason);
    }
    if (self) {
        updateLockState();
    }
}

// The flag goes up before the release starts: from here on startLock refuses, input is no longer
// counted and updateLockState emits nothing, although the release itself still runs to its end.
void EditorTopBarLogic::onClose() {
    if (_isDisposed) {
        return;
    }
    _isDisposed = true;
    ErrorZone::spawn(topBarReleaseOnClose(this));
}
