/*
 * Ticks once a second, announcing changed so that a view can redraw its clocks, and reloads the
 * preview on every tenth tick. Times are computed on demand from the server time in the preview
 * plus the local time passed since it was taken, so late ticks do not add up to an error. A failed
 * reload keeps the old preview and clocks but blocks confirming until one succeeds. Once the join
 * is no longer wanted, ticking stops for good and the owner's action runs once.
 */
#include "pages/spelling/logics/room_join_preview_controller.h"

#include "platform/clock/clock.h"
#include "utils/error_zone.h"

#include <algorithm>

RoomJoinPreviewController::RoomJoinPreviewController(RoomJoinPreviewEntity preview, RoomJoinReload reload,
                                                     std::function<bool()> relevant,
                                                     std::function<void()> onInvalidated, QObject* parent)
    : QObject(parent), _preview(std::move(preview)), _reload(std::move(reload)), _relevant(std::move(relevant)),
      _onInvalidated(std::move(onInvalidated)), _stopwatchStart(Clock::instance().monotonicMs()) {
    _schedule();
}

RoomJoinPreviewController::~RoomJoinPreviewController() {
    *_alive = false;
}

QString RoomJoinPreviewController::formatDuration(qint64 milliseconds, bool roundUp) {
    qint64 seconds = milliseconds / 1000;
    // Used for the time left: 61500 ms shows as 62 seconds, "1 分 2 秒", and 1 ms still as "1 秒", so
    // 0 appears only when nothing is left. Rounded down, 61500 ms shows 61.
    if (roundUp && milliseconds > 0 && milliseconds % 1000 != 0) {
        ++seconds;
    }
    seconds = std::max<qint64>(0, seconds);
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds % 3600) / 60;
    const qint64 s = seconds % 60;
    if (h > 0) {
        return QStringLiteral("%1 小时 %2 分 %3 秒").arg(h).arg(m).arg(s);
    }
    if (m == 0) {
        return QStringLiteral("%1 秒").arg(s);
    }
    return QStringLiteral("%1 分 %2 秒").arg(m).arg(s);
}

// With a server time of 1000000, a stopwatch started at 5000 and a reading of 8000, now is
// 1003000. After dispose the reading is fixed and the clock stands still.
qint64 RoomJoinPreviewController::nowMillis() const {
    const qint64 reading = _stoppedAt >= 0 ? _stoppedAt : Clock::instance().monotonicMs();
    return _preview.serverTimeEpochMillis.value_or(0) + (reading - _stopwatchStart);
}

qint64 RoomJoinPreviewController::remainingMillis() const {
    const qint64 now = nowMillis();
    // A missing end falls back to now and leaves 0, so unavailableReason treats the race as over.
    return std::max<qint64>(0, _preview.endsAtEpochMillis.value_or(now) - now);
}

qint64 RoomJoinPreviewController::elapsedMillis() const {
    const qint64 now = nowMillis();
    return std::max<qint64>(0, now - _preview.startedAtEpochMillis.value_or(now));
}

std::optional<QString> RoomJoinPreviewController::unavailableReason() const {
    // The order matters: a failed reload outweighs a preview that says joining is possible, as
    // that preview may be out of date.
    if (_refreshError) {
        return _refreshError;
    }
    if (_preview.canJoin == true) {
        if (remainingMillis() > 0) {
            return std::nullopt;
        }
        return QStringLiteral("本场拼字已到结束时间，请选择其他房间");
    }
    const QString reason = _preview.unavailableReason.value_or(QString());
    return reason.isEmpty() ? QStringLiteral("当前无法加入该房间") : reason;
}

bool RoomJoinPreviewController::canConfirm() const {
    if (_invalidated || _refreshing) {
        return false;
    }
    // Without a relevant function the join counts as still wanted.
    return !unavailableReason() && !(_relevant && !_relevant());
}

void RoomJoinPreviewController::_schedule() {
    _timer = Clock::instance().singleShot(tickMs, [this] { _tick(); });
}

void RoomJoinPreviewController::_tick() {
    if (_disposed || _invalidated) {
        return;
    }
    ++_ticks;
    if (_relevant && !_relevant()) {
        _invalidate();
        return;
    }
    // Armed before changed is sent, so that a receiver calling dispose cancels the new timer too;
    // the refresh below then returns at once.
    _schedule();
    Q_EMIT changed();
    if (_ticks % reloadEveryTicks == 0) {
        ErrorZone::spawn(refresh());
    }
}

void RoomJoinPreviewController::_invalidate() {
    if (_invalidated) {
        return;
    }
    // Set before the action runs, so a call coming back in here cannot run it twice.
    _invalidated = true;
    if (_timer) {
        _timer->cancel();
    }
    if (_onInvalidated) {
        // The action may close the dialog that owns this controller.
        const std::function<void()> action = _onInvalidated;
        action();
    }
}

QCoro::Task<void> RoomJoinPreviewController::refresh() {
    if (_disposed || _refreshing || _invalidated || !_reload) {
        co_return;
    }
    // A copy held by the coroutine, readable even when the controller is gone.
    const std::shared_ptr<bool> alive = _alive;
    _refreshing = true;
    Q_EMIT changed();
    std::optional<RoomJoinPreviewEntity> fresh;
    std::optional<QString> error;
    try {
        QCoro::Task<RoomJoinPreviewEntity> loading = _reload();
        fresh = co_await loading;
    } catch (const RoomJoinPreviewException& e) {
        error = e.message();
    } catch (const std::exception&) {
        error = QStringLiteral("房间信息更新失败，请刷新后再加入");
    }
    // The shared flag is asked first, since _disposed belongs to an object that may no longer
    // exist.
    if (!*alive || _disposed) {
        co_return;
    }
    if (fresh) {
        _preview = std::move(*fresh);
        // Has to change together with the preview: the new server time with the old start would
        // count the passed time twice.
        _stopwatchStart = Clock::instance().monotonicMs();
        _refreshError.reset();
    } else {
        _refreshError = error;
    }
    _refreshing = false;
    Q_EMIT changed();
}

void RoomJoinPreviewController::dispose() {
    if (_disposed) {
        return;
    }
    _disposed = true;
    if (_timer) {
        _timer->cancel();
    }
    // From here on the times keep their last values, and the disconnect below cuts off all
    // receivers of changed.
    _stoppedAt = Clock::instance().monotonicMs();
    disconnect(this, &RoomJoinPreviewController::changed, nullptr, nullptr);
}
