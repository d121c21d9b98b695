/*
 * Lays playback controls over a video picture and keeps them in step with the player. Input on the
 * controls goes straight to the player, and its stateChanged signal comes back through syncState,
 * which rewrites icons, sliders and time text; setting a slider there emits nothing, so the
 * feedback does not loop. The picture is either the player's GL surface, adopted as a child when
 * the view is shown and given up when it is destroyed, or frames painted by the view. Showing and
 * hiding runs through revealControls, the hide timer and fadeControls, which share
 * _controlsWanted.
 */
#include "platform/video/video_view.h"

#include "platform/accessibility/slider_accessible.h"
#include "platform/video/video_gl_library.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace {
// Draws the SVG and uses it as a stencil for one colour. The size is in logical units: 20 x 20 at
// a ratio of 2 makes a 40 x 40 pixel image, and the ratio is set on the image before painting so
// that the drawing coordinates stay logical.
QImage vvIcon(const QString& asset, QSizeF size, const QColor& color, qreal dpr) {
    QImage image((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QSvgRenderer svg(asset.startsWith(QLatin1Char(':')) ? asset : QStringLiteral(":/") + asset);
    QPainter p(&image);
    svg.render(&p, QRectF(QPointF(0, 0), size));
    // SourceIn keeps the alpha already drawn and replaces the colour, so the icon's own colours do
    // not matter and a translucent colour thins it.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRectF(QPointF(0, 0), size), color);
    return image;
}

// Fractions are dropped and negative times count as zero: 75.9 gives 01:15, and 3725 gives
// 1:02:05. Hours appear from 3600 seconds on, without padding.
QString vvTime(double seconds) {
    const int s = std::max(0, int(std::floor(seconds)));
    return s >= 3600 ? QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'))
                     : QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// A square icon button of the controls.
class VideoIconButton : public QAbstractButton {
public:
    VideoIconButton(qreal side, QColor color, QWidget* parent) : QAbstractButton(parent), _side(side), _color(color) {
        setCursor(Qt::PointingHandCursor);
        // Tab alone gives the focus. If a click gave it too, the bar would stay up after the
        // click, since the hide timer spares the bar while the focus is in it.
        setFocusPolicy(Qt::TabFocus);
        setFixedSize(int(std::ceil(side)), int(std::ceil(side)));
    }
    void setIcon(const QString& asset, const QString& label) {
        _asset = asset;
        setAccessibleName(label);
        setToolTip(label);
        update();
    }
    QString asset() const { return _asset; }

protected:
    // Enter presses it too, as Space does for any button.
    void keyPressEvent(QKeyEvent* e) override {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier) {
            // The repeats of a held key are swallowed, so holding Enter presses the button once.
            if (!e->isAutoRepeat()) click();
            return;
        }
        QAbstractButton::keyPressEvent(e);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The icon takes four fifths of the side, centred: a side of 25 gives an icon of 20 with
        // 2.5 around it.
        const qreal inner = _side * 0.8;
        if (hasFocus()) {
            p.setPen(QPen(_color, 1));
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        }
        const QRectF r((width() - inner) / 2, (height() - inner) / 2, inner, inner);
        QColor c = _color;
        if (!underMouse()) c.setAlphaF(c.alphaF() * 0.9);
        p.drawImage(r, vvIcon(_asset, r.size(), c, devicePixelRatioF()));
    }

private:
    qreal _side;
    QColor _color;
    QString _asset;
};
// Qt asks this for other objects too; null leaves them to the next factory.
QAccessibleInterface* videoSliderFactory(const QString&, QObject* object) {
    if (auto* slider = qobject_cast<VideoSlider*>(object)) return new SliderAccessible<VideoSlider>(slider);
    return nullptr;
}
} // namespace

// --- slider ------------------------------------------------------------------------------

VideoSlider::VideoSlider(qreal barHeight, qreal hoverBarHeight, qreal thumbSize, QColor active, QColor track,
                         QColor thumb, QWidget* parent)
    : QWidget(parent), _barHeight(barHeight), _hoverBarHeight(hoverBarHeight), _thumbSize(thumbSize),
      _active(active), _track(track), _thumb(thumb) {
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
    // The static initialiser installs the factory once per process, with the first slider, however
    // many follow.
    static const bool accessible = [] {
        QAccessible::installFactory(videoSliderFactory);
        return true;
    }();
    (void)accessible;
}

// The keyboard's way to change the value. The comparison comes after setValue has clamped, so a
// key at the end of the range is silent: from 0.995 a step right lands on 1 and is told, the next
// one changes nothing and emits nothing.
void VideoSlider::moveTo(double fraction) {
    const double before = _value;
    setValue(fraction);
    if (_value == before) return;
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent ev(this, _value);
        QAccessible::updateAccessibility(&ev);
    }
    Q_EMIT moved(_value);
}

