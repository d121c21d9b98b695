#pragma once
// Cuts a picture to a fixed shape: the writer drags and zooms the picture behind the shape in
// a 300 x 300 square and confirms; what lies under the shape comes back as JPEG bytes (PNG
// when JPEG encoding yields nothing). Aspect ratio 1 shows a circle as the guide and returns
// the whole square; other ratios return the rectangle, 300 units on its long side.
#include <QByteArray>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <functional>

// The pan and zoom of the picture in the square, in square units.
class ImageCropScaleState {
public:
    static constexpr double square = 300;
    static constexpr double minScale = 1;
    static constexpr double maxScale = 6;
    static constexpr double scaleStep = 0.1;

    // The picture's shown size at zoom 1: it just covers the square. Both 0 before a picture.
    QSizeF baseSize() const { return _base; }
    double scale() const { return _scale; }
    // Top-left corner of the shown picture relative to the square's; never positive.
    QPointF offset() const { return _offset; }
    QRectF imageRect() const;
    bool hasImage() const { return !_base.isEmpty(); }

    void setImagePixels(QSize pixels);
    void beginDrag(QPointF windowPos);
    void updateDrag(QPointF windowPos);
    void endDrag();
    // Clamped to the zoom range; the top-left corner stays unless the square would show a gap.
    void setScale(double v);
    void zoomIn() { setScale(_scale + scaleStep); }
    void zoomOut() { setScale(_scale - scaleStep); }

    // The proposed corner moved just enough for the picture at zoom z to cover the square.
    QPointF keptPoint(QPointF p, double z) const;

private:
    QSizeF _base;
    double _scale = 1;
    QPointF _offset;
    QPointF _dragStartOffset;
    QPointF _dragStartPoint;
};

class ImageCropScaleDialog {
public:
    static constexpr const char* tag = "image_crop_scale_dialog";
    static constexpr int jpegQuality = 82;

    QByteArray imageBytes;
    // Width over height of the shape; 1 selects the circle.
    double aspectRatio = 1;
    // The result bytes, after the dialog has left the screen; never called on cancel.
    std::function<void(const QByteArray&)> onCrop;

    // Opens the dialog and returns at once. A picture that cannot be decoded closes it again
    // with a toast.
    void show() const;

    // The crop shape in square coordinates.
    static QPainterPath clipPath(double aspectRatio);
    // The picture under the shape's bounding box at 1 pixel per unit.
    static QImage renderCrop(const QImage& picture, const ImageCropScaleState& state, double aspectRatio);
    // PNG of the cut on white, which the dialog then re-encodes as JPEG; empty on failure.
    static QByteArray encodePng(const QImage& image);
    // Decodes with the file's orientation applied; large pictures are scaled down to what the
    // greatest zoom can show. Null when the bytes are no picture.
    static QImage decode(const QByteArray& bytes);
    static constexpr const char* unreadableMessage = "图片无法读取，请选择其他图片";
};
