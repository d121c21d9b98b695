/*
 * Turns raw input events into the sink's callbacks through one state machine that mouse, touch and
 * trackpad share. A press leads to a tap, a long press or a drag, and a drag is reported as a
 * scale gesture with one pointer and scale 1. Pinches and trackpad zooms enter the scaling phase
 * directly and work out their own factor. Phase, positions and pointer count live in the
 * recogniser, so one gesture runs at a time, and each ends by going back to idle.
 */
#include "mindmap_engine/src/widgets/mind_map_widget_gestures.h"

#include <QGuiApplication>
#include <QLineF>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QStyleHints>
#include <QTouchEvent>

namespace mindmap {

namespace {

double mmGestureDragDistance() {
    return QGuiApplication::styleHints()->startDragDistance();
}

QPointF mmTouchCentroid(const QList<QEventPoint>& points) {
    QPointF sum;
    for (const QEventPoint& point : points)
        sum += point.position();
    return points.isEmpty() ? sum : sum / static_cast<double>(points.size());
}

// Mean distance of the fingers from their centre: two fingers 100 apart give 50. Only the ratio of
// two spreads is used, so the unit drops out.
double mmTouchSpread(const QList<QEventPoint>& points, QPointF centre) {
    double sum = 0;
    for (const QEventPoint& point : points)
        sum += QLineF(point.position(), centre).length();
    return points.isEmpty() ? 0 : sum / static_cast<double>(points.size());
}

} // namespace

// Calls no sink callback. A caller that drops a running scale and wants the sink to know must send
// scaleEnd itself, as the cancel and native-end branches do.
void MindMapGestureRecognizer::reset() {
    _longPressTimer.reset();
    _phase = Phase::idle;
    _pointerCount = 0;
    _touchStartSpread.reset();
}

void MindMapGestureRecognizer::press(QPointF position, bool secondary) {
    reset();
    _phase = Phase::pressed;
    _secondary = secondary;
    _pressPosition = position;
    _lastPosition = position;
    _pointerCount = 1;
    if (_sink.tapDown)
        _sink.tapDown({position});
    // A secondary press gets no hold timer, so it can end only as a secondary tap or a drag.
    if (secondary)
        return;
    const int holdMs = QGuiApplication::styleHints()->mousePressAndHoldInterval();
    _longPressTimer = EngineClock::instance().singleShot(holdMs, [this] {
        _longPressTimer.reset();
        if (_phase != Phase::pressed)
            return;
        _phase = Phase::longPressed;
        // While pressed, small movements return before _lastPosition is updated, so this reports
        // the point where the press began.
        if (_sink.longPressStart)
            _sink.longPressStart({_lastPosition});
    });
}

void MindMapGestureRecognizer::startScale(QPointF focal, int pointerCount) {
    _longPressTimer.reset();
    _phase = Phase::scaling;
    _pointerCount = pointerCount;
    if (_sink.scaleStart)
        _sink.scaleStart({focal, pointerCount});
}

void MindMapGestureRecognizer::move(QPointF focal, int pointerCount, double scale) {
    switch (_phase) {
    case Phase::idle:
        return;
    case Phase::pressed:
        // With a drag distance of 10, a move of exactly 10 still counts as a tap and 11 starts a
        // drag. Starting it drops the hold timer, so a drag cannot turn into a long press.
        if (QLineF(_pressPosition, focal).length() <= mmGestureDragDistance())
            return;
        // The drag starts where the button went down, so its first step is not lost.
        startScale(_pressPosition, pointerCount);
        // Falls out of the switch to the update below: one event gives scaleStart at the press
        // point and then scaleUpdate at the current one.
        break;
    case Phase::longPressed:
        _lastPosition = focal;
        if (_sink.longPressMoveUpdate)
            _sink.longPressMoveUpdate({focal});
        return;
    case Phase::scaling:
        break;
    }
    _lastPosition = focal;
    if (_sink.scaleUpdate)
        _sink.scaleUpdate({focal, pointerCount, scale});
}

void MindMapGestureRecognizer::release(QPointF position) {
    // The state is copied and reset before any callback runs, so a callback finds the recogniser
    // idle and the next press starts from a clean state.
    const Phase phase = _phase;
    const bool secondary = _secondary;
    const int pointers = _pointerCount;
    reset();
    switch (phase) {
    case Phase::idle:
        return;
    case Phase::pressed:
        if (secondary) {
            if (_sink.secondaryTapUp)
                _sink.secondaryTapUp({position});
        } else if (_sink.tapUp) {
            _sink.tapUp({position});
        }
        return;
    case Phase::longPressed:
        if (_sink.longPressEnd)
            _sink.longPressEnd({position});
        return;
    case Phase::scaling:
        if (_sink.scaleEnd)
            _sink.scaleEnd({pointers - 1 > 0 ? pointers - 1 : 0});
        return;
    }
}

bool MindMapGestureRecognizer::mouseEvent(const QMouseEvent& event) {
    const QPointF position = event.position();
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    // Qt sends a double-click event in place of the second press, so without this case the second
    // tap would have no beginning.
    case QEvent::MouseButtonDblClick:
        if (event.button() != Qt::LeftButton && event.button() != Qt::RightButton)
            return false;
        // A second button during a gesture does not start another one.
        if (_phase != Phase::idle && event.buttons() != event.button())
            return true;
        press(position, event.button() == Qt::RightButton);
        return true;
    case QEvent::MouseMove:
        if (event.buttons() == Qt::NoButton)
            return false;
        move(position, 1, 1);
        return true;
    case QEvent::MouseButtonRelease:
        if ((event.button() == Qt::RightButton) != _secondary)
            return false;
        release(position);
        return true;
    default:
        return false;
    }
}

