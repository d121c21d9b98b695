#include "widget/thin_slider.h"

#include "utils/theme_util.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

ThinSlider::ThinSlider(double min, double max, double value, QWidget* parent)
    : QWidget(parent), _min(min), _max(max > min ? max : min + 1), _value(std::clamp(value, _min, _max)) {
    setFixedHeight(18);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void ThinSlider::setValue(double v) {
    if (!std::isfinite(v)) {
        return;
    }
    _value = std::clamp(v, _min, _max);
    update();
}

double ThinSlider::xFor(double v) const {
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
    const double span = std::max(1.0, width() - 2 * thumbRadius);
    const double share = std::clamp((x - thumbRadius) / span, 0.0, 1.0);
    _value = _min + share * (_max - _min);
    update();
    if (onChanged) {
        onChanged(_value);
    }
}
