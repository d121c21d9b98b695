#include "pages/spelling/widgets/spelling_danmaku_item.h"

#include "platform/overlay/overlay_manager.h"
#include "utils/string_util.h"
#include "widget/cached_image.h"
#include "widget/user_decoration_views.h"

#include <QGraphicsEffect>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

// ---- the bubble ----

namespace {
// The plain box under a bubble picture while it loads and in place of a failure.
class DanmakuFallbackBox : public QWidget {
public:
    DanmakuFallbackBox(std::function<void(QPainter&, const QRectF&)> paint, QWidget* parent = nullptr)
        : QWidget(parent), _paint(std::move(paint)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        _paint(p, QRectF(rect()));
    }

private:
    std::function<void(QPainter&, const QRectF&)> _paint;
};

// The bubble's fade: only the part of it inside the window is drawn into a picture and put on
// screen at the lower opacity. An opacity effect would render the whole bubble on every frame,
// also the part still beyond the window's edge as it enters.
class DanmakuBubbleFade : public QGraphicsEffect {
public:
    explicit DanmakuBubbleFade(QWidget* bubble) : QGraphicsEffect(bubble), _bubble(bubble) {}
    void setOpacity(double opacity) {
        if (opacity != _opacity) {
            _opacity = opacity;
            update();
        }
    }

protected:
    void draw(QPainter* painter) override {
        const QWidget* window = _bubble->window();
        const QRect area =
            _bubble->rect() & QRect(_bubble->mapFrom(window, QPoint(0, 0)), window->size());
        if (_opacity <= 0 || area.isEmpty()) {
            return;
        }
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap picture(area.size() * dpr);
        picture.setDevicePixelRatio(dpr);
        picture.fill(Qt::transparent);
        // Inside the effect's own drawing the bubble renders plainly, its layers with it.
        _bubble->render(&picture, QPoint(), QRegion(area), QWidget::DrawChildren);
        painter->save();
        painter->setOpacity(painter->opacity() * _opacity);
        painter->drawPixmap(area.topLeft(), picture);
        painter->restore();
    }

private:
    QWidget* _bubble;
    double _opacity = 1;
};
} // namespace

UserNickname* _DanmakuBubble::textView() const {
    return _content;
}

CachedImage* _DanmakuBubble::imageView() const {
    return _image;
}

QFont _DanmakuBubble::textFont(const QFont& base) {
    QFont f = base;
    f.setPixelSize(textPixelSize);
    f.setWeight(QFont::Medium);
    return f;
}

