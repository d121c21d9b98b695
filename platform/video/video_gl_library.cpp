/*
 * Opens the GL surface library on first need and reaches into it by name alone: an exported
 * factory makes the widget, and two invokable methods serve the release and the picture.
 */
#include "platform/video/video_gl_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QMetaObject>
#include <dlfcn.h>

namespace {
using SurfaceFactory = QWidget* (*)(MpvPlayer*);

SurfaceFactory surfaceFactory() {
    // The outcome is kept for the process, so a failed load is logged once and not tried again.
    static const SurfaceFactory factory = []() -> SurfaceFactory {
        // Beside the App library (the installed program keeps both in one folder).
        QString dir = QCoreApplication::applicationDirPath();
        Dl_info self{};
        // The address of a function in this binary tells dladdr which file holds it; failing that,
        // the application's folder stays.
        if (::dladdr(reinterpret_cast<void*>(&videoGlLibraryLoaded), &self) != 0 && self.dli_fname) {
            dir = QFileInfo(QString::fromLocal8Bit(self.dli_fname)).absolutePath();
        }
        QLibrary library(QDir(dir).filePath(QStringLiteral("libtvlo_video_gl.so")));
        if (!library.load()) {
            qWarning("video: no GL surface library, frames are drawn in software: %s",
                     qPrintable(library.errorString()));
            return nullptr;
        }
        const auto made = reinterpret_cast<SurfaceFactory>(library.resolve("tvloCreateVideoGlSurface"));
        if (!made) qWarning("video: the GL surface library has no surface factory");
        return made;
    }();
    return factory;
}
} // namespace

bool videoGlLibraryLoaded() { return surfaceFactory() != nullptr; }

QWidget* createVideoGlSurface(MpvPlayer* player) {
    const SurfaceFactory made = surfaceFactory();
    return made ? made(player) : nullptr;
}

void releaseVideoGlSurface(QWidget* surface) {
    // Direct, so the release has finished when terminate() goes on to delete the surface.
    if (surface) QMetaObject::invokeMethod(surface, "releaseRenderContext", Qt::DirectConnection);
}

QImage videoGlSurfacePicture(QWidget* surface) {
    QImage picture;
    if (surface) QMetaObject::invokeMethod(surface, "picture", Qt::DirectConnection, Q_RETURN_ARG(QImage, picture));
    return picture;
}