bool MindMapGestureRecognizer::touchEvent(const QTouchEvent& event) {
    QList<QEventPoint> active;
    for (const QEventPoint& point : event.points())
        if (point.state() != QEventPoint::Released)
            active.push_back(point);
    const int count = static_cast<int>(active.size());

    if (event.type() == QEvent::TouchCancel) {
        if (_phase == Phase::scaling && _sink.scaleEnd)
            _sink.scaleEnd({0});
        reset();
        return true;
    }
    // The last finger is up. The end position comes from the released point, and release() picks
    // the callback from the phase.
    if (count == 0) {
        const QPointF last = event.points().isEmpty() ? _lastPosition : event.points().first().position();
        release(last);
        return true;
    }
    const QPointF centre = mmTouchCentroid(active);
    if (count == 1 && _phase != Phase::scaling) {
        if (_phase == Phase::idle)
            press(centre, false);
        else
            move(centre, 1, 1);
        return true;
    }
    // Also reached when a second finger joins a one-finger drag: the count goes from 1 to 2, the
    // drag ends and a pinch begins.
    if (_phase != Phase::scaling || count != _pointerCount) {
        // A finger more or less starts the pinch afresh around the new centre.
        if (_phase == Phase::scaling && _sink.scaleEnd)
            _sink.scaleEnd({count});
        startScale(centre, count);
        _touchStartSpread = mmTouchSpread(active, centre);
        _lastPosition = centre;
        return true;
    }
    const double spread = mmTouchSpread(active, centre);
    // A start spread of 50 and a current one of 75 give 1.5. With one finger left the start spread
    // is 0, and after a drag begun in move() it is unset; both give 1, so the gesture only pans.
    const double scale = _touchStartSpread && *_touchStartSpread > 0 ? spread / *_touchStartSpread : 1;
    _lastPosition = centre;
    if (_sink.scaleUpdate)
        _sink.scaleUpdate({centre, count, scale});
    return true;
}

bool MindMapGestureRecognizer::nativeGestureEvent(const QNativeGestureEvent& event) {
    const QPointF position = event.position();
    switch (event.gestureType()) {
    case Qt::BeginNativeGesture:
        return true;
    case Qt::ZoomNativeGesture:
        // The scale starts with the first zoom step and not with the begin event, so a native
        // gesture without zoom sends nothing to the sink.
        if (_phase != Phase::scaling) {
            _nativeScale = 1;
            startScale(position, 2);
        }
        // Each event carries a change relative to the last, so the factors multiply: two steps of
        // 0.1 give 1.21 since the start.
        _nativeScale *= 1 + event.value();
        if (_sink.scaleUpdate)
            _sink.scaleUpdate({position, 2, _nativeScale});
        return true;
    case Qt::EndNativeGesture:
        if (_phase == Phase::scaling) {
            reset();
            if (_sink.scaleEnd)
                _sink.scaleEnd({0});
        }
        return true;
    default:
        return false;
    }
}

} // namespace mindmap
