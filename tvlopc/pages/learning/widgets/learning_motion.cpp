/*
 * Steps a number along an easing curve with one-shot clock timers, and implements a small chevron
 * button that paints itself. Each animation frame schedules the next one and passes the eased
 * value to a callback until the time is up. The pending timer doubles as the running flag, so
 * dropping it both ends the animation and clears the flag.
 */
#include "pages/learning/widgets/learning_motion.h"

#include "pages/learning/widgets/learning_style.h"
#include "utils/theme_util.h"
#include "widget/svg_asset_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {
constexpr qint64 lmFrameMs = 16;
}

LearningEasedValue::LearningEasedValue(Apply apply, std::function<void()> finished)
    : _apply(std::move(apply)), _finished(std::move(finished)) {}

// Fast at first, slow at the end: t = 0.5 gives 1 − 0.125 = 0.875, so a move from 0 to 200 is
// already at 175 halfway through.
double LearningEasedValue::easeOutCubic(double t) {
    const double u = 1 - std::clamp(t, 0.0, 1.0);
    return 1 - u * u * u;
}

void LearningEasedValue::animate(double from, double to, qint64 ms) {
    _frame.reset();
    _from = from;
    _to = to;
    // Returning here also keeps _ms above zero, which step() divides by.
    if (ms <= 0) {
        _apply(to);
        if (_finished) _finished();
        return;
    }
    _ms = ms;
    _startMs = Clock::instance().monotonicMs();
    _frame = Clock::instance().singleShot(lmFrameMs, [this] { step(); });
}

void LearningEasedValue::stop() { _frame.reset(); }

void LearningEasedValue::step() {
    // Progress follows elapsed time, not a frame count, so late frames skip ahead without
    // lengthening the animation.
    const double t = double(Clock::instance().monotonicMs() - _startMs) / double(_ms);
    if (t >= 1) {
        // Cleared before the callbacks, so they see isRunning() as false and may start a new
        // animation.
        _frame.reset();
        _apply(_to);
        if (_finished) _finished();
        return;
    }
    // Scheduled before _apply, so a stop() or animate() made inside the callback is not
    // overwritten.
    _frame = Clock::instance().singleShot(lmFrameMs, [this] { step(); });
    _apply(_from + (_to - _from) * easeOutCubic(t));
}

LearningArrowButton::LearningArrowButton(bool forward, const QString& accessibleName,
                                         std::function<QColor()> disabledColor, std::function<void()> onTap,
                                         QWidget* parent)
    : PressableWidget(parent), _forward(forward), _disabledColor(std::move(disabledColor)),
      _onTap(std::move(onTap)) {
    setFixedSize(30, 30);
    PressControl::updateFocusPolicy(this, true);
    setAccessibleName(accessibleName);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

void LearningArrowButton::setUsable(bool usable) {
    // _usable starts true, and the constructor has already set the matching cursor and focus
    // policy.
    if (_usable == usable) return;
    _usable = usable;
    setCursor(usable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setActionDisabled(!usable);
    PressControl::updateFocusPolicy(this, usable);
    update();
}

QColor LearningArrowButton::currentBackground() const {
    return _usable && _hovering ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor();
}

QColor LearningArrowButton::currentChevronColor() const {
    return _usable ? ThemeUtil::titleColor() : _disabledColor();
}

void LearningArrowButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(LearningStyle::borderColor(), 1));
    p.setBrush(currentBackground());
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    const QString icon = _forward ? QStringLiteral("assets/svgs/chevron_right.svg") : QStringLiteral("assets/svgs/chevron_left.svg");
    const double dpr = devicePixelRatioF();
    const QImage picture = SvgAssetWidget::render(icon, QSizeF(20, 20), currentChevronColor(), dpr);
    p.drawImage(QPointF(5, 5), picture);
}

void LearningArrowButton::enterEvent(QEnterEvent*) {
    _hovering = true;
    update();
}

void LearningArrowButton::leaveEvent(QEvent*) {
    _hovering = false;
    update();
}

void LearningArrowButton::mousePressEvent(QMouseEvent* e) { e->accept(); }

void LearningArrowButton::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    // Dragging off the button before letting go cancels the tap.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) press();
}

void LearningArrowButton::press() {
    if (_usable && _onTap) {
        // Runs a copy, so the callable outlives this button if the tap deletes it.
        std::function<void()> run = _onTap;
        run();
    }
}
