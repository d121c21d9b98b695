#pragma once
// Renders a view to a PNG under the build's test_png folder and returns the image.
#include <QImage>
#include <QString>

class QWidget;

namespace tvlo::test {
QImage capturePng(QWidget* widget, const QString& name);
}
