#pragma once
// The top bar's controller: the writing lock (what it counts, when its target is met, the lock
// button's title) and the repaint signal the chapter panes raise after every change of text,
// undo history or shown chapter so the bar's enabled looks stay current. Registered in the
// service locator while the editor is open.
#include "pages/book/logics/writing_lock_session.h"
#include "pages/book/models/lock_app_model.h"
#include "platform/clock/clock.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class EditorTopBarLogic : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 idleStopMs = 60'000;
    static constexpr qint64 secondMs = 1000;
    static constexpr qint64 finishRetryMs = 3000;

    EditorTopBarLogic() = default;
    ~EditorTopBarLogic() override;

    void onClose();
    bool isClosed() const { return _isDisposed; }

    WritingLockState lockState() const;
    bool isLockInactive() const { return lockState() == WritingLockState::inactive; }
    // Anything but inactive: the window is (being) held in the locked full screen.
    bool isInKioskMode() const { return !isLockInactive(); }
    // The lock button's label: the name, "开启中"/"解锁中", or what is left of the target.
    QString lockAppTitle() const;

    // The lock dialog's confirmation; nothing while a lock runs or after the release.
    void startLock(LockAppModel model);
    // One recorded input of at most 40 units with its counted characters (0 for a deletion).
    void handleStatisticChange(int count);
    // Ends the lock for good (page close, application exit); a failed leave reaches the caller.
    virtual QCoro::Task<void> releaseLock(QString reason);

    const std::optional<LockAppModel>& lockAppModel() const { return _lockAppModel; }
    qint64 writtenWords() const { return _writtenWords; }
    qint64 writtenSeconds() const { return _writtenSeconds; }

    // The panes' text, undo history or shown chapter changed.
    void notifyChanged() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    WritingLockSession& lockSession();
    QCoro::Task<void> lockApp();
    QCoro::Task<void> finishLock(bool playSound);
    void updateLockState();
    void resetLockAppData();
    void startWritingStatistic();
    void armSecondTicker();
    void handleStopLockApp();

    std::shared_ptr<WritingLockSession> _lockSession;
    std::optional<LockAppModel> _lockAppModel;
    qint64 _writtenWords = 0;
    qint64 _writtenSeconds = 0;
    std::unique_ptr<ClockTimer> _idleStopTimer;
    std::unique_ptr<ClockTimer> _secondTicker;
    std::unique_ptr<ClockTimer> _finishRetryTimer;
    bool _isFinishingLock = false;
    bool _isDisposed = false;
};
