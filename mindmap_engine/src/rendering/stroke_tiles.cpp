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
    const double reach = _radius + 1;
    const QRect box = QRect(QPoint(static_cast<int>(std::floor(std::min(a.x(), b.x()) - reach)),
                                   static_cast<int>(std::floor(std::min(a.y(), b.y()) - reach))),
                            QPoint(static_cast<int>(std::ceil(std::max(a.x(), b.x()) + reach)),
                                   static_cast<int>(std::ceil(std::max(a.y(), b.y()) + reach))))
                          .intersected(_deviceRect);
    if (box.isEmpty())
        return;
    // Device rectangles start at 0: plain division finds the tiles.
    for (int ty = box.top() / tileSize; ty <= box.bottom() / tileSize; ++ty) {
        for (int tx = box.left() / tileSize; tx <= box.right() / tileSize; ++tx) {
            Tile& tile = tileAt(tx, ty);
            const QRect area(tile.origin, QSize(tileSize, tileSize));
            rasteriseCapsule(tile.coverage.data(), area, a, b, _radius);
            // The box meets every tile it is walked over.
            const QRect ink(QPoint(std::max(box.left(), area.left()), std::max(box.top(), area.top())),
                            QPoint(std::min(box.right(), area.right()), std::min(box.bottom(), area.bottom())));
            tile.ink = tile.ink.isEmpty()
                           ? ink
                           : QRect(QPoint(std::min(tile.ink.left(), ink.left()), std::min(tile.ink.top(), ink.top())),
                                   QPoint(std::max(tile.ink.right(), ink.right()),
                                          std::max(tile.ink.bottom(), ink.bottom())));
        }
    }
}

void StrokeTiles::rasteriseCapsule(unsigned char* buf, const QRect& area, QPointF a, QPointF b, double radius) {
    // A pixel is covered by the overlap of its width, across the distance from its centre,
    // with the stroke's width: exact for a straight edge along the pixel grid. Round ends
    // measured so gain pi/12 of a pixel each (the filter's spread over a curved edge); their
    // radius is that much smaller, so a dash has the ink of its true area.
    const double reach = radius + 0.5;
    const double capReach = (radius >= 0.5 ? std::sqrt(radius * radius - 1.0 / 12) : radius) + 0.5;
    const double full = std::min(2 * radius, 1.0);
    const int x0 = std::max(area.left(), strokeTileFloor(std::min(a.x(), b.x()) - reach));
    const int x1 = std::min(area.right(), strokeTileFloor(std::max(a.x(), b.x()) + reach) + 1);
    const int y0 = std::max(area.top(), strokeTileFloor(std::min(a.y(), b.y()) - reach));
    const int y1 = std::min(area.bottom(), strokeTileFloor(std::max(a.y(), b.y()) + reach) + 1);
    if (x0 > x1 || y0 > y1)
        return;
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double length2 = dx * dx + dy * dy;
    const double inverse = length2 > 0 ? 1 / length2 : 0;
    const double length = std::sqrt(length2);
    const double ex = dx * inverse;
    const double ey = dy * inverse;
    const double inverseDy = dy != 0 ? 1 / dy : 0;
    // Every covered pixel lies within reach of the segment's line: on a row, within this
    // half width of where the line crosses the row's centre. Caps reach less than that.
    const double halfWidth = dy != 0 ? reach * length * std::abs(inverseDy) : 0;
    const double crossStep = dx * inverseDy;
    const bool banded = halfWidth > 0 && halfWidth < 65536; // nearly level pieces keep their box, and ints
    // The rows whose reach up and down stays within the segment's height.
    const double midTop = banded ? a.y() + std::min(0.0, dy) + reach - 0.5 : 1;
    const double midBottom = banded ? a.y() + std::max(0.0, dy) - reach - 0.5 : 0;
    // The unit normal: a pixel's signed distance from the segment's line.
    const double nx = length > 0 ? dy / length : 0;
    const double ny = length > 0 ? -dx / length : 0;
    // A point's one pixel counts as beside it: a point is a disc of the whole reach.
    const bool point = !(length > 0);
    const double endReach = point ? reach : capReach;
    const int stride = area.width();
#ifdef __SSE2__
    const __m128d vAx = _mm_set1_pd(a.x());
    const __m128d vEx = _mm_set1_pd(ex);
    const __m128d vNx = _mm_set1_pd(nx);
    const __m128d vDx = _mm_set1_pd(dx);
    const __m128d vDy = _mm_set1_pd(dy);
    const __m128d vReach = _mm_set1_pd(reach);
    const __m128d vEndReach = _mm_set1_pd(endReach);
    const __m128d vFull = _mm_set1_pd(full);
    const __m128d vZero = _mm_setzero_pd();
    const __m128d vOne = _mm_set1_pd(1);
    const __m128d v255 = _mm_set1_pd(255);
    const __m128d vHalf = _mm_set1_pd(0.5);
    const __m128d vSign = _mm_set1_pd(-0.0);
    const __m128d vSegment = _mm_castsi128_pd(_mm_set1_epi32(point ? 0 : -1));
#endif
    for (int y = y0; y <= y1; ++y) {
        const double uy = y + 0.5 - a.y();
        // The columns this row can touch: the part of the segment within reach of the row,
        // widened by the reach. Away from the ends the band around the line below is the
        // narrower bound of the two.
        int rx0 = x0;
        int rx1 = x1;
        if (!(y >= midTop && y <= midBottom)) {
            double lo = std::min(a.x(), b.x());
            double hi = std::max(a.x(), b.x());
            if (dy != 0) {
                const double ta = std::clamp((uy - reach) * inverseDy, 0.0, 1.0);
                const double tb = std::clamp((uy + reach) * inverseDy, 0.0, 1.0);
                lo = a.x() + std::min(ta, tb) * dx;
                hi = a.x() + std::max(ta, tb) * dx;
                if (lo > hi)
                    std::swap(lo, hi);
            }
            rx0 = std::max(x0, strokeTileFloor(lo - reach));
            rx1 = std::min(x1, strokeTileFloor(hi + reach) + 1);
        }
        if (banded) {
            // A pixel at column x has its centre at x + 0.5. One found at the half width itself
            // would be covered by nothing.
            const double cross = a.x() + uy * crossStep - 0.5;
            rx0 = std::max(rx0, -strokeTileFloor(halfWidth - cross));
            rx1 = std::min(rx1, strokeTileFloor(cross + halfWidth));
        }
        unsigned char* row = buf + static_cast<std::ptrdiff_t>(y - area.top()) * stride - area.left();
        const double alongRow = uy * ey;
        const double acrossRow = uy * ny;
        int x = rx0;
#ifdef __SSE2__
        // Four pixels at a time, with the same operations as one at a time below, so the
        // same bytes; only while all four lie in the area's row.
        const __m128d vUy = _mm_set1_pd(uy);
        const __m128d vAlongRow = _mm_set1_pd(alongRow);
        const __m128d vAcrossRow = _mm_set1_pd(acrossRow);
        // Coverage of the pixels whose centres are left and left + 1, scaled to bytes.
        auto pair = [&](double left) {
            const __m128d ux = _mm_sub_pd(_mm_set_pd(left + 1, left), vAx);
            const __m128d along = _mm_add_pd(_mm_mul_pd(ux, vEx), vAlongRow);
            const __m128d beside =
                _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(along, vZero), _mm_cmple_pd(along, vOne)), vSegment);
            const __m128d across = _mm_add_pd(_mm_mul_pd(ux, vNx), vAcrossRow);
            const __m128d body = _mm_sub_pd(vReach, _mm_andnot_pd(vSign, across));
            const __m128d past = _mm_cmpgt_pd(along, vOne);
            const __m128d qx = _mm_sub_pd(ux, _mm_and_pd(past, vDx));
            const __m128d qy = _mm_sub_pd(vUy, _mm_and_pd(past, vDy));
            const __m128d end =
                _mm_sub_pd(vEndReach, _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(qx, qx), _mm_mul_pd(qy, qy))));
            const __m128d either = _mm_or_pd(_mm_and_pd(beside, body), _mm_andnot_pd(beside, end));
            return _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_min_pd(_mm_max_pd(either, vZero), vFull), v255), vHalf));
        };
        for (; x <= rx1 && x + 3 <= area.right(); x += 4) {
            const double left = x + 0.5;
            const __m128i words = _mm_unpacklo_epi64(pair(left), pair(left + 2));
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(words, words), words);
            std::uint32_t kept;
            std::memcpy(&kept, row + x, 4);
            kept = static_cast<std::uint32_t>(
                _mm_cvtsi128_si32(_mm_max_epu8(bytes, _mm_cvtsi32_si128(static_cast<int>(kept)))));
            std::memcpy(row + x, &kept, 4);
        }
