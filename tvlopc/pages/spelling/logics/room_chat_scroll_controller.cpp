/*
 * Turns the signals of a scroll area into start, update, end and user notifications, and from
 * these decides whether the list follows its end. A user's scroll stops the following at once;
 * when it ends, the distance from the end decides whether following resumes. Changes of range or
 * size, and ends of scrolls, ask for a correction, which is queued and then moves the bar to its
 * maximum if the state still allows it. The _jumping flag keeps the controller's own moves from
 * being read as the user's. After dispose, notifications and corrections do nothing.
 */
#include "pages/spelling/logics/room_chat_scroll_controller.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>

// ---- the rules ----

void RoomChatScrollState::followLatest() {
    userScrolling = false;
    following = true;
}

void RoomChatScrollState::beginUserScroll() {
    userScrolling = true;
    following = false;
}

// The limit itself counts as near: ending 80 from the end follows again, 81 does not.
void RoomChatScrollState::endUserScroll(double distanceFromEnd) {
    userScrolling = false;
    following = distanceFromEnd <= latestThreshold;
}

// While following, the button stays hidden even if the list is briefly far from its end, since a
// correction is due to close that gap. During a user's scroll only the distance counts.
bool RoomChatScrollState::showLatestButton(double extentAfterViewport) const {
    if (following && !userScrolling) {
        return false;
    }
    return extentAfterViewport > latestThreshold;
}

std::optional<double> RoomChatScrollState::correctionFor(double maxScrollExtent, double minScrollExtent,
                                                         double offset, double viewportHeight) const {
    // The conditions on height and distance are written negated so that NaN fails them too and
    // gives no correction. With a maximum of 900, an offset of 899.6 is left alone and one of 880
    // gives 900.
    if (!following || userScrolling || !(viewportHeight > 0) || !std::isfinite(maxScrollExtent) ||
        maxScrollExtent < minScrollExtent || !(std::abs(offset - maxScrollExtent) > correctionTolerance)) {
        return std::nullopt;
    }
    return maxScrollExtent;
}

// ---- the controller ----

RoomChatScrollController::RoomChatScrollController(QObject* parent) : QObject(parent) {}

RoomChatScrollController::~RoomChatScrollController() {
    dispose();
}

// Can be called again with another area, or with null just to let go. The follow state is kept,
// and attaching does not move the list; the first change of range or size does.
void RoomChatScrollController::attach(QAbstractScrollArea* area) {
    if (_area) {
        // Without this, signals and events of the former area would still arrive and be judged by
        // the new area's numbers.
        _area->viewport()->removeEventFilter(this);
        _area->verticalScrollBar()->disconnect(this);
    }
    _area = area;
    if (!area) {
        return;
    }
    QScrollBar* bar = area->verticalScrollBar();
    area->viewport()->installEventFilter(this);
    connect(bar, &QScrollBar::rangeChanged, this, [this] { onMetricsNotification(); });
    connect(bar, &QScrollBar::valueChanged, this,
            [this] { onScrollNotification({RoomChatScrollNotification::Kind::update}); });
    connect(bar, &QScrollBar::sliderPressed, this, [this] {
        _sliderDown = true;
        onScrollNotification({RoomChatScrollNotification::Kind::start});
    });
    connect(bar, &QScrollBar::sliderReleased, this, [this] {
        _sliderDown = false;
        onScrollNotification({RoomChatScrollNotification::Kind::end});
    });
    // Arrow, page and key steps: a scroll that starts and ends at once, after the bar moved.
    connect(bar, &QScrollBar::actionTriggered, this, [this](int action) {
        // Moves of the slider are left out because a drag is already framed by the pressed and
        // released signals.
        if (action == QAbstractSlider::SliderMove || _sliderDown || _jumping) {
            return;
        }
        // actionTriggered comes before the bar takes its new value, so the end is queued; measured
        // now, the distance would be that of the old position.
        onScrollNotification({RoomChatScrollNotification::Kind::start});
        QPointer<RoomChatScrollController> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self) {
                    self->onScrollNotification({RoomChatScrollNotification::Kind::end});
                }
            },
            Qt::QueuedConnection);
    });
}

bool RoomChatScrollController::eventFilter(QObject* watched, QEvent* event) {
    if (_area && watched == _area->viewport()) {
        if (event->type() == QEvent::Resize) {
            onMetricsNotification();
        } else if (event->type() == QEvent::Wheel && !_jumping) {
            const auto* wheel = static_cast<QWheelEvent*>(event);
            const bool ended = wheel->phase() == Qt::ScrollEnd || wheel->phase() == Qt::ScrollMomentum;
            if (!ended) {
                // A wheel step counts as a user's scroll even if the bar does not move, so
                // following stops before any queued correction runs.
                onScrollNotification({RoomChatScrollNotification::Kind::user, false});
            }
            // The wheel tells no end of its own: the scroll ends when the steps stop.
            QPointer<RoomChatScrollController> self(this);
            // Storing a new timer replaces the one from the step before, so with steps 50 ms apart
            // the end comes 200 ms after the last. A phase that already marks the end gets a delay
            // of 0.
            _wheelIdle = Clock::instance().singleShot(ended ? 0 : wheelIdleMs, [self] {
                if (self) {
                    self->_wheelIdle.reset();
                    self->onScrollNotification({RoomChatScrollNotification::Kind::user, true});
                }
            });
        }
    }
    // The event is passed on, so the area still scrolls and lays itself out as usual.
    return QObject::eventFilter(watched, event);
}

