#pragma once
// The canvas's own gesture recogniser: mouse, touch and trackpad events become the tap,
// secondary tap, long press and scale details the gesture handler reads. A release without
// movement past the platform's drag distance is a tap at once (the handler applies its own
// double-tap rule); a double-click event counts as a plain press.
#include "mindmap_engine/src/interaction/gesture_handler.h"
#include "mindmap_engine/src/utils/engine_clock.h"

#include <QPointF>
#include <functional>
#include <memory>
#include <optional>

class QMouseEvent;
class QTouchEvent;
class QNativeGestureEvent;

namespace mindmap {

class MindMapGestureRecognizer {
public:
    struct Sink {
        std::function<void(const TapDetails&)> tapDown;
        std::function<void(const TapDetails&)> tapUp;
        std::function<void(const TapDetails&)> secondaryTapUp;
        std::function<void(const LongPressDetails&)> longPressStart;
        std::function<void(const LongPressDetails&)> longPressMoveUpdate;
        std::function<void(const LongPressDetails&)> longPressEnd;
        std::function<void(const ScaleStartDetails&)> scaleStart;
        std::function<void(const ScaleUpdateDetails&)> scaleUpdate;
        std::function<void(const ScaleEndDetails&)> scaleEnd;
    };

    explicit MindMapGestureRecognizer(Sink sink) : _sink(std::move(sink)) {}

    // Each answers whether the event was used.
    bool mouseEvent(const QMouseEvent& event);
    bool touchEvent(const QTouchEvent& event);
    bool nativeGestureEvent(const QNativeGestureEvent& event);
    // Drops a gesture in progress (focus loss, a new layout of the view).
    void reset();

private:
    enum class Phase { idle, pressed, longPressed, scaling };

    void press(QPointF position, bool secondary);
    void move(QPointF focal, int pointerCount, double scale);
    void release(QPointF position);
    void startScale(QPointF focal, int pointerCount);

    Sink _sink;
    Phase _phase = Phase::idle;
    bool _secondary = false;
    QPointF _pressPosition;
    QPointF _lastPosition;
    int _pointerCount = 0;
    std::optional<double> _touchStartSpread;
    double _nativeScale = 1;
    std::unique_ptr<EngineTimer> _longPressTimer;
};

} // namespace mindmap
