#include "mindmap_engine/src/rendering/stroke_tiles.h"

#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace mindmap {

namespace {

// floor without the library call (x86-64 has no rounding instruction before SSE 4.1).
inline int strokeTileFloor(double v) {
    const int i = static_cast<int>(v);
    return i - (v < i ? 1 : 0);
}

} // namespace

std::unique_ptr<StrokeTiles> StrokeTiles::make(QPainter& painter, const QPen& pen) {
    QPaintDevice* device = painter.device();
    QPaintEngine* engine = painter.paintEngine();
    if (!device || !engine || engine->type() != QPaintEngine::Raster ||
        !painter.testRenderHint(QPainter::Antialiasing))
        return nullptr;
    if (pen.capStyle() != Qt::RoundCap || pen.joinStyle() != Qt::RoundJoin || pen.brush().style() != Qt::SolidPattern)
        return nullptr;
    const double ratio = device->devicePixelRatio() > 0 ? device->devicePixelRatio() : 1;
    // Tiles are placed in the device's own pixels. The painter's device transform also holds
    // where a widget sits in its window's backing store, which Qt adds again when the tiles are
    // drawn with no transform: take that part out.
    painter.save();
    painter.resetTransform();
    const QTransform base = painter.deviceTransform();
    painter.restore();
    const QTransform t = painter.deviceTransform() * base.inverted() * QTransform::fromScale(ratio, ratio);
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
    // Generous where devices disagree on whether their size is in device pixels: the image
    // composition clips what lies past the device.
    const QRect deviceRect(0, 0, static_cast<int>(std::ceil(device->width() * ratio)),
                           static_cast<int>(std::ceil(device->height() * ratio)));
    auto tiles = std::unique_ptr<StrokeTiles>(
        new StrokeTiles(painter, t, width / 2, pen.brush().color(), deviceRect, ratio));
    // A plain premultiplied image painted as it is, with nothing between: the tiles are blended
    // into its pixels here, as Qt's source-over would blend them, without an image per tile.
    if (device == engine->paintDevice() && device->devType() == QInternal::Image && ratio == 1 && base.isIdentity() &&
        !painter.hasClipping() && engine->systemClip().isEmpty() &&
        painter.compositionMode() == QPainter::CompositionMode_SourceOver && painter.opacity() == 1) {
        auto* image = static_cast<QImage*>(device);
        if (image->format() == QImage::Format_ARGB32_Premultiplied && image->isDetached())
            tiles->_target = image;
    }
    return tiles;
}

StrokeTiles::StrokeTiles(QPainter& painter, const QTransform& device, double radius, QColor colour,
                         QRect deviceRect, double pixelRatio)
    : _painter(painter), _device(device), _radius(radius), _premultiplied(qPremultiply(colour.rgba())),
      _deviceRect(deviceRect), _pixelRatio(pixelRatio) {
    // Tiles are composed in device pixels; the pieces are mapped with the transform kept.
    _painter.save();
    _painter.resetTransform();
}

void StrokeTiles::piece(QPointF a, QPointF b) { devicePiece(_device.map(a), _device.map(b)); }

void StrokeTiles::path(const QPainterPath& path) {
    QPointF at;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            at = _device.map(QPointF(e));
        } else if (e.isLineTo()) {
            const QPointF to = _device.map(QPointF(e));
            devicePiece(at, to);
            at = to;
        } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
            const QPointF p1 = _device.map(QPointF(e));
            const QPointF p2 = _device.map(QPointF(path.elementAt(i + 1)));
            const QPointF p3 = _device.map(QPointF(path.elementAt(i + 2)));
            i += 2;
            // Wang's bound: n even steps keep within tolerance of the curve.
            const QPointF d1 = at - 2 * p1 + p2;
            const QPointF d2 = p1 - 2 * p2 + p3;
            const double m = std::sqrt(std::max(QPointF::dotProduct(d1, d1), QPointF::dotProduct(d2, d2)));
            const double steps = std::ceil(std::sqrt(0.75 * m / 0.1));
            const int n = std::isfinite(steps) ? std::clamp(static_cast<int>(steps), 1, 4096) : 1;
            QPointF from = at;
            for (int k = 1; k <= n; ++k) {
                const double t = static_cast<double>(k) / n;
                const double u = 1 - t;
                const QPointF to = k == n ? p3 : u * u * u * at + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
                devicePiece(from, to);
                from = to;
            }
            at = p3;
        }
    }
}

