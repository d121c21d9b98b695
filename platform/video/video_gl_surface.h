#pragma once
// The GL path's picture of one MpvPlayer: mpv's OpenGL renderer draws into this widget's
// framebuffer. mpv allows one render context per handle, and freeing it while a file plays
// drops the file's video for good, so a player has one surface for its whole life: the views
// that show the player (the article box, the full-screen dialog) reparent it in turn, which
// keeps its GL context as long as it stays in the same window. Mouse events pass through to
// the view beneath.
// The surface and Qt's OpenGL widgets are a library of their own, loaded with the first player
// on the GL path (video_gl_library.h): the App knows the surface only as a QWidget and calls
// the two invokable methods below by name.
#include "platform/video/mpv_player.h"

#include <QImage>
#include <QOpenGLWidget>
#include <QPointer>

class VideoGlSurface : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit VideoGlSurface(MpvPlayer* player);
    ~VideoGlSurface() override;

    MpvPlayer* player() const { return _player; }
    // Frees the player's render context with this widget's GL context current; the player ends
    // through this before its handle goes.
    Q_INVOKABLE void releaseRenderContext();
    // The picture as shown: the framebuffer mpv rendered.
    Q_INVOKABLE QImage picture() { return grabFramebuffer(); }

protected:
    void initializeGL() override;
    void paintGL() override;
    void showEvent(QShowEvent* event) override;

private:
    QPointer<MpvPlayer> _player;
    bool _holdsContext = false;
};
