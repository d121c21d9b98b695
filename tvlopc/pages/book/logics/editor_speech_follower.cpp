/*
 * Follows the spoken range in two stages. A change of the controller's range, or a request from
 * outside, schedules a step; the step then reads range, geometry and scroll position afresh, asks
 * SpeechScrollPolicy for an offset and moves the bar, animated or at once. The writer's own scroll
 * actions stop a running animation and set a time stamp that suppresses steps for a while. Signals
 * are connected between attach and dispose, and a disposed follower cannot be attached again.
 */
#include "pages/book/logics/editor_speech_follower.h"

#include "platform/clock/clock.h"
#include "utils/motion_preferences.h"
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <QScrollBar>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

// Example: height 600 gives a margin of 40, an anchor of 210 and a lower limit of 560. A sentence
// from 580 to 620 at offset 1000 ends below the limit, so its top is moved to 210 and the result
// is 1000 + 580 - 210 = 1370, if the bar's range allows it.
std::optional<double> SpeechScrollPolicy::target(double top, double bottom, double lineHeight,
                                                 double viewportHeight, double offset, double minOffset,
                                                 double maxOffset) {
    // A NaN would slip through the range checks below, because every comparison with it is false.
    for (double v : {top, bottom, lineHeight, viewportHeight, offset, minOffset, maxOffset}) {
        if (!std::isfinite(v)) {
            return std::nullopt;
        }
    }
    // maxOffset below minOffset has to be refused here, as std::clamp is undefined for reversed
    // bounds.
    if (viewportHeight < 1 || lineHeight <= 0 || bottom <= top || maxOffset < minOffset) {
        return std::nullopt;
    }
    const double margin = std::min(0.12 * viewportHeight, 40.0);
    double span = bottom - top;
    const double usable = viewportHeight - 2 * margin;
    const bool tall = span > usable;
    if (tall) {
        // Only the first line of a long sentence is brought into place.
        span = std::min(lineHeight, usable);
    }
    const double anchor = 0.35 * viewportHeight;
    const double lowerLimit = viewportHeight - margin;
    // A tall sentence must also start at or above the anchor. With height 600, one of 700 px
    // starting at 300 has its first line in view but is still pulled up to 210, so that more of it
    // can be seen.
    if (top >= margin && top + span <= lowerLimit && (!tall || top <= anchor)) {
        return std::nullopt;
    }
    const double desired = std::clamp(std::min(anchor, lowerLimit - span), margin, lowerLimit);
    const double next = std::clamp(offset + top - desired, minOffset, maxOffset);
    // Covers a bar already at its end: the clamped offset equals the present one, and no scroll is
    // started.
    if (std::abs(next - offset) < 1) {
        return std::nullopt;
    }
    return next;
}

EditorSpeechFollower::EditorSpeechFollower(RichTextEditingController* controller, QObject* parent)
    : QObject(parent), _controller(controller) {}

EditorSpeechFollower::~EditorSpeechFollower() {
    dispose();
}

// The old bar is let go first. Before attach the view is merely stored, and attach calls this
// again with the stored view to make the connection.
void EditorSpeechFollower::setView(View view) {
    disconnect(_scrollConnection);
    _view = std::move(view);
    if (_isAttached && !_isDisposed && _view.scrollBar) {
        _scrollConnection = connect(_view.scrollBar, &QAbstractSlider::actionTriggered, this,
                                    [this](int) { _userScrolled(); });
    }
}

void EditorSpeechFollower::attach() {
    if (_isAttached || _isDisposed) {
        return;
    }
    _isAttached = true;
    if (_controller) {
        _controllerConnection = connect(_controller, &RichTextEditingController::changed, this,
                                        &EditorSpeechFollower::_rangeChanged);
    }
    setView(_view);
    _rangeChanged();
}

void EditorSpeechFollower::dispose() {
    if (_isDisposed) {
        return;
    }
    _isDisposed = true;
    disconnect(_controllerConnection);
    disconnect(_scrollConnection);
    if (_animation) {
        _animation->stop();
    }
}