std::vector<std::unique_ptr<StrokeTiles::Tile>>& StrokeTiles::spareTiles() {
    thread_local std::vector<std::unique_ptr<Tile>> spare;
    return spare;
}

std::uint64_t& StrokeTiles::inkCount() {
    thread_local std::uint64_t ink = 0;
    return ink;
}

StrokeTiles::Tile& StrokeTiles::tileAt(int tx, int ty) {
    const QPoint origin(tx * tileSize, ty * tileSize);
    if (_last && _last->origin == origin)
        return *_last;
    for (auto it = _tiles.rbegin(); it != _tiles.rend(); ++it) {
        if ((*it)->origin == origin) {
            _last = it->get();
            return *_last;
        }
    }
    auto& spare = spareTiles();
    if (spare.empty()) {
        _tiles.push_back(std::make_unique<Tile>());
    } else {
        _tiles.push_back(std::move(spare.back()));
        spare.pop_back();
        _tiles.back()->coverage.fill(0);
        _tiles.back()->ink = QRect();
    }
    _last = _tiles.back().get();
    _last->origin = origin;
    return *_last;
}

void StrokeTiles::devicePiece(QPointF a, QPointF b) {
    // The pixels whose centres lie within reach of the piece's box, kept to the device (and
    // within ints) before the conversion.
    const double reach = _radius + 0.5;
    const double limit = 1 << 30;
    const int left = std::max(_deviceRect.left(), strokeTileFloor(std::max(std::min(a.x(), b.x()) - reach + 0.5, -1.0)));
    const int top = std::max(_deviceRect.top(), strokeTileFloor(std::max(std::min(a.y(), b.y()) - reach + 0.5, -1.0)));
    const int right =
        std::min(_deviceRect.right(), strokeTileFloor(std::min(std::max(a.x(), b.x()) + reach - 0.5, limit)));
    const int bottom =
        std::min(_deviceRect.bottom(), strokeTileFloor(std::min(std::max(a.y(), b.y()) + reach - 0.5, limit)));
    if (left > right || top > bottom)
        return;
    // Device rectangles start at 0: plain division finds the tiles.
    for (int ty = top / tileSize; ty <= bottom / tileSize; ++ty) {
        for (int tx = left / tileSize; tx <= right / tileSize; ++tx) {
            Tile& tile = tileAt(tx, ty);
            const QRect area(tile.origin, QSize(tileSize, tileSize));
            rasteriseCapsule(tile.coverage.data(), area, a, b, _radius);
            // The box meets every tile it is walked over.
            const int inkLeft = std::max(left, area.left());
            const int inkTop = std::max(top, area.top());
            const int inkRight = std::min(right, area.right());
            const int inkBottom = std::min(bottom, area.bottom());
            if (tile.ink.isEmpty())
                tile.ink.setCoords(inkLeft, inkTop, inkRight, inkBottom);
            else
                tile.ink.setCoords(std::min(tile.ink.left(), inkLeft), std::min(tile.ink.top(), inkTop),
                                   std::max(tile.ink.right(), inkRight), std::max(tile.ink.bottom(), inkBottom));
        }
    }
}

namespace {

// What every pixel of one capsule shares, in the area's pixels.
struct StrokeCapsule {
    QPointF a, b;
    double dx, dy, ex, ey, nx, ny;
    double reach, endReach, full;
    bool point;
};

// Coverage of one pixel, its centre ux, uy from the capsule's first end. Beside the segment
// the distance is to its line (and the root of a square is the value itself: none to take);
// past an end, to that end. Nothing is covered where the distance reaches the edge: the
// clamp makes that nought.
inline unsigned char strokeCapsulePixel(const StrokeCapsule& k, double ux, double uy) {
    const double along = ux * k.ex + uy * k.ey;
    double c;
    if (along >= 0 && along <= 1 && !k.point) {
        c = k.reach - std::abs(ux * k.nx + uy * k.ny);
    } else {
        const bool past = along > 1;
        const double qx = past ? ux - k.dx : ux;
        const double qy = past ? uy - k.dy : uy;
        c = k.endReach - std::sqrt(qx * qx + qy * qy);
    }
    c = c > 0 ? c : 0;
    return static_cast<unsigned char>((c < k.full ? c : k.full) * 255 + 0.5);
}

} // namespace

