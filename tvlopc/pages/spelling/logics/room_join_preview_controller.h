#pragma once
// Keeps a running race's join preview current while the user decides: the clocks run on the
// server's time (the preview's server time plus a stopwatch restarted at every reload), the
// preview is read again every ten seconds, and confirming is allowed only while the race can
// still be joined and the join is still wanted.
#include "services/rooms/room_join_confirmation.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class ClockTimer;

class RoomJoinPreviewController : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 tickMs = 1000;
    static constexpr int reloadEveryTicks = 10;

    RoomJoinPreviewController(RoomJoinPreviewEntity preview, RoomJoinReload reload, std::function<bool()> relevant,
                              std::function<void()> onInvalidated, QObject* parent = nullptr);
    ~RoomJoinPreviewController() override;

    const RoomJoinPreviewEntity& preview() const { return _preview; }
    bool isRefreshing() const { return _refreshing; }
    bool isInvalidated() const { return _invalidated; }
    bool isDisposed() const { return _disposed; }

    bool canConfirm() const;
    std::optional<QString> unavailableReason() const;
    qint64 nowMillis() const;
    qint64 remainingMillis() const;
    qint64 elapsedMillis() const;
    QString remainingText() const { return formatDuration(remainingMillis(), true); }
    QString elapsedText() const { return formatDuration(elapsedMillis(), false); }

    // "h 小时 m 分 s 秒", "m 分 s 秒" or "s 秒"; negative counts as 0.
    static QString formatDuration(qint64 milliseconds, bool roundUp = false);

    QCoro::Task<void> refresh();
    void dispose();

Q_SIGNALS:
    void changed();

private:
    void _schedule();
    void _tick();
    void _invalidate();

    RoomJoinPreviewEntity _preview;
    RoomJoinReload _reload;
    std::function<bool()> _relevant;
    std::function<void()> _onInvalidated;
    qint64 _stopwatchStart = 0;
    qint64 _stoppedAt = -1; // the stopwatch's reading once stopped
    int _ticks = 0;
    bool _refreshing = false;
    std::optional<QString> _refreshError;
    bool _disposed = false;
    bool _invalidated = false;
    std::unique_ptr<ClockTimer> _timer;
    // Outlives the controller, so a reload coming back after dispose sees it is gone.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