void VideoSlider::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        return moveTo(_value - 0.01);
    case Qt::Key_Right:
    case Qt::Key_Up:
        return moveTo(_value + 0.01);
    case Qt::Key_PageDown:
        return moveTo(_value - 0.1);
    case Qt::Key_PageUp:
        return moveTo(_value + 0.1);
    case Qt::Key_Home:
        return moveTo(0);
    case Qt::Key_End:
        return moveTo(1);
    default:
        QWidget::keyPressEvent(e);
    }
}

// Silent on purpose of its callers: moved is emitted by the input handlers alone, so syncState can
// follow the player without causing a seek or a volume change.
void VideoSlider::setValue(double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction == _value) return;
    _value = fraction;
    update();
}

// The inverse of the thumb placement in paintEvent; the two must use the same left and span. The
// thumb's centre travels from half a thumb inside the left edge to half a thumb inside the right:
// 212 wide with a thumb of 12 has a span of 200, so x = 106 gives 0.5 and x = 3 clamps to 0. The
// minimum span of 1 avoids dividing by zero in a widget no wider than its thumb.
double VideoSlider::fractionAt(qreal x) const {
    const qreal left = _thumbSize / 2, span = std::max<qreal>(1, width() - _thumbSize);
    return std::clamp((x - left) / span, 0.0, 1.0);
}

void VideoSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal h = _hovered ? _hoverBarHeight : _barHeight;
    const qreal left = _thumbSize / 2, span = std::max<qreal>(1, width() - _thumbSize);
    const QRectF track(left, (height() - h) / 2, span, h);
    p.setPen(Qt::NoPen);
    p.setBrush(_track);
    p.drawRoundedRect(track, h / 2, h / 2);
    p.setBrush(_active);
    p.drawRoundedRect(QRectF(track.left(), track.top(), span * _value, h), h / 2, h / 2);
    p.setBrush(_thumb);
    p.drawEllipse(QPointF(left + span * _value, height() / 2.0), _thumbSize / 2, _thumbSize / 2);
    if (hasFocus()) {
        p.setPen(QPen(_thumb, 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(left + span * _value, height() / 2.0), _thumbSize / 2 + 2, _thumbSize / 2 + 2);
    }
}

// Unlike moveTo, a press emits moved even when the value stays the same.
void VideoSlider::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    setValue(fractionAt(e->position().x()));
    Q_EMIT moved(_value);
}

void VideoSlider::mouseMoveEvent(QMouseEvent* e) {
    // Mouse tracking delivers moves with no button held as well; only a drag may change the value.
    if (!(e->buttons() & Qt::LeftButton)) return;
    setValue(fractionAt(e->position().x()));
    Q_EMIT moved(_value);
}

void VideoSlider::enterEvent(QEnterEvent*) {
    _hovered = true;
    update();
}

void VideoSlider::leaveEvent(QEvent*) {
    _hovered = false;
    update();
}

// --- view --------------------------------------------------------------------------------