void StrokeTiles::rasteriseCapsule(unsigned char* buf, const QRect& area, QPointF a, QPointF b, double radius) {
    // A pixel is covered by the overlap of its width, across the distance from its centre,
    // with the stroke's width: exact for a straight edge along the pixel grid. Round ends
    // measured so gain pi/12 of a pixel each (the filter's spread over a curved edge); their
    // radius is that much smaller, so a dash has the ink of its true area.
    StrokeCapsule k;
    k.a = a;
    k.b = b;
    k.reach = radius + 0.5;
    const double reach = k.reach;
    const double capReach = (radius >= 0.5 ? std::sqrt(radius * radius - 1.0 / 12) : radius) + 0.5;
    k.full = std::min(2 * radius, 1.0);
    // The pixels whose centres lie within reach of the segment's box, kept to the area
    // before the conversion to ints.
    const int x0 = std::max(area.left(), strokeTileFloor(std::max(std::min(a.x(), b.x()) - reach + 0.5, area.left() - 1.0)));
    const int x1 = std::min(area.right(), strokeTileFloor(std::min(std::max(a.x(), b.x()) + reach - 0.5, area.right() + 1.0)));
    const int y0 = std::max(area.top(), strokeTileFloor(std::max(std::min(a.y(), b.y()) - reach + 0.5, area.top() - 1.0)));
    const int y1 =
        std::min(area.bottom(), strokeTileFloor(std::min(std::max(a.y(), b.y()) + reach - 0.5, area.bottom() + 1.0)));
    if (x0 > x1 || y0 > y1)
        return;
    k.dx = b.x() - a.x();
    k.dy = b.y() - a.y();
    const double dx = k.dx;
    const double dy = k.dy;
    const double length2 = dx * dx + dy * dy;
    const double inverse = length2 > 0 ? 1 / length2 : 0;
    const double length = std::sqrt(length2);
    k.ex = dx * inverse;
    k.ey = dy * inverse;
    // The unit normal: a pixel's signed distance from the segment's line.
    k.nx = length > 0 ? dy / length : 0;
    k.ny = length > 0 ? -dx / length : 0;
    // A point's one pixel counts as beside it: a point is a disc of the whole reach.
    k.point = !(length > 0);
    k.endReach = k.point ? reach : capReach;
    // Every covered pixel lies within reach of the segment's line: on a row, within this
    // half width of where the line crosses the row. Nearly level pieces keep their box.
    const double inverseDy = dy != 0 ? 1 / dy : 0;
    const double halfWidth = dy != 0 ? reach * length * std::abs(inverseDy) : 0;
    const double crossStep = dx * inverseDy;
    const bool banded = halfWidth > 0 && halfWidth < 65536;
    // Where the line crosses the first row's centre, less the half pixel to a column's centre.
    double cross = a.x() + (y0 + 0.5 - a.y()) * crossStep - 0.5;
    unsigned char* row = buf + static_cast<std::ptrdiff_t>(y0 - area.top()) * area.width() - area.left();
    const double lowest = x0 - 1.0;
    const double highest = x1 + 1.0;
#ifdef __SSE2__
    // Four pixels at a time in single precision, measured from the first end: near the area
    // that keeps each coverage within a hundredth of a level of the pixel by pixel walk (a
    // byte may round the other way). Far ends take that walk's double precision.
    const double farthest = std::max({std::abs(a.x() - area.left()), std::abs(a.y() - area.top()),
                                      std::abs(b.x() - area.left()), std::abs(b.y() - area.top())});
    if (farthest < 2048) {
        const __m128 vEx = _mm_set1_ps(static_cast<float>(k.ex));
        const __m128 vNx = _mm_set1_ps(static_cast<float>(k.nx));
        const __m128 vDx = _mm_set1_ps(static_cast<float>(dx));
        const __m128 vDy = _mm_set1_ps(static_cast<float>(dy));
        const __m128 vReach = _mm_set1_ps(static_cast<float>(reach));
        const __m128 vEndReach = _mm_set1_ps(static_cast<float>(k.endReach));
        const __m128 vFull = _mm_set1_ps(static_cast<float>(k.full * 255));
        const __m128 vOne = _mm_set1_ps(1);
        const __m128 v255 = _mm_set1_ps(255);
        const __m128 vHalf = _mm_set1_ps(0.5F);
        const __m128 vAbs = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        const __m128 vLanes = _mm_set_ps(3, 2, 1, 0);
        const int right = area.right();
        // A point is a disc of the whole reach, never beside itself.
        const double alongStep = k.point ? 0 : k.ey;
        const double alongBase = k.point ? -1 : 0;
        // The band in 16.16 fixed point, wider on each side by a 256th of a pixel and by the
        // most the rounding of its steps can take from it over the rows. The ends lie near
        // the area and the band is narrower than 65536: nothing leaves 64 bits.
        constexpr std::int64_t unit = 1 << 16;
        std::int64_t crossFixed = static_cast<std::int64_t>(cross * unit);
        const std::int64_t stepFixed = banded ? static_cast<std::int64_t>(crossStep * unit) : 0;
        const std::int64_t halfFixed =
            banded ? static_cast<std::int64_t>(halfWidth * unit) + 256 + (y1 - y0 + 2) : 0;
        const double start = 0.5 - a.x();
        double uy = y0 + 0.5 - a.y();
        for (int y = y0; y <= y1; ++y, uy += 1, crossFixed += stepFixed, row += area.width()) {
            int rx0 = x0;
            int rx1 = x1;
            if (banded) {
                // The columns whose centres lie within the band, kept to the box.
                rx0 = static_cast<int>(std::max<std::int64_t>((crossFixed - halfFixed + unit - 1) >> 16, x0));
                rx1 = static_cast<int>(std::min<std::int64_t>((crossFixed + halfFixed) >> 16, x1));
            }
            const __m128 vUy = _mm_set1_ps(static_cast<float>(uy));
            const __m128 vAlongRow = _mm_set1_ps(static_cast<float>(uy * alongStep + alongBase));
            const __m128 vAcrossRow = _mm_set1_ps(static_cast<float>(uy * k.ny));
            for (int x = rx0; x <= rx1; x += 4) {
                const __m128 ux = _mm_add_ps(_mm_set1_ps(static_cast<float>(x + start)), vLanes);
                const __m128 along = _mm_add_ps(_mm_mul_ps(ux, vEx), vAlongRow);
                const __m128 beside = _mm_and_ps(_mm_cmpge_ps(along, _mm_setzero_ps()), _mm_cmple_ps(along, vOne));
                const __m128 across = _mm_add_ps(_mm_mul_ps(ux, vNx), vAcrossRow);
                __m128 either = _mm_sub_ps(vReach, _mm_and_ps(vAbs, across));
                if (_mm_movemask_ps(beside) != 0xF) {
                    const __m128 past = _mm_cmpgt_ps(along, vOne);
                    const __m128 qx = _mm_sub_ps(ux, _mm_and_ps(past, vDx));
                    const __m128 qy = _mm_sub_ps(vUy, _mm_and_ps(past, vDy));
                    const __m128 end =
                        _mm_sub_ps(vEndReach, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(qx, qx), _mm_mul_ps(qy, qy))));
                    either = _mm_or_ps(_mm_and_ps(beside, either), _mm_andnot_ps(beside, end));
                }
                // Rounded half up, as one at a time.
                const __m128 scaled = _mm_min_ps(_mm_max_ps(_mm_mul_ps(either, v255), _mm_setzero_ps()), vFull);
                const __m128i words = _mm_cvttps_epi32(_mm_add_ps(scaled, vHalf));
                const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(words, words), words);
                if (x + 3 <= right) {
                    // The whole group lies in the area's row: one four-byte maximum. Pixels
                    // past the row's reach take their own coverage, which is none or true.
                    std::uint32_t kept;
                    std::memcpy(&kept, row + x, 4);
                    kept = static_cast<std::uint32_t>(
                        _mm_cvtsi128_si32(_mm_max_epu8(bytes, _mm_cvtsi32_si128(static_cast<int>(kept)))));
                    std::memcpy(row + x, &kept, 4);
                } else {
                    auto four = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
                    for (int i = x; i <= rx1; ++i, four >>= 8) {
                        const auto v = static_cast<unsigned char>(four & 0xFF);
                        row[i] = v > row[i] ? v : row[i];
                    }
                }
            }
        }
        return;
    }
