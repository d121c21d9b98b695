#include "utils/image/image_blur.h"

#include <QtConcurrent/QtConcurrentMap>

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

// One box pass along a row of `count` pixels from src into dst, the four byte channels apart;
// beyond the ends the last pixel repeats.
void boxRow(const quint32* src, quint32* dst, int count, int r) {
    if (r <= 0) {
        std::copy(src, src + count, dst);
        return;
    }
    const int width = 2 * r + 1;
    const int half = width / 2;
    int s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    auto add = [&](quint32 px) {
        s0 += px & 0xff;
        s1 += (px >> 8) & 0xff;
        s2 += (px >> 16) & 0xff;
        s3 += px >> 24;
    };
    auto sub = [&](quint32 px) {
        s0 -= px & 0xff;
        s1 -= (px >> 8) & 0xff;
        s2 -= (px >> 16) & 0xff;
        s3 -= px >> 24;
    };
    auto at = [&](int i) { return src[i < 0 ? 0 : (i >= count ? count - 1 : i)]; };
    for (int i = -r; i <= r; ++i) {
        add(at(i));
    }
    for (int i = 0; i < count; ++i) {
        dst[i] = quint32((s0 + half) / width) | (quint32((s1 + half) / width) << 8) |
                 (quint32((s2 + half) / width) << 16) | (quint32((s3 + half) / width) << 24);
        add(at(i + r + 1));
        sub(at(i - r));
    }
}

// Rows of w pixels into columns: dst is h wide.
void transpose(const quint32* src, quint32* dst, int w, int h) {
    constexpr int block = 32;
    for (int by = 0; by < h; by += block) {
        for (int bx = 0; bx < w; bx += block) {
            const int yEnd = std::min(h, by + block);
            const int xEnd = std::min(w, bx + block);
            for (int y = by; y < yEnd; ++y) {
                for (int x = bx; x < xEnd; ++x) {
                    dst[static_cast<size_t>(x) * h + y] = src[static_cast<size_t>(y) * w + x];
                }
            }
        }
    }
}

void blurRows(std::vector<quint32>& a, std::vector<quint32>& b, int w, int h,
              const std::array<int, 3>& radii) {
    for (int r : radii) {
        for (int y = 0; y < h; ++y) {
            boxRow(a.data() + static_cast<size_t>(y) * w, b.data() + static_cast<size_t>(y) * w, w, r);
        }
        std::swap(a, b);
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
    const std::array<int, 3> radii = boxRadii(sigma);
    // Premultiplied channels average without dark fringes at transparent edges. Rows are
    // blurred, the bitmap turned, its rows (the columns) blurred, and turned back: every pass
    // walks memory in order.
    std::vector<quint32> a(static_cast<size_t>(w) * h);
    std::vector<quint32> b(a.size());
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const quint32*>(out.constScanLine(y));
        std::copy(line, line + w, a.begin() + static_cast<qsizetype>(y) * w);
    }
    blurRows(a, b, w, h, radii);
    transpose(a.data(), b.data(), w, h);
    std::swap(a, b);
    blurRows(a, b, h, w, radii);
    transpose(a.data(), b.data(), h, w);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<quint32*>(out.scanLine(y));
        std::copy(b.begin() + static_cast<qsizetype>(y) * w, b.begin() + static_cast<qsizetype>(y + 1) * w,
                  line);
    }
    return out;
}
