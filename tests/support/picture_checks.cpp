/*
 * Measures a captured image by walking its pixels. A widget's place is first turned into image
 * pixels; the counts and means then work on such a rectangle, clipped again to the picture so that
 * no pixel outside it is read. The theme check joins them: lightness first, then the pixels that
 * stand out from the region's commonest colour. Nothing is kept between calls.
 */
#include "support/picture_checks.h"

#include <QHash>
#include <QWidget>
#include <cstdlib>

namespace tvlo::test {

QRect regionOf(const QImage& img, QWidget* captured, QWidget* child) {
    const double ratio = img.devicePixelRatio();
    const QRect local(child->mapTo(captured, QPoint(0, 0)), child->size());
    // Widget geometry is in logical pixels, the image in device pixels: at ratio 1.5 a left edge
    // of 10 becomes 15. Fractions are cut off.
    const QRect scaled(QPoint(int(local.left() * ratio), int(local.top() * ratio)),
                       QSize(int(local.width() * ratio), int(local.height() * ratio)));
    return scaled.intersected(img.rect());
}

QColor plateColor(const QImage& img, const QRect& region) {
    QHash<QRgb, int> counts;
    const QRect r = region.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            ++counts[img.pixel(x, y)];
        }
    }
    // An empty region leaves this at 0, transparent black. Between equally common colours the
    // hash's iteration order decides.
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgba(best);
}

int inkPixels(const QImage& img, const QRect& region) {
    const QRect r = region.intersected(img.rect());
    const QColor plate = plateColor(img, r);
    int ink = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            const int d = std::abs(c.red() - plate.red()) + std::abs(c.green() - plate.green()) +
                          std::abs(c.blue() - plate.blue());
            // The sum must exceed 60: on a white plate, grey 235 differs by 3 × 20 = 60 and is not
            // ink, while grey 234 gives 63 and is.
            ink += d > 60 ? 1 : 0;
        }
    }
    return ink;
}

int pixelsCloseTo(const QImage& img, const QRect& region, const QColor& color, int tolerance) {
    const QRect r = region.intersected(img.rect());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            const int d = std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) +
                          std::abs(c.blue() - color.blue());
            n += d <= tolerance ? 1 : 0;
        }
    }
    return n;
}

int meanLightness(const QImage& img, const QRect& region) {
    const QRect r = region.intersected(img.rect());
    if (r.isEmpty()) {
        return -1;
    }
    qint64 sum = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            sum += img.pixelColor(x, y).lightness();
        }
    }
    return int(sum / (qint64(r.width()) * r.height()));
}

::testing::AssertionResult paintedInTheme(const QImage& img, const QRect& region, bool dark, int minInk) {
    // Checked first: an empty region's mean lightness of -1 would otherwise pass as dark.
    if (region.intersected(img.rect()).isEmpty()) {
        return ::testing::AssertionFailure() << "the region lies outside the picture";
    }
    const int lightness = meanLightness(img, region);
    // Means from 110 to 170 fail in both themes, so a mid-grey region matches neither.
    if (dark ? lightness >= 110 : lightness <= 170) {
        return ::testing::AssertionFailure()
               << "mean lightness " << lightness << " in the " << (dark ? "dark" : "light") << " theme";
    }
    const int ink = inkPixels(img, region);
    if (ink < minInk) {
        return ::testing::AssertionFailure() << ink << " drawn pixels, fewer than " << minInk;
    }
    return ::testing::AssertionSuccess();
}

} // namespace tvlo::test
