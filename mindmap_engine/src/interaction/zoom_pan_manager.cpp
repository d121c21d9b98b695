/*
 * Holds scale and translation as the source of truth and derives the transform from them. Every
 * change follows the same path: clamp the scale, work out the translation, limit it with
 * _constrainTranslation, rebuild the transform and then emit changed(), so listeners read matching
 * values. Pinch updates depend on the values stored by handleScaleStart, whereas pan and wheel
 * steps build on the current state.
 */
#include "mindmap_engine/src/interaction/zoom_pan_manager.h"

#include <algorithm>
#include <cmath>

namespace mindmap {

double ZoomPanManager::clampScale(double scale) {
    return std::clamp(scale, minScale, maxScale);
}

// Without limits, or with sizes that are not usable numbers, the translation passes unchanged.
// Callers about to change the factor pass the new one as `scale`.
QPointF ZoomPanManager::_constrainTranslation(QPointF translation, std::optional<double> scale) const {
    if (!_contentBounds || !_constraintViewportSize)
        return translation;
    const double w = _constraintViewportSize->width();
    const double h = _constraintViewportSize->height();
    const QRectF& b = *_contentBounds;
    if (!(std::isfinite(w) && w > 0 && std::isfinite(h) && h > 0))
        return translation;
    if (!std::isfinite(b.left()) || !std::isfinite(b.top()) || !std::isfinite(b.right()) ||
        !std::isfinite(b.bottom()))
        return translation;
    const double s = scale.value_or(_scale);
    // Half the viewport is the most a margin can take, so the two margins never cross.
    const double mx = std::min(_panMargin, w / 2);
    const double my = std::min(_panMargin, h / 2);
    // The two ends swap order with the content's size. With a width of 400, margin 16 and scale 1,
    // content from 0 to 1000 gives 16 and -616, and content from 0 to 100 gives 16 and 284.
    // std::clamp needs the lower one first.
    const auto limit = [](double value, double a, double c) {
        return std::clamp(value, std::min(a, c), std::max(a, c));
    };
    return {limit(translation.x(), mx - b.left() * s, w - mx - b.right() * s),
            limit(translation.y(), my - b.top() * s, h - my - b.bottom() * s)};
}

void ZoomPanManager::_updateTransform() {
    _transform = QTransform(_scale, 0, 0, _scale, _translation.x(), _translation.y());
}

void ZoomPanManager::setTranslation(QPointF translation) {
    const QPointF limited = _constrainTranslation(translation);
    if (limited == _translation)
        return;
    _translation = limited;
    _updateTransform();
    Q_EMIT changed();
}

void ZoomPanManager::setZoom(double scale, std::optional<QPointF> focalPoint) {
    if (focalPoint) {
        _setScaleAtFocalPoint(*focalPoint, scale);
        return;
    }
    const double clamped = clampScale(scale);
    // Compared after clamping, so zooming further at either end of the range notifies nobody.
    if (clamped == _scale)
        return;
    _scale = clamped;
    _translation = _constrainTranslation(_translation, clamped);
    _updateTransform();
    Q_EMIT changed();
}

void ZoomPanManager::_setScaleAtFocalPoint(QPointF focalPoint, double scale) {
    const double clamped = clampScale(scale);
    if (clamped == _scale)
        return;
    // Must be read before _scale changes: it is the canvas point now under the focal point. Going
    // from scale 1 to 2 about (100, 100) with no translation gives a translation of (-100, -100),
    // which keeps that point in place unless the pan limits intervene.
    const QPointF canvasPoint = (focalPoint - _translation) / _scale;
    _scale = clamped;
    _translation = _constrainTranslation(focalPoint - canvasPoint * clamped, clamped);
    _updateTransform();
    Q_EMIT changed();
}

void ZoomPanManager::centerOn(QPointF canvasPoint, QSizeF viewportSize) {
    const QPointF centre(viewportSize.width() / 2, viewportSize.height() / 2);
    _translation = _constrainTranslation(centre - canvasPoint * _scale);
    _updateTransform();
    Q_EMIT changed();
}

void ZoomPanManager::reset() {
    _scale = 1.0;
    _translation = _constrainTranslation(QPointF(0, 0), 1.0);
    _updateTransform();
    Q_EMIT changed();
}

void ZoomPanManager::setPanConstraints(QRectF contentBounds, QSizeF viewportSize, double margin) {
    _contentBounds = contentBounds;
    _constraintViewportSize = viewportSize;
    _panMargin = std::max(margin, 0.0);
    const QPointF limited = _constrainTranslation(_translation);
    if (limited != _translation) {
        _translation = limited;
        _updateTransform();
    }
}

// The translation stays where it is; later moves are no longer limited.
void ZoomPanManager::clearPanConstraints() {
    _contentBounds.reset();
    _constraintViewportSize.reset();
}

void ZoomPanManager::handlePanStart() {
    _gestureStartTranslation = _translation;
}

// The delta is the movement since the last update, not since the start of the pan.
void ZoomPanManager::handlePanUpdate(QPointF delta) {
    if (delta.isNull())
        return;
    if (!_gestureStartTranslation)
        _gestureStartTranslation = _translation;
    setTranslation(_translation + delta);
}

void ZoomPanManager::handlePanEnd() {
    _gestureStartTranslation.reset();
}

void ZoomPanManager::handleScaleStart(QPointF localFocalPoint) {
    _gestureStartScale = _scale;
    _gestureStartFocalPoint = localFocalPoint;
    _gestureStartTranslation = _translation;
}

// Works from the start values each time, so rounding does not build up. From scale 1, no
// translation and focal x 100, a gesture scale of 1.5 with the focal point now at 120 gives 120 -
// 150 = -30.
void ZoomPanManager::handleScaleUpdate(double gestureScale, QPointF localFocalPoint) {
    if (!_gestureStartScale || !_gestureStartFocalPoint || !_gestureStartTranslation)
        return;
    const double scale = clampScale(*_gestureStartScale * gestureScale);
    const QPointF canvasPoint = (*_gestureStartFocalPoint - *_gestureStartTranslation) / *_gestureStartScale;
    const QPointF translation = _constrainTranslation(localFocalPoint - canvasPoint * scale, scale);
    if (scale == _scale && translation == _translation)
        return;
    _scale = scale;
    _translation = translation;
    _updateTransform();
    Q_EMIT changed();
}

void ZoomPanManager::handleScaleEnd() {
    _gestureStartScale.reset();
    _gestureStartFocalPoint.reset();
    _gestureStartTranslation.reset();
}

void ZoomPanManager::handleMouseWheel(QPointF scrollDelta, QPointF pointerPosition) {
    // A y of 100 multiplies by 0.8. From 500 up the product is zero or negative, and the clamp
    // turns it into the smallest scale.
    _setScaleAtFocalPoint(pointerPosition, _scale * (1 - scrollDelta.y() / 500));
}

void ZoomPanManager::dispose() {
    disconnect(this, &ZoomPanManager::changed, nullptr, nullptr);
}

} // namespace mindmap
