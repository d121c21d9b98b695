#pragma once
// One flying comment or entry notice: the bubble in the sender's style, carried from the right
// edge of the window to beyond its left edge on the clock, then the finished callback. A chat
// comment's bubble fades in as it starts and fades out (fadeOut) before its overlay goes;
// entry notices show and go at once.
#include "entity/user/user_entity.h"
#include "pages/spelling/utils/spelling_danmaku_style.h"
#include "platform/clock/clock.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CachedImage;
class QGraphicsEffect;
class UserNickname;

// The bubble: a plain rounded box, or a nine-slice picture stretched under the text.
class _DanmakuBubble : public QWidget {
    Q_OBJECT
public:
    static constexpr double maxWidthCap = 400;
    static constexpr double windowShare = 0.7;
    static constexpr int textPixelSize = 13;
    // More than the widest bubble shows of any text (it ends in an ellipsis past its width).
    static constexpr int maxShownUnits = 200;
    // The text cut to what a bubble can show, between grapheme clusters, with "…" when cut:
    // a chat line of any length is laid out and painted at the cost of a short one.
    static QString shownText(const QString& text);

    _DanmakuBubble(std::optional<UserEntity> sender, QString text, bool isEntryNotice,
                   SpellingDanmakuStyle style, double windowWidth, QWidget* parent = nullptr);

    const SpellingDanmakuStyle& style() const { return _style; }
    double maxWidth() const { return _maxWidth; }
    // The text line (nickname and message, or the notice).
    UserNickname* textView() const;
    // The bubble picture; null for a plain box.
    CachedImage* imageView() const;
    static QFont textFont(const QFont& base);
    // The whole bubble's opacity, 0 to 1. Below 1 it is drawn through a fade effect, at 1
    // without one.
    double opacity() const { return _opacity; }
    void setOpacity(double opacity);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    // The plain box's look, also under a bubble picture that is loading or failed.
    static void _fallbackDecoration(QPainter& p, const QRectF& box, const SpellingDanmakuStyle& style);
    QWidget* _fallbackBackground();
    void _bubbleContent(const std::optional<UserEntity>& sender, const QString& text, bool isEntryNotice);
    void _layoutLayers();

    SpellingDanmakuStyle _style;
    double _maxWidth;
    bool _nineSlice;
    QPointer<UserNickname> _content;
    QPointer<CachedImage> _image;
    double _opacity = 1;
    QPointer<QGraphicsEffect> _fade;
};

class SpellingDanmakuItem : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 frameMs = 16;
    static constexpr qint64 entryNoticeMs = 5000;
    static constexpr double chatFlightMs = 7600;

    SpellingDanmakuItem(int laneSeed, std::optional<UserEntity> sender, QString text, bool isEntryNotice,
                        std::function<void()> onFinished, QWidget* parent = nullptr);
    ~SpellingDanmakuItem() override;

    int laneSeed() const { return _laneSeed; }
    bool isEntryNotice() const { return _isEntryNotice; }
    qint64 durationMs() const { return _durationMs; }
    // The flight's share done, 0 to 1.
    double progress() const { return _t; }
    // The length of the bubble's fade in and out; 0 for an entry notice.
    int fadeMs() const { return _fadeMs; }
    // Fades the bubble out from where it is (it flies on meanwhile), then runs done; at once
    // without a fade. Called again while fading, it only adds done.
    void fadeOut(std::function<void()> done);
    bool isFadingOut() const { return _fadingOut; }
    // The lane taken in an overlay of the given height.
    int laneFor(double overlayHeight) const;
    // The bubble's top-left corner at a share of the flight in an overlay of that size.
    QPointF bubblePosition(QSizeF overlay, double t) const;
    _DanmakuBubble* bubble() const { return _bubble; }
    // The strip across the overlay that the bubble flies along; the item and its overlay are
    // clipped to it.
    QRect flightBand() const;
    QSize sizeHint() const override { return {100000, 100000}; }

protected:
    void resizeEvent(QResizeEvent*) override;
    bool event(QEvent* e) override;

private:
    void _tick();
    void _scheduleTick(qint64 nowMs);
    double _opacityAt(qint64 nowMs) const;
    void _place();
    void _clipToFlightBand();

    int _laneSeed;
    bool _isEntryNotice;
    std::function<void()> _onFinished;
    SpellingDanmakuStyle _style;
    qint64 _durationMs;
    qint64 _startMs;
    double _t = 0;
    bool _finished = false;
    int _fadeMs = 0;
    bool _fadingOut = false;
    qint64 _fadeOutStartMs = 0;
    double _fadeOutFrom = 1;
    std::vector<std::function<void()>> _afterFadeOut;
    QPointer<_DanmakuBubble> _bubble;
    QRect _band;
    std::unique_ptr<ClockTimer> _timer;
};