_DanmakuBubble::_DanmakuBubble(std::optional<UserEntity> sender, QString text, bool isEntryNotice,
                               SpellingDanmakuStyle style, double windowWidth, QWidget* parent)
    : QWidget(parent), _style(std::move(style)),
      _maxWidth(std::min(windowShare * std::max(0.0, windowWidth), maxWidthCap)),
      _nineSlice(_style.hasNineSliceBubble()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (_nineSlice) {
        CachedImageOptions o;
        o.url = _style.imageUrl;
        o.fit = std::nullopt; // fill, through the centre slice
        // The slice in the picture's own pixels: the display slice at the picture's scale.
        o.scale = _style.bubbleImageScale();
        const QRectF slice = *_style.displayCenterSlice();
        o.centerSlice = QRectF(slice.topLeft() * o.scale, slice.bottomRight() * o.scale).toRect();
        o.resizePolicy = ImageResizePolicy::exact;
        o.placeholder = [this] { return _fallbackBackground(); };
        o.errorView = [this] { return _fallbackBackground(); };
        _image = new CachedImage(o, this);
        _image->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    _bubbleContent(sender, text, isEntryNotice);
    // The natural size, limited to the maximum width.
    const QMarginsF pad = _nineSlice ? _style.contentPadding : QMarginsF(15, 8, 15, 8);
    const QSize text0 = _content->sizeHint();
    const double width = std::min(_maxWidth, text0.width() + pad.left() + pad.right());
    const double height = _nineSlice ? _style.displayHeight : text0.height() + pad.top() + pad.bottom();
    setFixedSize(int(std::ceil(std::max(0.0, width))), int(std::ceil(height)));
    _layoutLayers();
}

QString _DanmakuBubble::shownText(const QString& text) { return StringUtil::shownStart(text, maxShownUnits); }

void _DanmakuBubble::_bubbleContent(const std::optional<UserEntity>& sender, const QString& fullText,
                                    bool isEntryNotice) {
    const QFont font = textFont(this->font());
    const QString text = shownText(fullText);
    if (isEntryNotice) {
        _content = new UserNickname(text, QString(), font, false, this);
    } else {
        const QString nick = sender ? sender->nick.value_or(QString()) : QString();
        _content = nick.isEmpty() ? new UserNickname(text, QString(), font, false, this)
                                  : new UserNickname(nick, QStringLiteral("：") + text, font, false, this);
    }
    _content->setColor(QColor::fromRgba(_style.textColor));
    _content->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void _DanmakuBubble::_fallbackDecoration(QPainter& p, const QRectF& box, const SpellingDanmakuStyle& style) {
    p.setRenderHint(QPainter::Antialiasing);
    const double bw = style.borderWidth;
    // The border lies inside the box, as a decoration's border does.
    const QRectF r = bw > 0 ? box.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2) : box;
    const double radius = std::min({style.radius, r.width() / 2, r.height() / 2});
    if (bw > 0) {
        p.setPen(QPen(QColor::fromRgba(style.borderColor), bw));
    } else {
        p.setPen(Qt::NoPen);
    }
    p.setBrush(QColor::fromRgba(style.backgroundColor));
    p.drawRoundedRect(r, std::max(0.0, radius), std::max(0.0, radius));
}

QWidget* _DanmakuBubble::_fallbackBackground() {
    const SpellingDanmakuStyle look = _style;
    return new DanmakuFallbackBox(
        [look](QPainter& p, const QRectF& box) { _fallbackDecoration(p, box, look); });
}

void _DanmakuBubble::_layoutLayers() {
    const QMarginsF pad = _nineSlice ? _style.contentPadding : QMarginsF(15, 8, 15, 8);
    const QRectF inner = QRectF(rect()).marginsRemoved(pad);
    if (_content) {
        const int h = _content->sizeHint().height();
        // Centred vertically, from the left.
        _content->setGeometry(QRect(int(std::round(inner.left())),
                                    int(std::round(inner.center().y() - h / 2.0)),
                                    std::max(0, int(std::floor(inner.width()))), h));
    }
    if (_image) {
        _image->setGeometry(rect());
        _image->lower();
    }
}

void _DanmakuBubble::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    _layoutLayers();
}

void _DanmakuBubble::paintEvent(QPaintEvent*) {
    if (_nineSlice) {
        return; // the picture layer (or its fallback) draws the bubble
    }
    QPainter p(this);
    _fallbackDecoration(p, QRectF(rect()), _style);
}

void _DanmakuBubble::setOpacity(double opacity) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == _opacity) {
        return;
    }
    _opacity = opacity;
    // On the bubble alone, not its window-wide overlay: a frame of the fade repaints the
    // bubble's rectangle.
    if (opacity >= 1) {
        setGraphicsEffect(nullptr); // deletes it
        return;
    }
    if (!_fade) {
        _fade = new DanmakuBubbleFade(this);
        setGraphicsEffect(_fade);
    }
    static_cast<DanmakuBubbleFade*>(_fade.data())->setOpacity(opacity);
}

// ---- the flying item ----

SpellingDanmakuItem::SpellingDanmakuItem(int laneSeed, std::optional<UserEntity> sender, QString text,
                                         bool isEntryNotice, std::function<void()> onFinished,
                                         QWidget* parent)
    : QWidget(parent), _laneSeed(laneSeed), _isEntryNotice(isEntryNotice), _onFinished(std::move(onFinished)),
      _style(SpellingDanmakuStyleRegistry::getSenderStyle(sender)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    _durationMs = isEntryNotice ? entryNoticeMs : qint64(std::llround(chatFlightMs / _style.speed));
    const QSize window = OverlayManager::instance().windowSize();
    _bubble =
        new _DanmakuBubble(std::move(sender), std::move(text), isEntryNotice, _style, window.width(), this);
    // The fade the overlay's own would have been (the overlay is a dialog entry); its window-wide
    // repaint is left out, and notices show without one.
    _fadeMs = isEntryNotice ? 0 : std::max(0, OverlayManager::instance().defaults().dialogAnimationMs);
    _startMs = Clock::instance().monotonicMs();
    _bubble->setOpacity(_opacityAt(_startMs));
    resize(window);
    _place();
    _timer = Clock::instance().singleShot(frameMs, [this] { _tick(); });
}

SpellingDanmakuItem::~SpellingDanmakuItem() = default;

int SpellingDanmakuItem::laneFor(double overlayHeight) const {
    const double offset = _isEntryNotice ? 0 : 72;
    const double band = std::max(40.0, 0.42 * overlayHeight - offset);
    const int lanes = std::max(1, int(std::floor(band / 40)));
    return ((_laneSeed % lanes) + lanes) % lanes;
}