#endif
        for (; x <= rx1; ++x) {
            const double ux = x + 0.5 - a.x();
            const double along = ux * ex + alongRow;
            // Beside the segment the distance is to its line (and the root of a square is the
            // value itself: none to take); past an end, to that end. Nothing is covered where
            // the distance reaches the edge: the clamp makes that nought.
            double c;
            if (along >= 0 && along <= 1 && !point) {
                c = reach - std::abs(ux * nx + acrossRow);
            } else {
                const bool past = along > 1;
                const double qx = past ? ux - dx : ux;
                const double qy = past ? uy - dy : uy;
                c = endReach - std::sqrt(qx * qx + qy * qy);
            }
            c = c > 0 ? c : 0;
            const auto v = static_cast<unsigned char>((c < full ? c : full) * 255 + 0.5);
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
    // The colour at each coverage, as Qt's own byte multiplication rounds it.
    std::array<QRgb, 256> shade;
    const quint32 ag = (_premultiplied >> 8) & 0x00FF00FF;
    const quint32 rb = _premultiplied & 0x00FF00FF;
    for (quint32 c = 0; c < 256; ++c) {
        quint32 lo = rb * c;
        lo = (lo + ((lo >> 8) & 0x00FF00FF) + 0x00800080) >> 8;
        quint32 hi = ag * c;
        hi = hi + ((hi >> 8) & 0x00FF00FF) + 0x00800080;
        shade[c] = (lo & 0x00FF00FF) | (hi & 0xFF00FF00);
    }
    if (_target) {
        blendInto(*_target, shade);
        return;
    }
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
        image.setDevicePixelRatio(_pixelRatio);
        _painter.drawImage(QPointF(r.left() / _pixelRatio, r.top() / _pixelRatio), image);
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
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const unsigned char* row =
                tile.coverage.data() + (y - tile.origin.y()) * tileSize + (r.left() - tile.origin.x());
            auto* out = reinterpret_cast<QRgb*>(bits + y * stride) + r.left();
            int x = 0;
#ifdef __SSE2__
            // Four pixels at a time. No coverage leaves a pixel as it is (what the source leaves
            // is all of it, and the byte multiplication by 255 is exact), full coverage of an
            // opaque colour leaves nothing of it: every pixel takes the same sum.
            for (; x + 4 <= r.width(); x += 4) {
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
