/*
 * Draws a slider and turns pointer and keyboard input into values within its range. Pointer events
 * go through slideTo(), which maps an x position to a value, while keys go through stepTo(), which
 * clamps and reports a change together with its end. setValue() changes the thumb without calling
 * either callback. xFor() is the reverse mapping used for painting, so it and slideTo() must agree
 * on the thumb margin.
 */
#include "widget/thin_slider.h"

#include "platform/accessibility/slider_accessible.h"
#include "utils/theme_util.h"

#include <QKeyEvent>

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {
QAccessibleInterface* thinSliderFactory(const QString&, QObject* object) {
    // Other objects get null, which lets Qt look for another factory.
    if (auto* slider = dynamic_cast<ThinSlider*>(object)) return new SliderAccessible<ThinSlider>(slider);
    return nullptr;
}
} // namespace

ThinSlider::ThinSlider(double min, double max, double value, QWidget* parent)
    : QWidget(parent), _min(min), _max(max > min ? max : min + 1), _value(std::clamp(value, _min, _max)) {
    setFixedHeight(18);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // The static initialiser runs once, so further sliders do not install the factory again.
    static const bool accessible = [] {
        QAccessible::installFactory(thinSliderFactory);
        return true;
    }();
    (void)accessible;
}

void ThinSlider::stepTo(double v) {
    const double before = _value;
    _value = std::clamp(v, _min, _max);
    // A key pressed at the end of the range reports nothing.
    if (_value == before) return;
    update();
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent ev(this, _value);
        QAccessible::updateAccessibility(&ev);
    }
    if (onChanged) onChanged(_value);
    if (onChangeEnd) onChangeEnd(_value);
}

void ThinSlider::keyPressEvent(QKeyEvent* e) {
    // For a range of 0 to 200 an arrow key moves by 2 and a Page key by 20.
    const double span = _max - _min;
    switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        return stepTo(_value - span / 100);
    case Qt::Key_Right:
    case Qt::Key_Up:
        return stepTo(_value + span / 100);
    case Qt::Key_PageDown:
        return stepTo(_value - span / 10);
    case Qt::Key_PageUp:
        return stepTo(_value + span / 10);
    case Qt::Key_Home:
        return stepTo(_min);
    case Qt::Key_End:
        return stepTo(_max);
    default:
        QWidget::keyPressEvent(e);
    }
}

void ThinSlider::setValue(double v) {
    // NaN would pass through std::clamp unchanged and spoil the thumb position.
    if (!std::isfinite(v)) {
        return;
    }
    _value = std::clamp(v, _min, _max);
    update();
}

double ThinSlider::xFor(double v) const {
    // The thumb's centre stays one radius from both edges: at width 112, the middle value lies at
    // 6 + 50 = 56.
    const double span = width() - 2 * thumbRadius;
    return thumbRadius + span * (v - _min) / (_max - _min);
}

void ThinSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double cy = height() / 2.0;
    const double x = xFor(_value);
    p.setBrush(inactiveTrackColor.value_or(ThemeUtil::placeholderColor()));
    p.drawRoundedRect(QRectF(thumbRadius, cy - 1, width() - 2 * thumbRadius, 2), 1, 1);
    p.setBrush(ThemeUtil::titleColor());
    p.drawRoundedRect(QRectF(thumbRadius, cy - 1, x - thumbRadius, 2), 1, 1);
    p.drawEllipse(QPointF(x, cy), thumbRadius, thumbRadius);
}

void ThinSlider::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        // Set before slideTo(), so isDragging() is already true inside the first onChanged; on
        // release it is cleared before the last one.
        _dragging = true;
        slideTo(e->position().x());
    }
}

void ThinSlider::mouseMoveEvent(QMouseEvent* e) {
    if (_dragging) {
        slideTo(e->position().x());
    }
}

void ThinSlider::mouseReleaseEvent(QMouseEvent* e) {
    if (_dragging && e->button() == Qt::LeftButton) {
        _dragging = false;
        slideTo(e->position().x());
        if (onChangeEnd) {
            onChangeEnd(_value);
        }
    }
}

void ThinSlider::slideTo(double x) {
    // The floor of 1 avoids dividing by zero or a negative span in a very narrow widget. Clamping
    // the share pins the thumb when the pointer is dragged past an end.
    const double span = std::max(1.0, width() - 2 * thumbRadius);
    const double share = std::clamp((x - thumbRadius) / span, 0.0, 1.0);
    _value = _min + share * (_max - _min);
    update();
    if (onChanged) {
        onChanged(_value);
    }
}