std::optional<RoomChatScrollMetrics> RoomChatScrollController::metrics() const {
    if (!_area) {
        return std::nullopt;
    }
    const QScrollBar* bar = _area->verticalScrollBar();
    return RoomChatScrollMetrics{double(bar->minimum()), double(bar->maximum()), double(bar->value()),
                                 double(_area->viewport()->height())};
}

void RoomChatScrollController::_setLatestButton(bool shown) {
    // The signal is sent only when the value really changes, though this is called for each scroll
    // step.
    if (_disposed || shown == _latestButton) {
        return;
    }
    _latestButton = shown;
    Q_EMIT latestButtonChanged(shown);
}

// Clears a user's scroll that may still be open, as _scheduleCorrection refuses while one is.
void RoomChatScrollController::scrollToLatest() {
    _state.followLatest();
    _setLatestButton(false);
    _scheduleCorrection();
}

void RoomChatScrollController::_scheduleCorrection() {
    // Several changes before the queued call runs share one correction, which reads the measures
    // as they are by then.
    if (_disposed || _correctionScheduled) {
        return;
    }
    if (!_state.following || _state.userScrolling) {
        return;
    }
    _correctionScheduled = true;
    // After the layout of this frame, when the list knows its new length.
    QPointer<RoomChatScrollController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) {
                self->_runCorrection();
            }
        },
        Qt::QueuedConnection);
}

void RoomChatScrollController::_runCorrection() {
    // Cleared before the early returns, or one run without a target would block all later
    // corrections.
    _correctionScheduled = false;
    if (_disposed) {
        return;
    }
    const std::optional<RoomChatScrollMetrics> m = metrics();
    if (!m) {
        return;
    }
    // The state is asked again here, because the user may have begun to scroll since the call was
    // queued.
    const std::optional<double> target =
        _state.correctionFor(m->maxScrollExtent, m->minScrollExtent, m->offset, m->viewportHeight);
    if (!target) {
        return;
    }
    _jumping = true;
    // Clears the flag on leaving the scope, so it is still set while setValue sends valueChanged
    // and while receivers of jumped run.
    struct JumpEnd {
        bool& flag;
        ~JumpEnd() { flag = false; }
    } end{_jumping};
    _area->verticalScrollBar()->setValue(int(std::lround(*target)));
    Q_EMIT jumped(*target);
}

bool RoomChatScrollController::onMetricsNotification(int depth, Qt::Orientation axis) {
    if (_disposed || depth != 0 || axis != Qt::Vertical) {
        return false;
    }
    if (const std::optional<RoomChatScrollMetrics> m = metrics()) {
        _updateLatestButton(*m);
    }
    _scheduleCorrection();
    return false;
}

bool RoomChatScrollController::onScrollNotification(const RoomChatScrollNotification& n) {
    if (_disposed || n.depth != 0 || n.axis != Qt::Vertical || _jumping) {
        return false;
    }
    using Kind = RoomChatScrollNotification::Kind;
    const std::optional<RoomChatScrollMetrics> m = metrics();
    if (n.kind == Kind::start || (n.kind == Kind::user && !n.idle)) {
        _state.beginUserScroll();
    } else if (n.kind == Kind::end || (n.kind == Kind::user && n.idle)) {
        // An end without a start is ignored. This matters for the wheel timer, which can fire
        // after scrollToLatest has already closed the scroll.
        if (_state.userScrolling) {
            // Without an area the distance counts as 0, which means following.
            const double distance = m ? std::max(0.0, m->maxScrollExtent - m->offset) : 0;
            _state.endUserScroll(distance);
            _scheduleCorrection();
        }
    }
    if (m) {
        _updateLatestButton(*m);
    }
    return false;
}

void RoomChatScrollController::_updateLatestButton(const RoomChatScrollMetrics& m) {
    _setLatestButton(_state.showLatestButton(m.extentAfter()));
}

void RoomChatScrollController::dispose() {
    if (_disposed) {
        return;
    }
    // Set first, so that queued calls and timers still to come return early.
    _disposed = true;
    _wheelIdle.reset();
    if (_area) {
        _area->viewport()->removeEventFilter(this);
        _area->verticalScrollBar()->disconnect(this);
    }
    _area = nullptr;
}
