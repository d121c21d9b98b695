/*
 * Paints an on/off switch and turns clicks, drags and key presses into requests for the other
 * value. Two animations feed the painting: one moves the thumb between 0 (off) and 1 (on), the
 * other widens it while it is held. Input does not change the stored value; it calls onChanged,
 * and the owner answers with setValue, which starts the slide. After a drag a flag tells whether
 * that answer came during the callback; if not, the thumb returns to its side.
 */
#include "widget/custom_switch.h"

#include "utils/theme_util.h"

#include <QApplication>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>

// The position starts at the end that fits the value, so a new switch appears in place without
// sliding.
CustomSwitch::CustomSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent)
    : PressableWidget(parent), _value(value), _onChanged(std::move(onChanged)), _position(value ? 1 : 0),
      _positionAnimation(new QVariantAnimation(this)), _reactionAnimation(new QVariantAnimation(this)) {
    setFixedSize(42, 24);
    setObjectName(QStringLiteral("customSwitch"));
    setAccessibleRole(QAccessible::CheckBox);
    setAccessibleChecked(_value);
    PressControl::updateFocusPolicy(this, isSwitchEnabled());
    _positionAnimation->setDuration(positionMs);
    _reactionAnimation->setDuration(reactionMs);
    _reactionAnimation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(_positionAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _position = v.toDouble();
        update();
    });
    connect(_reactionAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _reaction = v.toDouble();
        update();
    });
}

// An empty callback disables the switch, so the focus policy and the faded look have to be
// refreshed with it.
void CustomSwitch::setOnChanged(std::function<void(bool)> onChanged) {
    _onChanged = std::move(onChanged);
    PressControl::updateFocusPolicy(this, isSwitchEnabled());
    update();
}

void CustomSwitch::setActiveColor(std::optional<QColor> color) {
    _activeColor = color;
    update();
}

QColor CustomSwitch::activeColor() const { return _activeColor.value_or(ThemeUtil::titleColor()); }

QColor CustomSwitch::inactiveTrackColor() const {
    return QColor::fromRgba(ThemeUtil::isDarkMode() ? 0x51787880 : 0x28787880);
}

void CustomSwitch::setValue(bool value) {
    const bool changed = value != _value;
    _value = value;
    setAccessibleChecked(value);
    // After a drag the thumb may rest anywhere, so it has to be animated even when the value is
    // unchanged. Clearing the flag tells mouseReleaseEvent that the thumb has been taken care of.
    if (changed || _needsPositionAnimation) {
        animatePosition(value ? 1 : 0, _needsPositionAnimation);
        _needsPositionAnimation = false;
    }
}

void CustomSwitch::animatePosition(double to, bool linear) {
    _positionAnimation->stop();
    // Starts from where the thumb is now, so a slide that is interrupted goes on without a jump.
    _positionAnimation->setStartValue(_position);
    _positionAnimation->setEndValue(to);
    QEasingCurve curve(linear ? QEasingCurve::Linear : QEasingCurve::InOutCubic);
    if (!linear && to < _position) curve = QEasingCurve(QEasingCurve::InOutCubic);
    _positionAnimation->setEasingCurve(curve);
    _positionAnimation->start();
}

void CustomSwitch::animateReaction(double to) {
    _reactionAnimation->stop();
    _reactionAnimation->setStartValue(_reaction);
    _reactionAnimation->setEndValue(to);
    _reactionAnimation->start();
}

void CustomSwitch::mousePressEvent(QMouseEvent* e) {
    e->accept();
    if (!isSwitchEnabled() || e->button() != Qt::LeftButton) return;
    // Stops a running slide, so the thumb can be caught midway and dragged from there.
    _positionAnimation->stop();
    _pressX = e->position().x();
    _dragStartPosition = _position;
    _dragging = false;
    animateReaction(1);
}

void CustomSwitch::mouseMoveEvent(QMouseEvent* e) {
    e->accept();
    if (!isSwitchEnabled() || !(e->buttons() & Qt::LeftButton)) return;
    const double dx = e->position().x() - _pressX;
    // Small movements still count as a click: with a start distance of 10, anything under 5 px is
    // ignored. Once a drag has begun, moving back does not turn it into a click again.
    if (!_dragging && std::abs(dx) < QApplication::startDragDistance() / 2.0) return;
    _dragging = true;
    const double sign = layoutDirection() == Qt::RightToLeft ? -1 : 1;
    // The thumb travels 18 px, from a left edge of 2 to 20, so dragging 9 px from off gives 0.5.
    // In a right-to-left layout the direction is reversed.
    _position = std::clamp(_dragStartPosition + sign * dx / 18.0, 0.0, 1.0);
    update();
}

void CustomSwitch::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    if (!isSwitchEnabled() || e->button() != Qt::LeftButton) return;
    animateReaction(0);
    if (_dragging) {
        _dragging = false;
        _needsPositionAnimation = true;
        // Past the middle means on. Asks for a change only if the side where the thumb was let go
        // differs from the current value.
        const bool toggle = (_position >= 0.5) != _value;
        if (toggle) {
            // Calls a copy, because the owner may replace _onChanged through setOnChanged while
            // the callback is still running.
            auto cb = _onChanged;
            cb(!_value);
        }
        // Without a new value from the owner the thumb goes back to its side.
        if (_needsPositionAnimation) {
            animatePosition(_value ? 1 : 0, true);
            _needsPositionAnimation = false;
        }
        return;
    }
    if (rect().contains(e->position().toPoint())) {
        auto cb = _onChanged;
        cb(!_value);
    }
}

void CustomSwitch::press() {
    if (!isSwitchEnabled()) return;
    auto cb = _onChanged;
    cb(!_value);
}

void CustomSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(paintOpacity());
    const double pos = _position;
    const double visual = layoutDirection() == Qt::RightToLeft ? 1 - pos : pos;
    const QColor a = inactiveTrackColor();
    const QColor b = activeColor();
    // The colour follows the logical position, not the mirrored one, so on looks the same in both
    // layout directions.
    auto mix = [pos](double x, double y) { return x + (y - x) * pos; };
    const QColor track = QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()),
                                          mix(a.blueF(), b.blueF()), mix(a.alphaF(), b.alphaF()));
    const QRectF trackRect(0, 0, 42, 24);
    QPainterPath clip;
    clip.addRoundedRect(trackRect, 12, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(track);
    p.drawPath(clip);
    p.setClipPath(clip);
    const double r = _reaction;
    // While held, the thumb grows by up to 7 towards the middle and its outer edge stays put. When
    // off it goes from 2..22 to 2..29, when on from 20..40 to 13..40.
    const double left = 2 + (20 - 7 * r - 2) * visual;
    const double right = (22 + 7 * r) + (40 - (22 + 7 * r)) * visual;
    const QRectF thumb(left, 2, right - left, 20);
    for (auto [color, blur] : {std::pair{QColor::fromRgba(0x26000000), 8.0}, std::pair{QColor::fromRgba(0x0F000000), 1.0}}) {
        QColor c = color;
        // The blur is imitated by stacked outlines that share the opacity: a blur of 8 draws four
        // layers at a quarter each, a blur of 1 a single layer at full strength.
        c.setAlphaF(c.alphaF() / std::max(1.0, blur / 2));
        p.setBrush(c);
        for (int i = 0; i < std::max(1, int(blur / 2)); ++i) {
            p.drawRoundedRect(thumb.translated(0, 3).adjusted(-i, -i, i, i), 10 + i, 10 + i);
        }
    }
    p.setBrush(Qt::white);
    p.drawRoundedRect(thumb, 10, 10);
}
