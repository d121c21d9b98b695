#pragma once
// The pill over every tab that follows a sync while it moves data: what it does ("加载云端数据",
// "上传本地数据"), how far it is, a failure with a retry for the kinds worth retrying, and its
// own disappearance 1 s after a finished and 5 s after a failed run. It follows the engine's
// SyncStateUpdateEvent only. The parent places it: 220 wide, centred, 44 below its top edge.
#include "event/event_bus.h"
#include "pages/bookshelf/widgets/sync_progress_tally.h"

#include <QWidget>
#include <memory>
#include <optional>

class ClockTimer;
class QAbstractButton;
class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QVariantAnimation;
struct SyncStateUpdateEvent;

class SyncProgressFloatingWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal slideShift READ slideShift WRITE setSlideShift)
public:
    static constexpr int pillWidth = 220;
    static constexpr int pillHeight = 64;
    static constexpr int topOffset = 44;
    static constexpr qint64 finishedHideMs = 1000;
    static constexpr qint64 errorHideMs = 5000;
    static constexpr int fadeMs = 180;
    static constexpr int slideMs = 220;
    // The share of its height the pill starts above its place when it slides in.
    static constexpr double slideFrom = 0.16;

    explicit SyncProgressFloatingWidget(QWidget* parent);
    ~SyncProgressFloatingWidget() override;

    bool isPillVisible() const { return _visible; }
    bool isError() const { return _isError; }
    bool canRetry() const { return _canRetry; }
    int current() const { return _current; }
    int total() const { return _total; }
    QString title() const { return _title; }
    QString detail() const { return _detail; }
    // None while the ring spins without a value.
    std::optional<double> progressValue() const;
    bool isHideScheduled() const;
    // The failure's "重试": only when the failure allows it and no sync runs.
    void retry();
    // The retry button or the "!" mark of a failure; null while none is shown.
    QAbstractButton* retryButton() const;
    QWidget* errorMark() const;

    qreal slideShift() const { return _slideShift; }
    void setSlideShift(qreal shift);

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handleSyncStateUpdate(const SyncStateUpdateEvent& event);
    void scheduleHide(qint64 ms);
    void cancelHide();
    double textWidth() const;
    // The detail as drawn: one line, cut with "…" when it does not fit.
    QString shownDetail() const;
    void rebuild();
    void animateTo(bool shown);
    void place();

    bool _visible = false;
    bool _isError = false;
    bool _canRetry = false;
    SyncProgressTally _tally;
    int _current = 0;
    int _total = 0;
    QString _title = QStringLiteral("云同步中");
    QString _detail = QStringLiteral("正在准备数据");
    std::unique_ptr<ClockTimer> _hideTimer;
    EventSubscription _subscription;

    bool _shownOnScreen = false;
    qreal _slideShift = slideFrom;
    double _spin = 0;
    QGraphicsOpacityEffect* _opacity;
    QPropertyAnimation* _fade;
    QPropertyAnimation* _slide;
    QVariantAnimation* _spinner;
    QAbstractButton* _retryButton;
    QWidget* _errorMark;
};
