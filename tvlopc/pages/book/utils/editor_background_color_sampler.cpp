/*
 * Reduces an encoded picture to one opaque average colour. sample() copies the test hook, hands
 * the bytes to a worker and awaits its answer; the worker decodes, shrinks the pixels through
 * areaAverage, weighs them by opacity in linear light and packs the result as ARGB. A failed
 * decode, or a picture with no pixel opaque enough, comes back as an empty optional. The hook is
 * shared between threads, and hookMutex guards it.
 */
#include "pages/book/utils/editor_background_color_sampler.h"

#include "utils/image/shown_image_decoder.h"
#include <QImage>
#include <QMutex>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <qcoro/qcorofuture.h>
#include <vector>

namespace {
QMutex hookMutex;
// Returns a reference to the shared hook itself, so callers hold hookMutex for as long as they use
// it.
std::function<void()>& workerHook() {
    static std::function<void()> hook;
    return hook;
}

// Channels run from 0 to 1. Averaging black and white in linear light gives about 0.735 once
// encoded again, where averaging the encoded values would give a darker 0.5.
double toLinear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Premultiplied ARGB channels of one pixel, as reals.
struct Px {
    double a = 0, r = 0, g = 0, b = 0;
};

// Each target pixel is the coverage-weighted average of the source pixels under it
// (premultiplied, so transparent pixels do not darken their neighbours).
std::vector<Px> areaAverage(const QImage& src, int tw, int th) {
    const int sw = src.width();
    const int sh = src.height();
    std::vector<Px> out(static_cast<size_t>(tw) * th);
    // Source pixels per target pixel, at least 1 because the caller never asks for more than the
    // source has. A width of 60 gives 2.5: target 1 spans 2.5 to 5.0, so column 2 counts half and
    // columns 3 and 4 count fully.
    const double fx = double(sw) / tw;
    const double fy = double(sh) / th;
    for (int ty = 0; ty < th; ++ty) {
        const double y0 = ty * fy;
        const double y1 = y0 + fy;
        for (int tx = 0; tx < tw; ++tx) {
            const double x0 = tx * fx;
            const double x1 = x0 + fx;
            Px sum;
            double area = 0;
            for (int sy = int(std::floor(y0)); sy < std::min(sh, int(std::ceil(y1))); ++sy) {
                const double wy = std::min(y1, sy + 1.0) - std::max(y0, double(sy));
                const QRgb* line = reinterpret_cast<const QRgb*>(src.constScanLine(sy));
                for (int sx = int(std::floor(x0)); sx < std::min(sw, int(std::ceil(x1))); ++sx) {
                    const double w = wy * (std::min(x1, sx + 1.0) - std::max(x0, double(sx)));
                    const QRgb p = line[sx];
                    sum.a += w * qAlpha(p);
                    sum.r += w * qRed(p);
                    sum.g += w * qGreen(p);
                    sum.b += w * qBlue(p);
                    area += w;
                }
            }
            if (area > 0) {
                out[static_cast<size_t>(ty) * tw + tx] = {sum.a / area, sum.r / area, sum.g / area,
                                                          sum.b / area};
            }
        }
    }
    return out;
}
} // namespace

void EditorBackgroundColorSampler::setWorkerHookForTesting(std::function<void()> hook) {
    QMutexLocker lock(&hookMutex);
    workerHook() = std::move(hook);
}

double EditorBackgroundColorSampler::_toSrgb(double x) {
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

std::optional<quint32> EditorBackgroundColorSampler::_sampleBackgroundArgb(const QByteArray& bytes) {
    // Cloud backgrounds come from outside: a small copy holds every colour the 24 × 24 average sees.
    const QImage decoded =
        ShownImageDecoder::decodeBytes(bytes, ShownImageSize{1024, 1024, ImageResizePolicy::shrink}).image;
    if (decoded.isNull() || decoded.width() <= 0 || decoded.height() <= 0) {
        return std::nullopt;
    }
    // areaAverage reads each line as QRgb values and needs them premultiplied, whatever format the
    // decoder gave.
    const QImage src = decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int tw = std::min(src.width(), 24);
    const int th = std::min(src.height(), 24);
    const std::vector<Px> pixels = areaAverage(src, tw, th);

    double weight = 0, sr = 0, sg = 0, sb = 0;
    for (const Px& p : pixels) {
        const double a = p.a / 255.0;
        // Also keeps zero alpha out of the divisions below.
        if (a <= 0.05) {
            continue;
        }
        // Back to straight channels before linearising.
        const double r = std::clamp(p.r / p.a, 0.0, 1.0);
        // Both values are on the 0 to 255 scale, so a premultiplied 64 at alpha 128 gives 0.5; the
        // clamp catches rounding.
        const double g = std::clamp(p.g / p.a, 0.0, 1.0);
        const double b = std::clamp(p.b / p.a, 0.0, 1.0);
        weight += a;
        sr += a * toLinear(r);
        sg += a * toLinear(g);
        sb += a * toLinear(b);
    }
    if (!(weight > 0)) {
        return std::nullopt;
    }
    auto encode = [weight](double sum) {
        return static_cast<quint32>(
            std::clamp(static_cast<int>(std::lround(_toSrgb(sum / weight) * 255.0)), 0, 255));
    };
    return 0xFF000000u + encode(sr) * 65536u + encode(sg) * 256u + encode(sb);
}

QCoro::Task<std::optional<QColor>> EditorBackgroundColorSampler::sample(QByteArray bytes) {
    std::function<void()> hook;
    {
        // The lock covers only the copy; the hook runs unlocked, so a test can hold the worker
        // without blocking setWorkerHookForTesting.
        QMutexLocker lock(&hookMutex);
        hook = workerHook();
    }
    // A named future, not a temporary inside co_await: g++ 12 may destroy those twice.
    QFuture<std::optional<quint32>> sampling = QtConcurrent::run([bytes, hook] {
        if (hook) {
            hook();
        }
        return _sampleBackgroundArgb(bytes);
    });
    const std::optional<quint32> argb = co_await sampling;
    if (!argb) {
        co_return std::nullopt;
    }
    co_return QColor::fromRgba(*argb);
}
