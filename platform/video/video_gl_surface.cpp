#include "platform/video/video_gl_surface.h"

#include "platform/video/mpv_player.h"

#include <QOpenGLContext>
#include <QPainter>

// What MpvPlayer resolves once the library is loaded.
extern "C" QWidget* tvloCreateVideoGlSurface(MpvPlayer* player) { return new VideoGlSurface(player); }

VideoGlSurface::VideoGlSurface(MpvPlayer* player) : _player(player) {
    setObjectName(QStringLiteral("videoGlSurface"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

VideoGlSurface::~VideoGlSurface() {
    // The context goes with the base class; its signal must not reach this half-destroyed object.
    if (QOpenGLContext* gl = context()) disconnect(gl, nullptr, this, nullptr);
    releaseRenderContext();
}

void VideoGlSurface::releaseRenderContext() {
    if (!_holdsContext) return;
    _holdsContext = false;
    if (!_player || _player->renderPath() != MpvRenderPath::gl) return;
    makeCurrent();
    _player->freeRenderContext();
    doneCurrent();
}

void VideoGlSurface::initializeGL() {
    // A new window gives the widget a new context: the old one announced its end first.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &VideoGlSurface::releaseRenderContext,
            Qt::DirectConnection);
    if (!_player) return;
    if (_player->createGlRenderContext()) {
        _holdsContext = true;
    } else {
        _player->fallBackToSoftware();
    }
}

void VideoGlSurface::paintGL() {
    if (_player && _player->renderPath() == MpvRenderPath::gl && _holdsContext) {
        const qreal dpr = devicePixelRatioF();
        _player->renderGl(int(defaultFramebufferObject()), qRound(width() * dpr), qRound(height() * dpr));
        return;
    }
    // The software fallback (or no player any more): the latest frame, fitted on black.
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const QImage frame = _player ? _player->frame() : QImage();
    if (frame.isNull()) return;
    const QSize s = frame.size().scaled(size(), Qt::KeepAspectRatio);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s), frame);
}

void VideoGlSurface::showEvent(QShowEvent* event) {
    QOpenGLWidget::showEvent(event);
    // The widget sets its context up while it is shown; a widget that could not make one never
    // paints, so the player renders in software instead.
    if (_player && !isValid() && !size().isEmpty() && window()->windowHandle()) _player->fallBackToSoftware();
}
