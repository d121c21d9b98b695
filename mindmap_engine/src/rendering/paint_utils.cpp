#include "mindmap_engine/src/rendering/paint_utils.h"

#include "mindmap_engine/src/rendering/stroke_tiles.h"

#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace mindmap {

QColor qcolor(Color argb) { return QColor::fromRgba(argb); }

QColor withAlpha(Color argb, double alpha) {
    QColor c = QColor::fromRgba(argb);
    c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return c;
}

QColor scaledAlpha(Color argb, double factor) {
    QColor c = QColor::fromRgba(argb);
    c.setAlphaF(static_cast<float>(c.alphaF() * std::clamp(factor, 0.0, 1.0)));
    return c;
}

namespace {

// The device rectangle a canvas area covers, limited to the device.
QRect deviceArea(QPainter& painter, const QRectF& area) {
    const QRectF mapped = painter.transform().mapRect(area);
    const QRect device = painter.device() ? QRect(0, 0, painter.device()->width(), painter.device()->height()) : QRect();
    if (!mapped.isValid() || !std::isfinite(mapped.width()) || !std::isfinite(mapped.height()))
        return {};
    return mapped.toAlignedRect().intersected(device);
}

void blurChannel(std::vector<float>& data, int w, int h, const std::vector<float>& kernel, bool horizontal) {
    const int radius = static_cast<int>(kernel.size() / 2);
    std::vector<float> out(data.size(), 0.0F);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float sum = 0;
            for (int k = -radius; k <= radius; ++k) {
                const int sx = horizontal ? x + k : x;
                const int sy = horizontal ? y : y + k;
                if (sx < 0 || sy < 0 || sx >= w || sy >= h)
                    continue;
                sum += data[static_cast<std::size_t>(sy * w + sx)] * kernel[static_cast<std::size_t>(k + radius)];
            }
            out[static_cast<std::size_t>(y * w + x)] = sum;
        }
    }
    data.swap(out);
}

} // namespace

QRectF visibleCanvasArea(const QPainter& painter) {
    const QPaintDevice* device = painter.device();
    if (!device || !painter.transform().isInvertible())
        return {};
    return painter.transform().inverted().mapRect(QRectF(0, 0, device->width(), device->height()));
}

