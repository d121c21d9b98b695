#include "mindmap_engine/src/rendering/paint_utils.h"

#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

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

void strokeDashed(QPainter& painter, const QPainterPath& path, const QPen& pen, const std::vector<double>& pattern) {
    QPen solid = pen;
    solid.setStyle(Qt::SolidLine);
    painter.save();
    painter.setPen(solid);
    painter.setBrush(Qt::NoBrush);
    const bool usable = !pattern.empty() && std::all_of(pattern.begin(), pattern.end(), [](double v) {
        return std::isfinite(v) && v > 0;
    });
    if (!usable) {
        painter.drawPath(path);
        painter.restore();
        return;
    }
    // Walk each contour's flattened polyline; the pattern restarts on every contour.
    for (const QPolygonF& contour : path.toSubpathPolygons()) {
        std::size_t index = 0;
        bool drawing = true;
        double left = pattern[0];
        QPainterPath piece;
        if (drawing && !contour.isEmpty())
            piece.moveTo(contour.front());
        for (qsizetype i = 1; i < contour.size(); ++i) {
            QPointF a = contour[i - 1];
            const QPointF b = contour[i];
            double segment = std::hypot(b.x() - a.x(), b.y() - a.y());
            while (segment > 0) {
                const double step = std::min(segment, left);
                const double t = step / segment;
                const QPointF p = a + (b - a) * t;
                if (drawing)
                    piece.lineTo(p);
                segment -= step;
                left -= step;
                a = p;
                if (left <= 1e-9) {
                    if (drawing) {
                        painter.drawPath(piece);
                        piece = QPainterPath();
                    } else {
                        piece.moveTo(p);
                    }
                    drawing = !drawing;
                    ++index;
                    left = pattern[index % pattern.size()];
                    if (drawing)
                        piece.moveTo(p);
                }
            }
        }
        if (drawing && piece.elementCount() > 1)
            painter.drawPath(piece);
    }
    painter.restore();
}

} // namespace mindmap
