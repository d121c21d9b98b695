#pragma once
// The GL path's picture of one MpvPlayer: mpv's OpenGL renderer draws into this widget's
// framebuffer. mpv allows one render context per handle, and freeing it while a file plays
// drops the file's video for good, so a player has one surface for its whole life: the views
// that show the player (the article box, the full-screen dialog) reparent it in turn, which
// keeps its GL context as long as it stays in the same window. Mouse events pass through to
// the view beneath.
#include <QOpenGLWidget>
#include <QPointer>

class MpvPlayer;

class VideoGlSurface : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit VideoGlSurface(MpvPlayer* player);
    ~VideoGlSurface() override;

    MpvPlayer* player() const { return _player; }
    // Frees the player's render context with this widget's GL context current; the player ends
    // through this before its handle goes.
    void releaseRenderContext();

protected:
    void initializeGL() override;
    void paintGL() override;
    void showEvent(QShowEvent* event) override;

private:
    QPointer<MpvPlayer> _player;
    bool _holdsContext = false;
};