void EditorSpeechFollower::_userScrolled() {
    // Wheel, drag and arrow clicks come through the bar's actions; the follower's own scrolls
    // set the value directly and never count.
    _userScrollAt = Clock::instance().monotonicMs();
    // A running animation would keep pulling the bar away from where the writer moves it.
    if (_animation) {
        _animation->stop();
    }
}

void EditorSpeechFollower::_rangeChanged() {
    if (!_controller) {
        return;
    }
    // Typing notifies the same controller: one comparison when the range stayed.
    const TextRange range = _controller->speechRange();
    if (range.start == _lastStart && range.end == _lastEnd) {
        return;
    }
    if (_lastStart < 0 || _lastEnd < 0) {
        // A reading that starts afresh is followed at once.
        _userScrollAt.reset();
    }
    // Stored even when the range turns negative at the end of a reading; that is how the next
    // start is recognised as a fresh one.
    _lastStart = range.start;
    _lastEnd = range.end;
    schedule();
}

void EditorSpeechFollower::schedule() {
    if (_isDisposed || !_isAttached) {
        return;
    }
    // Nothing is read: the step would stop at once (every layout of the pane asks).
    if (!_controller || _controller->speechRange().start < 0 || _controller->speechRange().end < 0) {
        return;
    }
    _step.request(this, [this] {
        if (!_isDisposed) {
            _follow();
        }
    });
}

// A held slider pauses without a time limit. Otherwise a scroll at 10,000 ms blocks a step at
// 11,500 and no longer one at 12,000. A blocked step is not queued again; the next range change or
// schedule call brings a new one.
bool EditorSpeechFollower::_pausedByUser() const {
    if (_view.scrollBar && _view.scrollBar->isSliderDown()) {
        return true;
    }
    return _userScrollAt && Clock::instance().monotonicMs() - *_userScrollAt < userScrollPauseMs;
}

void EditorSpeechFollower::_follow() {
    if (!_controller) {
        return;
    }
    // Read again because text and range may have changed since the step was requested; a range
    // beyond the text is skipped.
    const TextRange range = _controller->speechRange();
    const int length = int(_controller->text().size());
    if (range.start < 0 || range.end < 0 || range.end <= range.start || range.end > length) {
        return;
    }
    QScrollBar* bar = _view.scrollBar;
    if (!bar || !_view.viewportHeight || !_view.selectionBoxes) {
        return;
    }
    const double h = _view.viewportHeight();
    // Written as a negation so that NaN is turned away too.
    if (!(h >= 1)) {
        return;
    }
    if (_pausedByUser()) {
        return;
    }
    const std::optional<QList<QRectF>> boxes = _view.selectionBoxes(range.start, range.end);
    if (!boxes || boxes->isEmpty()) {
        return;
    }
    // The boxes are merged into one vertical span, while the line height comes from the first box
    // alone, the line a tall sentence is placed by.
    double top = boxes->front().top();
    double bottom = boxes->front().bottom();
    for (const QRectF& b : *boxes) {
        top = std::min(top, b.top());
        bottom = std::max(bottom, b.bottom());
    }
    const double lineHeight = boxes->front().height();
    const std::optional<double> target =
        SpeechScrollPolicy::target(top, bottom, lineHeight, h, bar->value(), bar->minimum(), bar->maximum());
    if (target) {
        _scrollTo(bar, *target);
    }
}

void EditorSpeechFollower::_scrollTo(QScrollBar* bar, double target) {
    ++_scrollCount;
    const int to = int(std::lround(target));
    // Two animations must not write to the same bar. The new one starts from the bar's present
    // value, so an interrupted scroll carries on without a jump.
    if (_animation) {
        _animation->stop();
    }
    if (MotionPreferences::animationsDisabled()) {
        bar->setValue(to);
        return;
    }
    auto* animation = new QVariantAnimation(this);
    _animation = animation;
    animation->setDuration(animationMs);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    animation->setStartValue(bar->value());
    animation->setEndValue(to);
    QPointer<QScrollBar> guard(bar);
    connect(animation, &QVariantAnimation::valueChanged, this, [guard](const QVariant& v) {
        if (guard) {
            guard->setValue(v.toInt());
        }
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
