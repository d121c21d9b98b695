#pragma once
// The view's zoom factor and translation: a canvas point p is drawn at translation + scale × p.
// Keeps the translation inside the pan limits the view sets, and turns wheel, pan and pinch
// input into zoom and pan. changed() fires after every change unless stated otherwise.
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>
#include <optional>

namespace mindmap {

class ZoomPanManager : public QObject {
    Q_OBJECT

public:
    static constexpr double minScale = 0.1;
    static constexpr double maxScale = 5.0;

    explicit ZoomPanManager(QObject* parent = nullptr) : QObject(parent) {}

    const QTransform& transform() const { return _transform; }
    double scale() const { return _scale; }
    QPointF translation() const { return _translation; }
    const std::optional<QSizeF>& constraintViewportSize() const { return _constraintViewportSize; }
    const std::optional<QRectF>& contentBounds() const { return _contentBounds; }
    double panMargin() const { return _panMargin; }

    // Stored and notified only when the limited offset differs from the current one.
    void setTranslation(QPointF translation);
    // Without a focal point the translation stays, limited for the new factor.
    void setZoom(double scale, std::optional<QPointF> focalPoint = std::nullopt);
    // Brings the canvas point to the middle of the viewport; always notifies.
    void centerOn(QPointF canvasPoint, QSizeF viewportSize);
    void reset();
    // Applies the new limits to the translation without notifying: the view reads the
    // transform itself right after.
    void setPanConstraints(QRectF contentBounds, QSizeF viewportSize, double margin);
    void clearPanConstraints();

    void handlePanStart();
    void handlePanUpdate(QPointF delta);
    void handlePanEnd();
    void handleScaleStart(QPointF localFocalPoint);
    void handleScaleUpdate(double gestureScale, QPointF localFocalPoint);
    void handleScaleEnd();
    // A negative y scrolls up and zooms in: factor × (1 − y / 500) about the pointer.
    void handleMouseWheel(QPointF scrollDelta, QPointF pointerPosition);

    // Releases every listener.
    void dispose();

    static double clampScale(double scale);
    QPointF _constrainTranslation(QPointF translation, std::optional<double> scale = std::nullopt) const;

Q_SIGNALS:
    void changed();

private:
    void _setScaleAtFocalPoint(QPointF focalPoint, double scale);
    void _updateTransform();

    QTransform _transform;
    double _scale = 1.0;
    QPointF _translation{0, 0};
    std::optional<QSizeF> _constraintViewportSize;
    std::optional<QRectF> _contentBounds;
    double _panMargin = 16.0;
    std::optional<double> _gestureStartScale;
    std::optional<QPointF> _gestureStartFocalPoint;
    std::optional<QPointF> _gestureStartTranslation;
};

} // namespace mindmap
