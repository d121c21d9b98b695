#pragma once
// Colours as stored text ("0x" + AARRGGBB, lower case) and the colour matrices of the
// picture effects (hue, saturation, brightness).
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>

class ColorUtil {
public:
    static QString toHex(const QColor& color);
};

// A 4 x 5 colour matrix in row order: rows red, green, blue, alpha; columns the red, green,
// blue and alpha factors and an offset in 0..255 units.
using ColorMatrix = QList<double>;

class ColorFilterGenerator {
public:
    static ColorMatrix identity();
    static ColorMatrix hueAdjustMatrix(double value);
    static ColorMatrix saturationAdjustMatrix(double value);
    static ColorMatrix brightnessAdjustMatrix(double value);
    // Applies a matrix to every pixel (non-premultiplied channels, clamped to 0..255).
    static QImage apply(const QImage& image, const ColorMatrix& m);
    // The matrices one after another, each result rounded and clamped as a pass of its own
    // would leave it, in one walk over the pixels.
    static QImage apply(const QImage& image, const QList<ColorMatrix>& matrices);
};

// A picture shown through the hue, then saturation, then brightness matrices.
class ChangeColors : public QWidget {
public:
    ChangeColors(double brightness, double saturation, double hue, QImage child, QWidget* parent = nullptr);
    static double _clampSaturation(double v) { return v < -1.0 ? -1.0 : v; }
    double saturation() const { return _saturation; }
    // The child as it is painted.
    QImage filtered() const;
    QSize sizeHint() const override { return _child.size(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double _brightness;
    double _saturation;
    double _hue;
    QImage _child;
};
