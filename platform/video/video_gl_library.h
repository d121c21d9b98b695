#pragma once
// The article video's GL surface (VideoGlSurface, a QOpenGLWidget) is a library of its own,
// libtvlo_video_gl.so beside the App's: it is opened with the first player on the GL path, so
// Qt's OpenGL widgets never map into a process that plays no video there. The App knows the
// surface only as a QWidget.
#include <QImage>
#include <QWidget>

class MpvPlayer;

// Opens the library once; false (and a logged reason) when it cannot be used.
bool videoGlLibraryLoaded();
// A new surface for the player; null when the library is not loaded.
QWidget* createVideoGlSurface(MpvPlayer* player);
// Frees the player's render context with the surface's GL context current.
void releaseVideoGlSurface(QWidget* surface);
// The picture as the surface shows it (its framebuffer).
QImage videoGlSurfacePicture(QWidget* surface);