namespace {

struct ClipCubic {
    QPointF p0, p1, p2, p3;
    int depth = 0;
};

// Bounding box of points, as edges (a vertical or horizontal curve has a box of no width).
struct ClipBox {
    double left, top, right, bottom;
};

ClipBox clipBoxOf(std::initializer_list<QPointF> points) {
    ClipBox b{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
              -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (const QPointF& p : points) {
        b.left = std::min(b.left, p.x());
        b.top = std::min(b.top, p.y());
        b.right = std::max(b.right, p.x());
        b.bottom = std::max(b.bottom, p.y());
    }
    return b;
}

bool clipBoxesMeet(const ClipBox& b, const QRectF& area) {
    return b.left <= area.right() && b.right >= area.left() && b.top <= area.bottom() && b.bottom >= area.top();
}

// de Casteljau at one half.
std::pair<ClipCubic, ClipCubic> halveCubic(const ClipCubic& c) {
    const QPointF a = (c.p0 + c.p1) / 2;
    const QPointF b = (c.p1 + c.p2) / 2;
    const QPointF d = (c.p2 + c.p3) / 2;
    const QPointF ab = (a + b) / 2;
    const QPointF bd = (b + d) / 2;
    const QPointF mid = (ab + bd) / 2;
    return {ClipCubic{c.p0, a, ab, mid, c.depth + 1}, ClipCubic{mid, bd, d, c.p3, c.depth + 1}};
}

} // namespace

QPainterPath clipPathToArea(const QPainterPath& path, const QRectF& area, double pieceSize, double wholeUpTo) {
    if (area.isNull() || path.isEmpty())
        return path;
    // Wholly inside and small enough to keep its curves whole: all of it is kept as it is.
    const QRectF box = path.controlPointRect();
    if (box.left() >= area.left() && box.right() <= area.right() && box.top() >= area.top() &&
        box.bottom() <= area.bottom() && box.width() + box.height() <= wholeUpTo)
        return path;
    QPainterPath out;
    QPointF at;
    bool open = false; // out's current point is at
    auto keepFrom = [&](QPointF from) {
        if (!open)
            out.moveTo(from);
        open = true;
    };
    std::vector<ClipCubic> pending;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            at = e;
            open = false;
        } else if (e.isLineTo()) {
            if (clipBoxesMeet(clipBoxOf({at, e}), area)) {
                keepFrom(at);
                out.lineTo(e);
            } else {
                open = false;
            }
            at = e;
        } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
            const ClipCubic whole{at, e, path.elementAt(i + 1), path.elementAt(i + 2)};
            i += 2;
            // A curve up to wholeUpTo across is kept whole; a longer one is split into
            // pieces of pieceSize wherever the area lies, so that it looks the same however
            // the view cuts it.
            const ClipBox all = clipBoxOf({whole.p0, whole.p1, whole.p2, whole.p3});
            const double limit = (all.right - all.left) + (all.bottom - all.top) > wholeUpTo
                                     ? pieceSize
                                     : std::numeric_limits<double>::infinity();
            pending.assign(1, whole);
            while (!pending.empty()) {
                const ClipCubic c = pending.back();
                pending.pop_back();
                const ClipBox b = clipBoxOf({c.p0, c.p1, c.p2, c.p3});
                if (!clipBoxesMeet(b, area)) {
                    open = false;
                    continue;
                }
                if (!((b.right - b.left) + (b.bottom - b.top) > limit) || c.depth >= 30) {
                    keepFrom(c.p0);
                    out.cubicTo(c.p1, c.p2, c.p3);
                    continue;
                }
                const auto [first, second] = halveCubic(c);
                pending.push_back(second);
                pending.push_back(first);
            }
            at = whole.p3;
        }
    }
    return out;
}

namespace {

// The length of the path's control polygon: no shorter than the path.
double controlLength(const QPainterPath& path) {
    double length = 0;
    for (int i = 1; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (!e.isMoveTo())
            length += std::hypot(e.x - path.elementAt(i - 1).x, e.y - path.elementAt(i - 1).y);
    }
    return std::isfinite(length) ? length : 0;
}

} // namespace

void strokeVisible(QPainter& painter, const QPainterPath& path) {
    QRectF visible = visibleCanvasArea(painter);
    if (!visible.isNull()) {
        // The pen's reach beyond the path, and two device pixels of antialiasing.
        const QTransform& t = painter.transform();
        const double scale = std::sqrt(std::abs(t.m11() * t.m22() - t.m12() * t.m21()));
        const QPen& pen = painter.pen();
        const double width = pen.isCosmetic() ? std::max(pen.widthF(), 1.0) / scale : std::max(pen.widthF(), 1.0);
        const double reach = width + (scale > 0 ? 2 / scale : 0);
        if (std::isfinite(reach))
            visible = visible.adjusted(-reach, -reach, reach, reach);
        else
            visible = {};
        // Curves up to 2048 device pixels across (width and height together) are drawn
        // whole; longer ones in pieces of 32. Qt flattens a curve into at most 512 segments
        // and its rasteriser's work on one long slanted edge grows with the square of its
        // length, so the nearly straight stretches of long branches cost most when whole.
        const QPainterPath kept = clipPathToArea(path, visible, scale > 0 ? 32 / scale : 0, scale > 0 ? 2048 / scale : 0);
        if (auto tiles = StrokeTiles::make(painter, pen)) {
            tiles->path(kept);
        } else {
            painter.drawPath(kept);
            StrokeTiles::noteInk(static_cast<std::uint64_t>(controlLength(kept) * scale * std::max(pen.widthF() * scale, 1.0)));
        }
        return;
    }
    painter.drawPath(path);
}

