#pragma once
// A view of an MpvPlayer's frames, fitted inside its box on a background colour, with our own
// playback controls over it: play/pause, volume, position, a seek bar and a full-screen button.
// The controls show when the view first shows and on pointer movement, fade out once the
// pointer rests; a click on the picture toggles play. No keys, no wheel, no double click.
// On the GL path the view holds its player's surface beneath the controls while it lives (a
// later view of the same player takes it over); on the software path it paints the frames.
#include "platform/video/mpv_player.h"

#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QTimer;

struct VideoControlsTheme {
    // The indicator shown while the player waits for data; none shows nothing.
    std::function<QWidget*(QWidget* parent)> bufferingIndicator;
    qreal sideMargin = 14;
    qreal barHeight = 50;
    qreal buttonSize = 25;
    QColor buttonColor = Qt::white;
    qreal seekBarHeight = 3.2;
    qreal seekBarHoverHeight = 5.6;
    qreal seekAreaHeight = 36;
    qreal thumbSize = 12;
    QColor playedColor = Qt::white;
    QColor thumbColor = Qt::white;
    QColor trackColor = QColor(255, 255, 255, 61);
    QColor bufferedColor = QColor(255, 255, 255, 61);
    QColor volumeTrackColor = QColor(255, 255, 255, 61);
    QColor volumeActiveColor = Qt::white;
    QColor volumeThumbColor = Qt::white;
    qreal volumeThumbSize = 12;
    bool fullscreen = false;
    QString fullscreenLabel;
    QString fullscreenIcon;
    std::function<void()> fullscreenAction;
    QMargins padding;
    int hideAfterMs = 2000;
    int fadeMs = 180;
};

// A horizontal bar with a played part and a thumb; dragging or clicking sets the value. For the
// keyboard a Tab stop the arrow keys move (a hundredth, Page keys a tenth), for a reader a slider.
class VideoSlider : public QWidget {
    Q_OBJECT
public:
    VideoSlider(qreal barHeight, qreal hoverBarHeight, qreal thumbSize, QColor active, QColor track, QColor thumb,
                QWidget* parent = nullptr);
    void setValue(double fraction);
    double value() const { return _value; }
    double minimum() const { return 0; }
    double maximum() const { return 1; }

Q_SIGNALS:
    void moved(double fraction);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    double fractionAt(qreal x) const;
    // Moves the thumb as the pointer does: the move is told.
    void moveTo(double fraction);
    qreal _barHeight, _hoverBarHeight, _thumbSize;
    QColor _active, _track, _thumb;
    double _value = 0;
    bool _hovered = false;
};

class VideoView : public QWidget {
    Q_OBJECT
public:
    VideoView(MpvPlayer* player, QColor background, VideoControlsTheme theme, QWidget* parent = nullptr);
    ~VideoView() override;

    MpvPlayer* player() const { return _player; }
    QWidget* controls() const { return _controls; }
    bool controlsShown() const;
    QWidget* fullscreenButton() const { return _fullscreenButton; }
    QWidget* playButton() const { return _playButton; }
    QLabel* positionLabel() const { return _position; }
    // The rectangle the frame is drawn in (software path).
    QRect frameRect() const;
    // The player's GL surface while this view holds it (from its first show on); null on the
    // software path.
    QWidget* glSurface() const;
    // The shown picture as on screen (the GL surface's framebuffer, or this view's painting).
    QImage grabPicture();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override {}
    void mouseMoveEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent* e) override;
    void showEvent(QShowEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutControls();
    void adoptSurface();
    void syncState();
    void revealControls();
    void fadeControls(bool shown);

    QPointer<MpvPlayer> _player;
    QPointer<QWidget> _surface;
    QColor _background;
    VideoControlsTheme _theme;
    QWidget* _controls = nullptr;
    QWidget* _playButton = nullptr;
    QWidget* _volumeButton = nullptr;
    VideoSlider* _volume = nullptr;
    VideoSlider* _seek = nullptr;
    QLabel* _position = nullptr;
    QWidget* _fullscreenButton = nullptr;
    QWidget* _buffering = nullptr;
    QGraphicsOpacityEffect* _fade = nullptr;
    QPropertyAnimation* _fadeAnimation = nullptr;
    QTimer* _hideTimer = nullptr;
    bool _controlsWanted = true;
    double _lastVolume = 100;
};
