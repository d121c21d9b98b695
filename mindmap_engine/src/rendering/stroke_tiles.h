#pragma once
// Round strokes drawn by our own rasteriser. Qt strokes a 2-pixel curve through its general
// stroker and rasterises the outline in bands of a few dozen rows, walking the whole outline
// again for each band: about 2,000 instructions per pixel of a long branch, and each round
// cap of a dash is flattened as curves. Here a stroke is the union of the capsules around
// its straight pieces (round caps and round joins), a pixel's coverage the box filter of its
// distance to them. Coverage is gathered in a sparse grid of device tiles, each composed
// once as an image, so every pixel is blended once however often pieces overlap it.
#include <QColor>
#include <QPointF>
#include <QRect>
#include <QTransform>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QImage;
class QPainter;
class QPainterPath;
class QPen;

namespace mindmap {

class StrokeTiles {
public:
    // None when the painter or pen is not one this draws as Qt would up to antialiasing: no
    // raster device, no antialiasing, a transform that is not a rotation with one scale, a
    // brush that is not one colour, caps or joins that are not round, a pen no wider than a
    // device pixel (Qt draws those as one-pixel lines, quickly).
    // While it lives the painter has no transform of its own: nothing else may draw.
    static std::unique_ptr<StrokeTiles> make(QPainter& painter, const QPen& pen);
    ~StrokeTiles(); // composes what was gathered
    StrokeTiles(const StrokeTiles&) = delete;
    StrokeTiles& operator=(const StrokeTiles&) = delete;

    // One straight piece, in the painter's coordinates.
    void piece(QPointF a, QPointF b);
    // Every line and curve of path, curves flattened within a tenth of a device pixel.
    void path(const QPainterPath& path);

    // Coverage (0..255) of the capsule around a..b of the given radius, in device pixels,
    // kept at the most of it and what buf holds; buf covers area, one byte a pixel.
    static void rasteriseCapsule(unsigned char* buf, const QRect& area, QPointF a, QPointF b, double radius);

    // Device pixels of ink stroked on the calling thread so far, by these tiles or, as noted,
    // by Qt (a line up to a pixel wide counts its length): what a frame's strokes cost grows
    // with them.
    static std::uint64_t inkPixels() { return inkCount(); }
    static void noteInk(std::uint64_t pixels) { inkCount() += pixels; }

private:
    static constexpr int tileSize = 32;
    struct Tile {
        QPoint origin;
        QRect ink; // where coverage may be, inside the tile
        std::array<unsigned char, tileSize * tileSize> coverage{};
    };
    StrokeTiles(QPainter& painter, const QTransform& device, double radius, QColor colour, QRect deviceRect,
                double pixelRatio);
    void devicePiece(QPointF a, QPointF b);
    void compose();
    void blendInto(QImage& image, const std::array<QRgb, 256>& shade) const;
    Tile& tileAt(int tx, int ty);

    QPainter& _painter;
    QTransform _device;
    double _radius;
    QRgb _premultiplied;
    QRect _deviceRect;
    double _pixelRatio;
    // Tiles come from, and go back to, a per-thread store: a frame makes thousands of them.
    static std::vector<std::unique_ptr<Tile>>& spareTiles();
    static std::uint64_t& inkCount();
    std::vector<std::unique_ptr<Tile>> _tiles;
    QImage* _target = nullptr; // blended into directly, where that is what drawing the tiles would do
    Tile* _last = nullptr; // the tile found last: pieces come in order along the stroke
};

} // namespace mindmap