VideoView::VideoView(MpvPlayer* player, QColor background, VideoControlsTheme theme, QWidget* parent)
    : QWidget(parent), _player(player), _background(background), _theme(std::move(theme)) {
    setObjectName(QStringLiteral("videoView"));
    setMouseTracking(true);
    // Promises Qt that every pixel gets painted, which paintEvent keeps by filling the whole
    // rectangle first.
    setAttribute(Qt::WA_OpaquePaintEvent);

    // Taken over once shown, when this view is in its final window: a widget moved into another
    // window gets a new GL context, and the player's video would go with the old one.
    if (_player) _surface = _player->glSurface();

    _controls = new QWidget(this);
    _controls->setObjectName(QStringLiteral("videoControls"));
    _controls->setMouseTracking(true);
    // Moves over the bar do not propagate to the view's mouseMoveEvent, so the filter is what
    // keeps the controls up for them.
    _controls->installEventFilter(this);
    // Clicks on the bar belong to the bar, never to the picture beneath.
    _controls->setAttribute(Qt::WA_NoMousePropagation);
    auto* column = new QVBoxLayout(_controls);
    const int side = int(_theme.sideMargin);
    column->setContentsMargins(side + _theme.padding.left(), 0, side + _theme.padding.right(), _theme.padding.bottom());
    column->setSpacing(0);
    _seek = new VideoSlider(_theme.seekBarHeight, _theme.seekBarHoverHeight, _theme.thumbSize, _theme.playedColor,
                            _theme.trackColor, _theme.thumbColor, _controls);
    _seek->setObjectName(QStringLiteral("videoSeekBar"));
    _seek->setAccessibleName(QStringLiteral("播放进度"));
    _seek->setFixedHeight(int(_theme.seekAreaHeight));
    column->addWidget(_seek);
    auto* bar = new QWidget(_controls);
    bar->setFixedHeight(int(_theme.barHeight));
    bar->setMouseTracking(true);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* play = new VideoIconButton(_theme.buttonSize, _theme.buttonColor, bar);
    play->setObjectName(QStringLiteral("videoPlayPause"));
    _playButton = play;
    row->addWidget(play);
    auto* volumeButton = new VideoIconButton(_theme.buttonSize, _theme.buttonColor, bar);
    volumeButton->setObjectName(QStringLiteral("videoVolumeButton"));
    volumeButton->setIcon(QStringLiteral("assets/svgs/volume_up.svg"), QStringLiteral("音量"));
    _volumeButton = volumeButton;
    row->addWidget(volumeButton);
    // Both bar heights are equal, so this slider does not grow under the pointer.
    _volume = new VideoSlider(3.2, 3.2, _theme.volumeThumbSize, _theme.volumeActiveColor, _theme.volumeTrackColor,
                              _theme.volumeThumbColor, bar);
    _volume->setObjectName(QStringLiteral("videoVolume"));
    _volume->setAccessibleName(QStringLiteral("音量"));
    _volume->setFixedSize(72, int(_theme.buttonSize));
    _volume->setValue(1);
    row->addWidget(_volume);
    _position = new QLabel(bar);
    _position->setObjectName(QStringLiteral("videoPosition"));
    QPalette pal = _position->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    _position->setPalette(pal);
    QFont f = _position->font();
    f.setPixelSize(12);
    _position->setFont(f);
    row->addWidget(_position);
    row->addStretch(1);
    auto* full = new VideoIconButton(_theme.buttonSize, _theme.buttonColor, bar);
    full->setObjectName(QStringLiteral("videoFullscreen"));
    full->setIcon(_theme.fullscreenIcon, _theme.fullscreenLabel);
    _fullscreenButton = full;
    row->addWidget(full);
    column->addWidget(bar);
    // Focus and key events go to the control that has the focus, so the filter has to sit on each
    // one to bring the bar up.
    for (QWidget* control : std::initializer_list<QWidget*>{_seek, play, volumeButton, _volume, full})
        control->installEventFilter(this);

    _fade = new QGraphicsOpacityEffect(_controls);
    _fade->setOpacity(1);
    _controls->setGraphicsEffect(_fade);
    _fadeAnimation = new QPropertyAnimation(_fade, "opacity", this);
    _fadeAnimation->setDuration(_theme.fadeMs);
    // The signal comes after a fade in as well, hence the test. Hiding the faded bar takes it out
    // of reach of clicks and Tab, which opacity alone would not do.
    connect(_fadeAnimation, &QPropertyAnimation::finished, this, [this] {
        if (!_controlsWanted) _controls->hide();
    });
    _hideTimer = new QTimer(this);
    _hideTimer->setSingleShot(true);
    _hideTimer->setInterval(_theme.hideAfterMs);
    // The timer is single-shot: when the focus keeps the bar up, nothing more happens until
    // revealControls starts it again.
    connect(_hideTimer, &QTimer::timeout, this, [this] {
        const QWidget* focused = QApplication::focusWidget();
        if (focused && _controls->isAncestorOf(focused)) return;
        fadeControls(false);
    });

    // A theme without an indicator, or one whose function returns null, leaves _buffering null, so
    // later uses test it.
    if (_theme.bufferingIndicator) {
        _buffering = _theme.bufferingIndicator(this);
        if (_buffering) _buffering->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    connect(play, &QAbstractButton::clicked, this, [this] {
        if (_player) _player->togglePause();
    });
    connect(volumeButton, &QAbstractButton::clicked, this, [this] {
        if (!_player) return;
        // Muting remembers the volume: 70 becomes 0, and the next click restores 70. If the slider
        // brought it to 0, the value from the last mute returns, or 100 if there was none.
        if (_player->volume() > 0) {
            _lastVolume = _player->volume();
            _player->setVolume(0);
        } else {
            _player->setVolume(_lastVolume > 0 ? _lastVolume : 100);
        }
    });
    // The slider runs from 0 to 1 and the player's volume is used here as 0 to 100; syncState
    // divides it back.
    connect(_volume, &VideoSlider::moved, this, [this](double v) {
        if (_player) _player->setVolume(v * 100);
    });
    connect(_seek, &VideoSlider::moved, this, [this](double v) {
        // Without a known duration a fraction has no time to stand for, so the move is dropped. A
        // quarter of 240 seconds seeks to 60.
        if (_player && _player->duration() > 0) _player->seek(v * _player->duration());
    });
    connect(full, &QAbstractButton::clicked, this, [this] {
        if (_theme.fullscreenAction) _theme.fullscreenAction();
    });
    if (_player) {
        // A surface paints itself; this view only repaints the software path's frames.
        if (!_surface) connect(_player, &MpvPlayer::frameChanged, this, qOverload<>(&QWidget::update));
        connect(_player, &MpvPlayer::stateChanged, this, &VideoView::syncState);
    }
    // Shows the player's present state, since it may have been running before this view connected.
    syncState();
}

VideoView::~VideoView() {
    // The surface outlives its views (its GL context holds the player's render context): it
    // waits hidden in the window for the next view, or goes when the player ends.
    QWidget* surface = glSurface();
    // Null also when another view has taken the surface over; it must then be left where it is.
    if (!surface) return;
    surface->hide();
    // For a view without a parent, window() is the view itself, which is going away, so the
    // surface is left without a parent.
    QWidget* keeper = parentWidget() ? window() : nullptr;
    // This has to happen before the base destructor, which deletes the children still attached.
    surface->setParent(keeper);
}

// Takes the surface from whichever widget holds it now. Does nothing on the software path or when
// this view already has it.
void VideoView::adoptSurface() {
    if (!_surface || _surface->parentWidget() == this) return;
    // The window's first GL widget makes Qt recreate its native window, which loses the focus.
    QWidget* top = window();
    const bool wasActive = top->isActiveWindow();
    // internalWinId only reads the handle, whereas winId would create a native window. The
    // comparison below tells whether Qt replaced it.
    const WId native = top->internalWinId();
    _surface->setParent(this);
    _surface->lower(); // beneath the controls and the buffering indicator
    _surface->setGeometry(rect());
    // Changing the parent hides a widget, so it must be shown again.
    _surface->show();
    // The surface covers this view's own background fill, so the player is given the colour, anew
    // by each view that takes over.
    if (_player) _player->setBackground(_background);
    if (wasActive && top->internalWinId() != native) top->activateWindow();
    update();
}

// _surface stays set after another view has adopted the surface, so the parent decides who holds
// it.
QWidget* VideoView::glSurface() const {
    return _surface && _surface->parentWidget() == this ? _surface.data() : nullptr;
}

QImage VideoView::grabPicture() {
    if (QWidget* surface = glSurface()) return videoGlSurfacePicture(surface);
    return grab().toImage();
}

// The bar is still visible while it fades out; _controlsWanted makes this false from the start of
// that fade.
bool VideoView::controlsShown() const { return _controls->isVisible() && _controlsWanted; }

// Fits the frame inside the view with its proportions kept and centres it: 1920 x 1080 in 800 x
// 600 gives 800 x 450 at (0, 75). Empty without a frame.
QRect VideoView::frameRect() const {
    const QImage frame = _player ? _player->frame() : QImage();
    if (frame.isNull()) return {};
    const QSize s = frame.size().scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
}

void VideoView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), _background);
    if (!_player || _surface) return;
    const QImage frame = _player->frame();
    if (frame.isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(frameRect(), frame);
}