QPointF SpellingDanmakuItem::bubblePosition(QSizeF overlay, double t) const {
    const double offset = _isEntryNotice ? 0 : 72;
    const double wo = overlay.width();
    return {wo - (wo + std::min(wo, 460.0)) * t, offset + 86 + laneFor(overlay.height()) * 40};
}

void SpellingDanmakuItem::_place() {
    if (!_bubble) {
        return;
    }
    _bubble->move(bubblePosition(QSizeF(size()), _t).toPoint());
    _clipToFlightBand();
}

QRect SpellingDanmakuItem::flightBand() const {
    return _bubble ? QRect(0, _bubble->y(), width(), _bubble->height()) : QRect();
}

void SpellingDanmakuItem::_clipToFlightBand() {
    // The overlay is window-wide, but the bubble only ever crosses its own band: clipped to it,
    // the overlay's showing, hiding and every step of the flight repaint the band, not the
    // whole window for each comment.
    const QRect band = flightBand();
    if (band == _band) {
        return;
    }
    _band = band;
    setMask(QRegion(band));
    if (QWidget* overlay = parentWidget()) {
        overlay->setMask(QRegion(band));
    }
}

bool SpellingDanmakuItem::event(QEvent* e) {
    const bool handled = QWidget::event(e);
    if (e->type() == QEvent::ParentChange) {
        // Clipped while the overlay is not shown yet: a mask given to a shown widget repaints
        // all that it leaves out, here nearly the whole window.
        _band = {};
        _clipToFlightBand();
    }
    return handled;
}

void SpellingDanmakuItem::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    _place();
}

double SpellingDanmakuItem::_opacityAt(qint64 nowMs) const {
    if (_fadeMs <= 0) {
        return 1;
    }
    if (_fadingOut) {
        return _fadeOutFrom * (1 - std::clamp(double(nowMs - _fadeOutStartMs) / _fadeMs, 0.0, 1.0));
    }
    return std::clamp(double(nowMs - _startMs) / _fadeMs, 0.0, 1.0);
}

void SpellingDanmakuItem::fadeOut(std::function<void()> done) {
    if (_fadeMs <= 0) {
        if (done) {
            done();
        }
        return;
    }
    if (done) {
        _afterFadeOut.push_back(std::move(done));
    }
    if (_fadingOut) {
        return;
    }
    const qint64 now = Clock::instance().monotonicMs();
    // From the opacity it has, also halfway through fading in.
    _fadeOutFrom = _opacityAt(now);
    _fadingOut = true;
    _fadeOutStartMs = now;
    if (!_timer || !_timer->isActive()) {
        _scheduleTick(now);
    }
}

void SpellingDanmakuItem::_scheduleTick(qint64 nowMs) {
    qint64 next = frameMs;
    // The last frames land on the flight's end and on the fade's.
    const qint64 flightLeft = _startMs + _durationMs - nowMs;
    if (flightLeft > 0) {
        next = std::min(next, flightLeft);
    }
    const qint64 fadeEnd = _fadingOut ? _fadeOutStartMs + _fadeMs : _startMs + _fadeMs;
    if (fadeEnd > nowMs) {
        next = std::min(next, fadeEnd - nowMs);
    }
    _timer = Clock::instance().singleShot(next, [this] { _tick(); });
}

void SpellingDanmakuItem::_tick() {
    const qint64 now = Clock::instance().monotonicMs();
    const qint64 elapsed = now - _startMs;
    _t = _durationMs > 0 ? std::clamp(double(elapsed) / double(_durationMs), 0.0, 1.0) : 1.0;
    _place();
    if (_bubble) {
        _bubble->setOpacity(_opacityAt(now));
    }
    if (_fadingOut && now - _fadeOutStartMs >= _fadeMs) {
        _timer.reset();
        // These close this item's overlay; nothing here runs after them.
        auto done = std::move(_afterFadeOut);
        _afterFadeOut.clear();
        for (auto& d : done) {
            d();
        }
        return;
    }
    if (_t >= 1 && !_finished) {
        _finished = true;
        if (_onFinished) {
            // The callback fades this item out or closes its overlay at once.
            QPointer<SpellingDanmakuItem> self(this);
            auto finished = _onFinished;
            finished();
            if (!self) {
                return;
            }
        }
    }
    const bool fading = _fadingOut || elapsed < _fadeMs;
    if (_t < 1 || fading) {
        _scheduleTick(now);
    } else {
        _timer.reset();
    }
}
