#include "mindmap_engine/src/rendering/dash_tiles.h"

#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace mindmap {

namespace {

// A tile grows while it stays within these (device pixels): small enough that composing its
// empty corners costs little beside the dashes, large enough to hold several of them.
constexpr int dashTileSide = 64;
constexpr int dashTileArea = 64 * 40;

} // namespace

std::unique_ptr<DashTiles> DashTiles::make(QPainter& painter, const QPen& pen) {
    QPaintDevice* device = painter.device();
    QPaintEngine* engine = painter.paintEngine();
    if (!device || !engine || engine->type() != QPaintEngine::Raster ||
        !painter.testRenderHint(QPainter::Antialiasing))
        return nullptr;
    if (pen.capStyle() != Qt::RoundCap || pen.joinStyle() != Qt::RoundJoin || pen.brush().style() != Qt::SolidPattern)
        return nullptr;
    const QTransform t = painter.deviceTransform();
    // A rotation with one scale keeps a capsule a capsule.
    const bool similar = t.type() <= QTransform::TxRotate && std::abs(t.m11() - t.m22()) < 1e-9 &&
                         std::abs(t.m12() + t.m21()) < 1e-9;
    const double scale = std::sqrt(std::abs(t.m11() * t.m22() - t.m12() * t.m21()));
    if (!similar || !(scale > 0) || !std::isfinite(scale))
        return nullptr;
    // Qt draws pens up to a pixel wide as one-pixel lines, quickly: those stay with it.
    const double width = pen.isCosmetic() ? pen.widthF() : pen.widthF() * scale;
    if (!(width > 1) || !std::isfinite(width))
        return nullptr;
    const double ratio = device->devicePixelRatio();
    // Generous where devices disagree on whether their size is in device pixels: the image
    // composition clips what lies past the device.
    const QRect deviceRect(0, 0, static_cast<int>(std::ceil(device->width() * ratio)),
                           static_cast<int>(std::ceil(device->height() * ratio)));
    return std::unique_ptr<DashTiles>(
        new DashTiles(painter, t, width / 2, pen.brush().color(), deviceRect, ratio > 0 ? ratio : 1));
}

DashTiles::DashTiles(QPainter& painter, const QTransform& device, double radius, QColor colour, QRect deviceRect,
                     double pixelRatio)
    : _painter(painter), _device(device), _radius(radius), _premultiplied(qPremultiply(colour.rgba())),
      _deviceRect(deviceRect), _pixelRatio(pixelRatio) {
    // Tiles are composed in device pixels; the pieces are mapped with the transform kept.
    _painter.save();
    _painter.resetTransform();
}

DashTiles::~DashTiles() {
    endDash();
    flush();
    _painter.restore();
}

void DashTiles::piece(QPointF a, QPointF b) {
    const Piece p{_device.map(a), _device.map(b)};
    const QRectF box = QRectF(p.a, p.b).normalized();
    _dashBox = _dash.empty() ? box
                             : QRectF(QPointF(std::min(_dashBox.left(), box.left()), std::min(_dashBox.top(), box.top())),
                                      QPointF(std::max(_dashBox.right(), box.right()),
                                              std::max(_dashBox.bottom(), box.bottom())));
    _dash.push_back(p);
}

void DashTiles::endDash() {
    if (_dash.empty())
        return;
    const double reach = _radius + 1;
    const QRectF grown = _dashBox.adjusted(-reach, -reach, reach, reach);
    QRect box(QPoint(static_cast<int>(std::floor(grown.left())), static_cast<int>(std::floor(grown.top()))),
              QPoint(static_cast<int>(std::ceil(grown.right())), static_cast<int>(std::ceil(grown.bottom()))));
    box = box.intersected(_deviceRect);
    if (!box.isEmpty()) {
        if (!_tile.empty()) {
            const QRect joined = _tileRect.united(box);
            if (joined.width() > dashTileSide || joined.height() > dashTileSide ||
                joined.width() * joined.height() > dashTileArea)
                flush();
        }
        _tileRect = _tile.empty() ? box : _tileRect.united(box);
        _tile.insert(_tile.end(), _dash.begin(), _dash.end());
    }
    _dash.clear();
}

