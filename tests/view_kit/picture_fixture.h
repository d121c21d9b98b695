#pragma once
// Pictures for the image dialogs' tests: four coloured quadrants, encoded bytes, and a colour
// comparison with room for JPEG's blurring.
#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <cstdlib>

namespace tvlo::test {
inline const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kYellow(255, 255, 0);

// Red, green / blue, yellow quadrants.
inline QImage quadrants(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, w / 2, h / 2, kRed);
    p.fillRect(w / 2, 0, w - w / 2, h / 2, kGreen);
    p.fillRect(0, h / 2, w / 2, h - h / 2, kBlue);
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, kYellow);
    return img;
}

inline QByteArray encoded(const QImage& img, const char* format = "PNG") {
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, format);
    return out;
}

inline bool near(QColor a, QColor b, int tol = 40) {
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}
} // namespace tvlo::test
