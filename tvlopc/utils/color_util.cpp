/*
 * Turns colours into stored text and recolours pictures with matrices. The generator's builders
 * each turn one setting into a matrix, apply runs every pixel through a list of them, and
 * ChangeColors chains three builders whenever it is painted. The filtered picture is not kept, so
 * each paint walks the full-size child again.
 */
#include "utils/color_util.h"

#include "utils/leaf_task_pool.h"

#include <QtConcurrent/QtConcurrentMap>

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
int channel(double component) {
    // Rounds to nearest instead of cutting off: 0.5 becomes 127.5 and then 128, written as 80.
    return std::clamp(static_cast<int>(std::lround(component * 255.0)), 0, 255);
}
} // namespace

// Alpha comes first, so opaque red gives 0xffff0000.
QString ColorUtil::toHex(const QColor& color) {
    const int a = channel(color.alphaF());
    const int r = channel(color.redF());
    const int g = channel(color.greenF());
    const int b = channel(color.blueF());
    return QString::asprintf("0x%02x%02x%02x%02x", a, r, g, b);
}

ColorMatrix ColorFilterGenerator::identity() {
    return {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
}

ColorMatrix ColorFilterGenerator::hueAdjustMatrix(double value) {
    // A value of 1 is half a turn (pi), so -1 to 1 covers the whole circle.
    const double angle = value * std::numbers::pi;
    if (angle == 0) {
        return identity();
    }
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    // The three colour factors of each row sum to 1 at any angle, so greys keep their value while
    // other colours turn. A changed constant must keep that sum.
    return {0.213 + 0.787 * c - 0.213 * s,
            0.715 - 0.715 * c - 0.715 * s,
            0.072 - 0.072 * c + 0.928 * s,
            0,
            0,
            0.213 - 0.213 * c + 0.143 * s,
            0.715 + 0.285 * c + 0.14 * s,
            0.072 - 0.072 * c - 0.283 * s,
            0,
            0,
            0.213 - 0.213 * c - 0.787 * s,
            0.715 - 0.715 * c + 0.715 * s,
            0.072 + 0.928 * c + 0.072 * s,
            0,
            0,
            0,
            0,
            0,
            1,
            0};
}

ColorMatrix ColorFilterGenerator::saturationAdjustMatrix(double value) {
    const double v = value * 100;
    if (v == 0) {
        return identity();
    }
    // Raising is three times as steep as lowering: 0.5 gives x = 2.5, -0.5 gives x = 0.5. At -1, x
    // is 0 and all three rows become the same weights, which leaves a grey picture.
    const double x = v > 0 ? 1 + v * 3 / 100 : 1 + v / 100;
    const double r = 0.3086 * (1 - x);
    const double g = 0.6094 * (1 - x);
    const double b = 0.082 * (1 - x);
    return {r + x, g, b, 0, 0, r, g + x, b, 0, 0, r, g, b + x, 0, 0, 0, 0, 0, 1, 0};
}

ColorMatrix ColorFilterGenerator::brightnessAdjustMatrix(double value) {
    // The two directions differ in strength: 1 adds 100 to each channel, while -1 takes away 255
    // and turns every colour black.
    const double offset = value > 0 ? value * 100 : value * 255;
    if (offset == 0) {
        return identity();
    }
    return {1, 0, 0, 0, offset, 0, 1, 0, 0, offset, 0, 0, 1, 0, offset, 0, 0, 0, 1, 0};
}

QImage ColorFilterGenerator::apply(const QImage& image, const ColorMatrix& m) {
    return apply(image, QList<ColorMatrix>{m});
}

QImage ColorFilterGenerator::apply(const QImage& image, const QList<ColorMatrix>& matrices) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    const int w = out.width();
    // Touches row y alone, which is what lets several rows run at the same time.
    auto apply = [&](int y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            int res[4] = {qRed(line[x]), qGreen(line[x]), qBlue(line[x]), qAlpha(line[x])};
            for (const ColorMatrix& m : matrices) {
                // A copy of the channels, because res is overwritten row by row while later rows
                // still need the old red and green.
                const double in[4] = {double(res[0]), double(res[1]), double(res[2]), double(res[3])};
                for (int row = 0; row < 4; ++row) {
                    const double* k = m.constData() + row * 5;
                    const double v = k[0] * in[0] + k[1] * in[1] + k[2] * in[2] + k[3] * in[3] + k[4];
                    res[row] = std::clamp(static_cast<int>(std::lround(v)), 0, 255);
                }
            }
            line[x] = qRgba(res[0], res[1], res[2], res[3]);
        }
    };
    // Large pictures go to the pool in bands of rows (scanLine detached the copy above first).
    if (static_cast<qint64>(w) * out.height() < 1'000'000) {
        // A 1000 x 999 picture is done on the calling thread; 1000 x 1000 goes to the pool.
        for (int y = 0; y < out.height(); ++y) {
            apply(y);
        }
        return out;
    }
    // The copy may still share its pixels with image. Detaching once here keeps the workers from
    // doing it at the same moment.
    out.scanLine(0);
    QList<int> rows;
    for (int y = 0; y < out.height(); ++y) {
        rows << y;
    }
    // The crop dialog's cut calls this on a task of the global pool: the bands go to a pool of
    // their own, never waited for on the pool the caller may be holding.
    QtConcurrent::blockingMap(&leafTaskPool(), rows, [&](int y) { apply(y); });
    return out;
}

// Saturation below -1 would make x negative in the matrix and invert colours; brightness and hue
// are kept as given.
ChangeColors::ChangeColors(double brightness, double saturation, double hue, QImage child, QWidget* parent)
    : QWidget(parent), _brightness(brightness), _saturation(_clampSaturation(saturation)), _hue(hue),
      _child(std::move(child)) {}

// The order matters, since each step is clamped before the next: what saturation cuts off at 255
// cannot be brought back by lowering brightness.
QImage ChangeColors::filtered() const {
    return ColorFilterGenerator::apply(
        _child, QList<ColorMatrix>{ColorFilterGenerator::hueAdjustMatrix(_hue),
                                   ColorFilterGenerator::saturationAdjustMatrix(_saturation),
                                   ColorFilterGenerator::brightnessAdjustMatrix(_brightness)});
}

void ChangeColors::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QImage img = filtered();
    // Fits and centres the picture: 400 x 200 in a 300 x 300 widget is drawn as 300 x 150,
    // starting 75 down.
    const QSize s = img.size().scaled(size(), Qt::KeepAspectRatio);
    p.drawImage(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s), img);
}
