#pragma once
// Keeps the room chat on its newest message while the writer has not scrolled away, and tells
// when the "回到最新消息" bar should show. RoomChatScrollState holds the two rules' flags
// without any view; the controller follows the list's scroll bar and its viewport.
#include "platform/clock/clock.h"

#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

#include <QAbstractScrollArea>

class RoomChatScrollState {
public:
    // Within this distance of the end the list counts as at the latest message.
    static constexpr double latestThreshold = 80;
    // Closer than this to the end, no correction is made.
    static constexpr double correctionTolerance = 0.5;

    bool following = true;
    bool userScrolling = false;

    void followLatest();
    void beginUserScroll();
    void endUserScroll(double distanceFromEnd);
    bool showLatestButton(double extentAfterViewport) const;
    // The offset to jump to, or none.
    std::optional<double> correctionFor(double maxScrollExtent, double minScrollExtent, double offset,
                                        double viewportHeight) const;
};

struct RoomChatScrollMetrics {
    double minScrollExtent = 0;
    double maxScrollExtent = 0;
    double offset = 0;
    double viewportHeight = 0;
    double extentAfter() const { return maxScrollExtent > offset ? maxScrollExtent - offset : 0; }
};

struct RoomChatScrollNotification {
    enum class Kind { start, update, end, user };
    Kind kind = Kind::update;
    // For Kind::user: the user's scroll has come to rest.
    bool idle = true;
    int depth = 0;
    Qt::Orientation axis = Qt::Vertical;
};

class RoomChatScrollController : public QObject {
    Q_OBJECT
public:
    // A wheel scroll counts as ended once no wheel step came for this long.
    static constexpr qint64 wheelIdleMs = 200;

    explicit RoomChatScrollController(QObject* parent = nullptr);
    ~RoomChatScrollController() override;

    // The list's scroll area; the controller follows its vertical bar and viewport.
    void attach(QAbstractScrollArea* area);
    bool hasClients() const { return _area != nullptr; }
    std::optional<RoomChatScrollMetrics> metrics() const;

    const RoomChatScrollState& state() const { return _state; }
    bool showsLatestButton() const { return _latestButton; }
    bool isCorrectionScheduled() const { return _correctionScheduled; }
    bool isJumping() const { return _jumping; }
    bool isDisposed() const { return _disposed; }

    // Follow again and jump to the newest message after the next frame.
    void scrollToLatest();
    void _scheduleCorrection();
    // Handlers of the list's size and scroll changes; both let the notification go on (false).
    bool onMetricsNotification(int depth = 0, Qt::Orientation axis = Qt::Vertical);
    bool onScrollNotification(const RoomChatScrollNotification& notification);
    void _updateLatestButton(const RoomChatScrollMetrics& metrics);
    void dispose();

Q_SIGNALS:
    void latestButtonChanged(bool shown);
    // The controller moved the list itself.
    void jumped(double offset);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _runCorrection();
    void _setLatestButton(bool shown);

    bool _latestButton = false;
    RoomChatScrollState _state;
    bool _correctionScheduled = false;
    bool _jumping = false;
    bool _disposed = false;
    QPointer<QAbstractScrollArea> _area;
    std::unique_ptr<ClockTimer> _wheelIdle;
    bool _sliderDown = false;
};
