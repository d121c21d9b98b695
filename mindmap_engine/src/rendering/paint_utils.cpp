#include "mindmap_engine/src/rendering/paint_utils.h"

#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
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
            painter.drawPath(path);
            painter.restore();
            return;
        }
    }
    painter.setPen(solid);
    if (!usable) {
        painter.drawPath(path);
        painter.restore();
        return;
    }
    // Walk each contour's flattened polyline; the pattern restarts on every contour. Only
    // the dashes on screen are built, into one path stroked once.
    QRectF visible = visibleCanvasArea(painter);
    const double margin = pen.widthF() + 2;
    if (!visible.isNull())
        visible = visible.adjusted(-margin, -margin, margin, margin);
    QPainterPath dashes;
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
                    walk.skip(length);
                    continue;
                }
                from = inside->first * length;
                to = inside->second * length;
                walk.skip(from);
            }
            const QPointF unit = (b - a) / length;
            double at = from;
            while (at < to) {
                const double step = std::min(to - at, walk.left);
                if (walk.drawing) {
                    dashes.moveTo(a + unit * at);
                    dashes.lineTo(a + unit * (at + step));
                }
                at += step;
                walk.left -= step;
                if (walk.left <= 1e-9)
                    walk.next();
            }
            walk.skip(length - to);
        }
    }
    painter.drawPath(dashes);
    painter.restore();
}

} // namespace mindmap
