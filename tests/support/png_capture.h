#pragma once
// Renders a view to a PNG under the build's test_png folder and returns the image.
#include <QImage>
#include <QString>

class QWidget;

namespace tvlo::test {
QImage capturePng(QWidget* widget, const QString& name);
// What the screen shows of a shown top-level window: unlike a fresh render, it holds only
// what was really painted.
QImage captureScreen(QWidget* window);
// The whole screen the window is on (a full-screen window under Xvfb), saved like capturePng.
QImage captureWholeScreen(QWidget* window, const QString& name);
}