void drawInLayer(QPainter& painter, const QRectF& area, double opacity, const std::function<void(QPainter&)>& draw) {
    const QRect target = deviceArea(painter, area);
    if (target.isEmpty())
        return;
    QImage layer(target.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        lp.setRenderHints(painter.renderHints());
        QTransform t = painter.transform();
        t *= QTransform::fromTranslate(-target.left(), -target.top());
        lp.setTransform(t);
        draw(lp);
    }
    painter.save();
    painter.resetTransform();
    painter.setOpacity(painter.opacity() * std::clamp(opacity, 0.0, 1.0));
    painter.drawImage(target.topLeft(), layer);
    painter.restore();
}

void strokeBlurred(QPainter& painter, const QPainterPath& path, const QPen& pen, double sigma) {
    const double margin = pen.widthF() + 3 * sigma;
    const QRectF stroked = path.boundingRect().adjusted(-margin, -margin, margin, margin);
    const QRect target = deviceArea(painter, stroked);
    if (target.isEmpty())
        return;
    QImage layer(target.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        QTransform t = painter.transform();
        t *= QTransform::fromTranslate(-target.left(), -target.top());
        lp.setTransform(t);
        lp.setPen(pen);
        lp.setBrush(Qt::NoBrush);
        lp.drawPath(path);
    }
    const int radius = std::max(1, static_cast<int>(std::ceil(sigma * 3)));
    std::vector<float> kernel(static_cast<std::size_t>(2 * radius + 1));
    float total = 0;
    for (int k = -radius; k <= radius; ++k) {
        const float v = static_cast<float>(std::exp(-(k * k) / (2 * sigma * sigma)));
        kernel[static_cast<std::size_t>(k + radius)] = v;
        total += v;
    }
    for (float& v : kernel)
        v /= total;
    const int w = layer.width();
    const int h = layer.height();
    // Premultiplied channels blur independently.
    std::vector<std::vector<float>> channels(4, std::vector<float>(static_cast<std::size_t>(w * h)));
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(layer.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const auto i = static_cast<std::size_t>(y * w + x);
            channels[0][i] = static_cast<float>(qAlpha(row[x]));
            channels[1][i] = static_cast<float>(qRed(row[x]));
            channels[2][i] = static_cast<float>(qGreen(row[x]));
            channels[3][i] = static_cast<float>(qBlue(row[x]));
        }
    }
    for (auto& channel : channels) {
        blurChannel(channel, w, h, kernel, true);
        blurChannel(channel, w, h, kernel, false);
    }
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(layer.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const auto i = static_cast<std::size_t>(y * w + x);
            auto c = [&](int ch) { return std::clamp(static_cast<int>(std::lround(channels[static_cast<std::size_t>(ch)][i])), 0, 255); };
            const int a = c(0);
            row[x] = qRgba(std::min(c(1), a), std::min(c(2), a), std::min(c(3), a), a);
        }
    }
    painter.save();
    painter.resetTransform();
    painter.drawImage(target.topLeft(), layer);
    painter.restore();
}

namespace {

// The dash state along a contour: which entry, how much of it is left, drawing or not.
struct DashWalk {
    const std::vector<double>& pattern;
    double cycle; // one whole repeat: two passes for an odd-length pattern
    std::size_t index = 0;
    double left;
    bool drawing = true;

    explicit DashWalk(const std::vector<double>& p)
        : pattern(p), cycle(0), left(p[0]) {
        for (double v : p)
            cycle += v;
        if (p.size() % 2 == 1)
            cycle *= 2;
    }
    void next() {
        drawing = !drawing;
        ++index;
        left = pattern[index % pattern.size()];
    }
    // Moves on by a distance without drawing; whole cycles are skipped at once.
    void skip(double distance) {
        if (distance > cycle)
            distance = std::fmod(distance, cycle) + cycle;
        while (distance > 0) {
            const double step = std::min(distance, left);
            distance -= step;
            left -= step;
            if (left <= 1e-9)
                next();
        }
    }
};

// The part of segment a→b inside rect, as parameters t0 ≤ t1, or none (Liang–Barsky).
std::optional<std::pair<double, double>> clipSegment(QPointF a, QPointF b, const QRectF& rect) {
    double t0 = 0;
    double t1 = 1;
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() - rect.left(), rect.right() - a.x(), a.y() - rect.top(), rect.bottom() - a.y()};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return std::nullopt;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return std::nullopt;
    }
    return std::pair{t0, t1};
}

} // namespace

