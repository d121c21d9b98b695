/*
 * Takes pictures of widgets in two ways: by having the widget render itself, or by reading what
 * the screen holds. The saved ones go to test_png beside the running program, where a repeated
 * name replaces the earlier picture.
 */
#include "support/png_capture.h"

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace tvlo::test {
QImage capturePng(QWidget* widget, const QString& name) {
    const QImage img = widget->grab().toImage();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/test_png");
    QDir().mkpath(dir);
    img.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    return img;
}

QImage captureScreen(QWidget* window) {
    return window->windowHandle()->screen()->grabWindow(window->winId()).toImage();
}

QImage captureWholeScreen(QWidget* window, const QString& name) {
    // Window id 0 stands for the whole screen.
    const QImage img = window->windowHandle()->screen()->grabWindow(0).toImage();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/test_png");
    QDir().mkpath(dir);
    img.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    return img;
}
}  // namespace tvlo::test