void VideoView::resizeEvent(QResizeEvent*) { layoutControls(); }

void VideoView::layoutControls() {
    if (QWidget* surface = glSurface()) surface->setGeometry(rect());
    // The controls are anchored to the bottom edge; the theme's defaults give 36 + 50 + 0 = 86.
    const int h = int(_theme.seekAreaHeight + _theme.barHeight) + _theme.padding.bottom();
    _controls->setGeometry(0, height() - h, width(), h);
    if (_buffering) {
        const QSize s = _buffering->sizeHint().isValid() ? _buffering->sizeHint() : QSize(26, 26);
        _buffering->setGeometry(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
    }
}

void VideoView::syncState() {
    if (!_player) return;
    // The cast holds because the constructor stores a VideoIconButton here; the header has only
    // QWidget, as the class is local to this file.
    auto* play = static_cast<VideoIconButton*>(_playButton);
    if (_player->paused()) play->setIcon(QStringLiteral("assets/svgs/play.svg"), QStringLiteral("播放"));
    else play->setIcon(QStringLiteral("assets/svgs/pause.svg"), QStringLiteral("暂停"));
    static_cast<VideoIconButton*>(_volumeButton)
        ->setIcon(_player->volume() > 0 ? QStringLiteral("assets/svgs/volume_up.svg") : QStringLiteral("assets/svgs/volume_off.svg"),
                  QStringLiteral("音量"));
    _volume->setValue(_player->volume() / 100);
    // A duration of zero puts the thumb at the start instead of dividing by it.
    _seek->setValue(_player->duration() > 0 ? _player->position() / _player->duration() : 0);
    _position->setText(vvTime(_player->position()) + QStringLiteral(" / ") + vvTime(_player->duration()));
    // Before the first frame the indicator shows even if the player does not report buffering,
    // unless it is paused.
    if (_buffering) _buffering->setVisible(_player->buffering() || (!_player->hasFrame() && !_player->paused()));
}

void VideoView::showEvent(QShowEvent*) {
    adoptSurface();
    layoutControls();
    revealControls();
}

void VideoView::revealControls() {
    _hideTimer->start();
    // The timer has been restarted already; returning here keeps a stream of mouse moves from
    // restarting a fade in that is under way.
    if (_controlsWanted && _controls->isVisible()) return;
    fadeControls(true);
}

// Starts from the current opacity, so a reversal does not jump: a fade out caught at 0.4 runs from
// 0.4 back to 1. _controlsWanted is set first because the handler at the end of the animation
// reads it.
void VideoView::fadeControls(bool shown) {
    _controlsWanted = shown;
    if (shown) _controls->show();
    _fadeAnimation->stop();
    _fadeAnimation->setStartValue(_fade->opacity());
    _fadeAnimation->setEndValue(shown ? 1.0 : 0.0);
    _fadeAnimation->start();
}

void VideoView::mouseMoveEvent(QMouseEvent*) { revealControls(); }

// A double click brings two releases and so toggles twice, leaving play or pause as it was. Other
// buttons only reveal the controls.
void VideoView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && _player) _player->togglePause();
    revealControls();
}

// Ignoring the event passes it to the parent, so whatever holds the view can scroll.
void VideoView::wheelEvent(QWheelEvent* e) { e->ignore(); }

// Only watches: the base class returns false, so the control still receives its event.
bool VideoView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _controls && event->type() == QEvent::MouseMove) revealControls();
    // The bar stays up while the keyboard is in it.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::KeyPress) revealControls();
    return QWidget::eventFilter(watched, event);
}