void DashTiles::rasteriseCapsule(unsigned char* buf, const QRect& area, QPointF a, QPointF b, double radius) {
    // A pixel is covered by the overlap of its width, across the distance from its centre,
    // with the stroke's width: exact for a straight edge along the pixel grid. Round ends
    // measured so gain pi/12 of a pixel each (the filter's spread over a curved edge); their
    // radius is that much smaller, so a dash has the ink of its true area.
    const double reach = radius + 0.5;
    const double capReach = (radius >= 0.5 ? std::sqrt(radius * radius - 1.0 / 12) : radius) + 0.5;
    const double full = std::min(2 * radius, 1.0);
    const int x0 = std::max(area.left(), static_cast<int>(std::floor(std::min(a.x(), b.x()) - reach)));
    const int x1 = std::min(area.right(), static_cast<int>(std::ceil(std::max(a.x(), b.x()) + reach)));
    const int y0 = std::max(area.top(), static_cast<int>(std::floor(std::min(a.y(), b.y()) - reach)));
    const int y1 = std::min(area.bottom(), static_cast<int>(std::ceil(std::max(a.y(), b.y()) + reach)));
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double length2 = dx * dx + dy * dy;
    const double inverse = length2 > 0 ? 1 / length2 : 0;
    const double reach2 = reach * reach;
    const int stride = area.width();
    for (int y = y0; y <= y1; ++y) {
        const double uy = y + 0.5 - a.y();
        unsigned char* row = buf + static_cast<std::ptrdiff_t>(y - area.top()) * stride - area.left();
        for (int x = x0; x <= x1; ++x) {
            const double ux = x + 0.5 - a.x();
            const double along = (ux * dx + uy * dy) * inverse;
            const double t = std::clamp(along, 0.0, 1.0);
            const double qx = ux - t * dx;
            const double qy = uy - t * dy;
            const double d2 = qx * qx + qy * qy;
            if (d2 >= reach2)
                continue;
            const double c = std::min((t == along ? reach : capReach) - std::sqrt(d2), full);
            if (c <= 0)
                continue;
            const auto v = static_cast<unsigned char>(std::lround(c * 255));
            row[x] = std::max(row[x], v);
        }
    }
}

void DashTiles::flush() {
    if (_tile.empty())
        return;
    const QRect r = _tileRect;
    const auto count = static_cast<std::size_t>(r.width()) * static_cast<std::size_t>(r.height());
    _coverage.assign(count, 0);
    for (const Piece& p : _tile)
        rasteriseCapsule(_coverage.data(), r, p.a, p.b, _radius);
    _tile.clear();
    _pixels.resize(count);
    const quint32 ag = (_premultiplied >> 8) & 0x00FF00FF;
    const quint32 rb = _premultiplied & 0x00FF00FF;
    for (std::size_t i = 0; i < count; ++i) {
        const quint32 c = _coverage[i];
        if (c == 0) {
            _pixels[i] = 0;
        } else if (c == 255) {
            _pixels[i] = _premultiplied;
        } else {
            // Both channel pairs times c / 255, rounded, as Qt's own byte multiplication does.
            quint32 x = rb * c;
            x = (x + ((x >> 8) & 0x00FF00FF) + 0x00800080) >> 8;
            quint32 y = ag * c;
            y = (y + ((y >> 8) & 0x00FF00FF) + 0x00800080);
            _pixels[i] = (x & 0x00FF00FF) | (y & 0xFF00FF00);
        }
    }
    QImage image(reinterpret_cast<const uchar*>(_pixels.data()), r.width(), r.height(),
                 r.width() * static_cast<int>(sizeof(QRgb)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(_pixelRatio);
    _painter.drawImage(QPointF(r.left() / _pixelRatio, r.top() / _pixelRatio), image);
}

} // namespace mindmap