#endif
    double uy = y0 + 0.5 - a.y();
    for (int y = y0; y <= y1; ++y, uy += 1, cross += crossStep, row += area.width()) {
        int rx0 = x0;
        int rx1 = x1;
        if (banded) {
            const double lo = std::max(cross - halfWidth, lowest);
            const double hi = std::min(cross + halfWidth, highest);
            rx0 = static_cast<int>(lo);
            rx0 += lo > rx0 ? 1 : 0;
            rx1 = strokeTileFloor(hi);
            rx0 = std::max(rx0, x0);
            rx1 = std::min(rx1, x1);
        }
        for (int x = rx0; x <= rx1; ++x) {
            const unsigned char v = strokeCapsulePixel(k, x + 0.5 - a.x(), uy);
            row[x] = v > row[x] ? v : row[x];
        }
    }
}

StrokeTiles::~StrokeTiles() {
    compose();
    _painter.restore();
    // Kept for the next stroke, up to a few megabytes.
    auto& spare = spareTiles();
    for (auto& tile : _tiles) {
        if (spare.size() >= 4096)
            break;
        spare.push_back(std::move(tile));
    }
}

void StrokeTiles::compose() {
    // The colour at each coverage, as Qt's own byte multiplication rounds it; strokes in a row
    // often share their colour (a map's arrows, a branch's children).
    struct Shades {
        QRgb colour = 0;
        std::array<QRgb, 256> shade{};
    };
    thread_local Shades last;
    std::array<QRgb, 256>& shade = last.shade;
    if (last.colour != _premultiplied) { // none at first: all nought, as the table of no colour
        last.colour = _premultiplied;
        const quint32 ag = (_premultiplied >> 8) & 0x00FF00FF;
        const quint32 rb = _premultiplied & 0x00FF00FF;
        for (quint32 c = 0; c < 256; ++c) {
            quint32 lo = rb * c;
            lo = (lo + ((lo >> 8) & 0x00FF00FF) + 0x00800080) >> 8;
            quint32 hi = ag * c;
            hi = hi + ((hi >> 8) & 0x00FF00FF) + 0x00800080;
            shade[c] = (lo & 0x00FF00FF) | (hi & 0xFF00FF00);
        }
    }
    std::uint64_t& ink = inkCount();
    for (const auto& tile : _tiles)
        ink += tile->ink.isEmpty() ? 0 : static_cast<std::uint64_t>(tile->ink.width()) * tile->ink.height();
    if (_target) {
        blendInto(*_target, shade);
        return;
    }
    // Tiles go down in whole device pixels, so that neighbours abut whatever the device's scale:
    // drawn in logical units through the scale, their edges would round apart by a pixel. With
    // no world transform the painter holds the device's scale and where the view sits in its
    // window, a fractional number of device pixels on a scaled screen: the scale comes out and
    // the place is rounded, once for every tile.
    const QTransform base = _painter.deviceTransform();
    QTransform place = QTransform::fromScale(1 / _pixelRatio, 1 / _pixelRatio) * base;
    place.setMatrix(place.m11(), place.m12(), place.m13(), place.m21(), place.m22(), place.m23(),
                    std::floor(place.m31() + 0.5), std::floor(place.m32() + 0.5), place.m33());
    _painter.setWorldTransform(place * base.inverted());
    std::vector<QRgb> pixels;
    for (const auto& owned : _tiles) {
        const Tile& tile = *owned;
        const QRect r = tile.ink;
        if (r.isEmpty())
            continue;
        pixels.resize(static_cast<std::size_t>(r.width()) * static_cast<std::size_t>(r.height()));
        QRgb* out = pixels.data();
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const unsigned char* row =
                tile.coverage.data() + (y - tile.origin.y()) * tileSize + (r.left() - tile.origin.x());
            for (int x = 0; x < r.width(); ++x)
                *out++ = shade[row[x]];
        }
        QImage image(reinterpret_cast<const uchar*>(pixels.data()), r.width(), r.height(),
                     r.width() * static_cast<int>(sizeof(QRgb)), QImage::Format_ARGB32_Premultiplied);
        _painter.drawImage(r.topLeft(), image);
    }
}

