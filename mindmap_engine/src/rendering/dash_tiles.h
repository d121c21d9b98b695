#pragma once
// Round dashes drawn by our own rasteriser. Qt strokes each dash through its general stroker
// and flattens its two round caps as curves: about 2 µs a dash, and an arrow across the
// screen has hundreds. Here a dash is the union of the capsules around its straight pieces
// (round caps and round joins), its coverage the box filter of the distance to them; dashes
// are gathered in small device tiles that are composed as images.
#include <QColor>
#include <QPointF>
#include <QRect>
#include <QTransform>
#include <memory>
#include <vector>

class QPainter;
class QPen;

namespace mindmap {

class DashTiles {
public:
    // None when the painter or pen is not one this draws exactly as Qt would up to
    // antialiasing: no raster device, no antialiasing, a transform that is not a rotation
    // with one scale, a brush that is not one colour, caps or joins that are not round, a
    // pen no wider than a device pixel.
    // While it lives the painter has no transform of its own: nothing else may draw.
    static std::unique_ptr<DashTiles> make(QPainter& painter, const QPen& pen);
    ~DashTiles(); // composes what is still gathered
    DashTiles(const DashTiles&) = delete;
    DashTiles& operator=(const DashTiles&) = delete;

    // One straight piece of the dash being walked, in the painter's coordinates.
    void piece(QPointF a, QPointF b);
    // The dash is whole: it joins the tile being gathered, or starts the next one.
    void endDash();

    // Coverage (0..255) of the capsule around a..b of the given radius, in device pixels,
    // kept at the most of it and what buf holds; buf covers area, one byte a pixel.
    static void rasteriseCapsule(unsigned char* buf, const QRect& area, QPointF a, QPointF b, double radius);

private:
    struct Piece {
        QPointF a, b; // device pixels
    };
    DashTiles(QPainter& painter, const QTransform& device, double radius, QColor colour, QRect deviceRect,
              double pixelRatio);
    void flush();

    QPainter& _painter;
    QTransform _device;
    double _radius;
    QRgb _premultiplied;
    QRect _deviceRect;
    double _pixelRatio;
    std::vector<Piece> _dash; // the dash being walked
    QRectF _dashBox;          // its pieces' bounding box
    std::vector<Piece> _tile; // whole dashes gathered for the next image
    QRect _tileRect;
    std::vector<unsigned char> _coverage;
    std::vector<QRgb> _pixels;
};

} // namespace mindmap