void strokeDashed(QPainter& painter, const QPainterPath& path, const QPen& pen, const std::vector<double>& pattern) {
    QPen solid = pen;
    solid.setStyle(Qt::SolidLine);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    const bool usable = !pattern.empty() && std::all_of(pattern.begin(), pattern.end(), [](double v) {
        return std::isfinite(v) && v > 0;
    });
    const QTransform& t = painter.transform();
    const double deviceScale = std::sqrt(std::abs(t.m11() * t.m22() - t.m12() * t.m21()));
    if (usable) {
        double on = 0;
        double all = 0;
        for (std::size_t i = 0; i < pattern.size() * (pattern.size() % 2 == 1 ? 2 : 1); ++i) {
            const double v = pattern[i % pattern.size()];
            all += v;
            on += i % 2 == 0 ? v : 0;
        }
        // Dashes finer than a device pixel show as a fainter solid line.
        if (all * deviceScale < 2) {
            QColor c = solid.color();
            c.setAlphaF(static_cast<float>(c.alphaF() * on / all));
            solid.setColor(c);
            painter.setPen(solid);
            strokeVisible(painter, path);
            painter.restore();
            return;
        }
    }
    painter.setPen(solid);
    if (!usable) {
        strokeVisible(painter, path);
        painter.restore();
        return;
    }
    // Walk each contour's flattened polyline; the pattern restarts on every contour. Only
    // the dashes on screen are built, and each is stroked by itself: the rasteriser's work
    // on one path of thousands of round-capped dashes grows far faster than their number.
    QRectF visible = visibleCanvasArea(painter);
    const double margin = pen.widthF() + 2;
    if (!visible.isNull())
        visible = visible.adjusted(-margin, -margin, margin, margin);
    // Round dashes go to our own rasteriser where it can serve the painter; otherwise each
    // is one path through its pieces, joined with the pen's joins.
    std::unique_ptr<StrokeTiles> tiles = StrokeTiles::make(painter, solid);
    QPainterPath dash; // the pieces of the dash being walked
    auto flush = [&] {
        if (!tiles && !dash.isEmpty()) {
            painter.drawPath(dash);
            dash.clear();
        }
    };
    auto addPiece = [&](QPointF from, QPointF to) {
        if (tiles) {
            tiles->piece(from, to);
        } else {
            if (dash.isEmpty() || dash.currentPosition() != from)
                dash.moveTo(from);
            dash.lineTo(to);
        }
    };
    for (const QPolygonF& contour : path.toSubpathPolygons()) {
        DashWalk walk(pattern);
        for (qsizetype i = 1; i < contour.size(); ++i) {
            const QPointF a = contour[i - 1];
            const QPointF b = contour[i];
            const double length = std::sqrt((b.x() - a.x()) * (b.x() - a.x()) + (b.y() - a.y()) * (b.y() - a.y()));
            if (length <= 0)
                continue;
            double from = 0;
            double to = length;
            if (!visible.isNull()) {
                const auto inside = clipSegment(a, b, visible);
                if (!inside) {
                    flush();
                    walk.skip(length);
                    continue;
                }
                from = inside->first * length;
                to = inside->second * length;
                if (from > 0)
                    flush();
                walk.skip(from);
            }
            const QPointF unit = (b - a) / length;
            double at = from;
            while (at < to) {
                const double step = std::min(to - at, walk.left);
                if (walk.drawing)
                    addPiece(a + unit * at, a + unit * (at + step));
                at += step;
                walk.left -= step;
                if (walk.left <= 1e-9) {
                    if (walk.drawing)
                        flush();
                    walk.next();
                }
            }
            if (to < length)
                flush();
            walk.skip(length - to);
        }
        flush();
    }
    tiles.reset();
    painter.restore();
}

} // namespace mindmap