void StrokeTiles::blendInto(QImage& image, const std::array<QRgb, 256>& shade) const {
    const QRect bounds = image.rect();
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (const auto& owned : _tiles) {
        const Tile& tile = *owned;
        const QRect r = tile.ink.intersected(bounds);
        if (r.isEmpty())
            continue;
        // Groups of four may run on past the ink to the tile's or the image's edge: pixels
        // without coverage are left as they are.
        const int groupsEnd = std::min(tile.origin.x() + tileSize, bounds.right() + 1) - r.left();
        const unsigned char* row =
            tile.coverage.data() + (r.top() - tile.origin.y()) * tileSize + (r.left() - tile.origin.x());
        auto* out = reinterpret_cast<QRgb*>(bits + r.top() * stride) + r.left();
        for (int y = r.top(); y <= r.bottom();
             ++y, row += tileSize, out = reinterpret_cast<QRgb*>(reinterpret_cast<uchar*>(out) + stride)) {
            int x = 0;
#ifdef __SSE2__
            // Four pixels at a time. No coverage leaves a pixel as it is (what the source leaves
            // is all of it, and the byte multiplication by 255 is exact), full coverage of an
            // opaque colour leaves nothing of it: every pixel takes the same sum.
            for (; x < r.width() && x + 4 <= groupsEnd; x += 4) {
                std::uint32_t four;
                std::memcpy(&four, row + x, 4);
                if (four == 0)
                    continue;
                const __m128i source = _mm_set_epi32(static_cast<int>(shade[row[x + 3]]), static_cast<int>(shade[row[x + 2]]),
                                                     static_cast<int>(shade[row[x + 1]]), static_cast<int>(shade[row[x]]));
                const __m128i keep = _mm_sub_epi32(_mm_set1_epi32(255), _mm_srli_epi32(source, 24));
                const __m128i keeps = _mm_or_si128(keep, _mm_slli_epi32(keep, 16));
                const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x));
                auto times = [](__m128i bytes, __m128i by) {
                    __m128i t = _mm_mullo_epi16(bytes, by);
                    t = _mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), _mm_set1_epi16(0x80));
                    return _mm_srli_epi16(t, 8);
                };
                const __m128i zero = _mm_setzero_si128();
                const __m128i lo = times(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi32(keeps, keeps));
                const __m128i hi = times(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi32(keeps, keeps));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_add_epi32(source, _mm_packus_epi16(lo, hi)));
            }
#endif
            for (; x < r.width(); ++x) {
                const unsigned char c = row[x];
                if (c == 0)
                    continue;
                const QRgb source = shade[c];
                const quint32 keep = 255 - qAlpha(source);
                if (keep == 0) {
                    out[x] = source;
                    continue;
                }
                // Qt's byte multiplication of the destination by what the source leaves.
                const quint32 d = out[x];
                quint32 rb = (d & 0x00FF00FF) * keep;
                rb = ((rb + ((rb >> 8) & 0x00FF00FF) + 0x00800080) >> 8) & 0x00FF00FF;
                quint32 ag = ((d >> 8) & 0x00FF00FF) * keep;
                ag = (ag + ((ag >> 8) & 0x00FF00FF) + 0x00800080) & 0xFF00FF00;
                out[x] = source + (rb | ag);
            }
        }
    }
}

} // namespace mindmap
