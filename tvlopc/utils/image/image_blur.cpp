#include "utils/image/image_blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// Box widths whose three passes give the variance of the Gaussian.
std::array<int, 3> boxRadii(double sigma) {
    const int n = 3;
    const double ideal = std::sqrt(12.0 * sigma * sigma / n + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) {
        --lower;
    }
    const int upper = lower + 2;
    const double m =
        (12.0 * sigma * sigma - n * lower * lower - 4.0 * n * lower - 3.0 * n) / (-4.0 * lower - 4);
    const int smaller = static_cast<int>(std::lround(m));
    std::array<int, 3> radii{};
    for (int i = 0; i < n; ++i) {
        radii[i] = ((i < smaller ? lower : upper) - 1) / 2;
    }
    return radii;
}

// One box pass over `count` pixels spaced `stride` apart, from src into dst, four channels.
void boxLine(const quint32* src, quint32* dst, int count, int stride, int r) {
    if (r <= 0 || count <= 0) {
        for (int i = 0; i < count; ++i) {
            dst[i * stride] = src[i * stride];
        }
        return;
    }
    const int width = 2 * r + 1;
    auto at = [&](int i) { return src[std::clamp(i, 0, count - 1) * stride]; };
    std::array<qint64, 4> sum{};
    auto add = [&](quint32 px, int sign) {
        sum[0] += sign * qint64(px & 0xff);
        sum[1] += sign * qint64((px >> 8) & 0xff);
        sum[2] += sign * qint64((px >> 16) & 0xff);
        sum[3] += sign * qint64(px >> 24);
    };
    for (int i = -r; i <= r; ++i) {
        add(at(i), 1);
    }
    for (int i = 0; i < count; ++i) {
        const quint32 c0 = quint32((sum[0] + width / 2) / width);
        const quint32 c1 = quint32((sum[1] + width / 2) / width);
        const quint32 c2 = quint32((sum[2] + width / 2) / width);
        const quint32 c3 = quint32((sum[3] + width / 2) / width);
        dst[i * stride] = c0 | (c1 << 8) | (c2 << 16) | (c3 << 24);
        add(at(i + r + 1), 1);
        add(at(i - r), -1);
    }
}

} // namespace

QImage ImageBlur::gaussian(const QImage& image, double sigma) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (out.isNull() || !std::isfinite(sigma) || sigma < 0.25) {
        return out;
    }
    const int w = out.width();
    const int h = out.height();
    // Premultiplied channels average without dark fringes at transparent edges.
    std::vector<quint32> a(static_cast<size_t>(w) * h);
    std::vector<quint32> b(a.size());
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const quint32*>(out.constScanLine(y));
        std::copy(line, line + w, a.begin() + static_cast<qsizetype>(y) * w);
    }
    for (int r : boxRadii(sigma)) {
        for (int y = 0; y < h; ++y) {
            boxLine(a.data() + static_cast<size_t>(y) * w, b.data() + static_cast<size_t>(y) * w, w, 1, r);
        }
        for (int x = 0; x < w; ++x) {
            boxLine(b.data() + x, a.data() + x, h, w, r);
        }
    }
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<quint32*>(out.scanLine(y));
        std::copy(a.begin() + static_cast<qsizetype>(y) * w, a.begin() + static_cast<qsizetype>(y + 1) * w,
                  line);
    }
    return out;
}
