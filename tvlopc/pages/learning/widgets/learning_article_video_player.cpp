/*
 * Shows one article video in a 16:9 dark box, with a single child widget as its current face:
 * idle, loading, error, video, or an empty one during full screen. State fields decide the face;
 * code that changes them then calls rebuild(), which swaps the widget. A click on the idle face
 * runs _load(), which resolves the item to segments and opens them in an MpvPlayer. A generation
 * counter, raised by a new load, a new address or destruction, makes results of older loads drop
 * out. Full screen shows a second view on the same player in an overlay, so releasing the player
 * must wait until that overlay has closed.
 */
#include "pages/learning/widgets/learning_article_video_player.h"

#include "platform/clock/completion_signal.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/url_launch_util.h"
#include "widget/svg_asset_widget.h"
#include "widget/flow_layout.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

namespace {
constexpr QRgb lavpAccent = 0xFF0099FF;
constexpr QRgb lavpBoxColor = 0xFF111317;

QColor lavpWhite(double alpha) {
    QColor c(Qt::white);
    c.setAlphaF(alpha);
    return c;
}

// Pixel sizes are whole numbers, so fractional sizes are rounded: 11.5 becomes 12 and 12.5 becomes
// 13. The lower bound of 1 is there because Qt rejects a pixel size of 0 or less.
QFont lavpFont(double px, QFont::Weight weight = QFont::Normal) {
    QFont f = QApplication::font();
    f.setPixelSize(qMax(1, qRound(px)));
    f.setWeight(weight);
    return f;
}

// The label lets mouse events through, so a click on the text reaches the face beneath it.
// Wrapping is on by default; a caller that wants one line turns it off.
QLabel* lavpLabel(const QString& text, double px, const QColor& color, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(lavpFont(px, weight));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// An icon of the assets, painted in one colour.
class LavpIcon : public QWidget {
public:
    // The widget's side is rounded up so that a fractional icon side isn't clipped at the right
    // and bottom.
    LavpIcon(QString asset, double side, QColor color, QWidget* parent)
        : QWidget(parent), _asset(std::move(asset)), _side(side), _color(color) {
        setFixedSize(int(std::ceil(side)), int(std::ceil(side)));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(QRectF(0, 0, _side, _side),
                    SvgAssetWidget::render(_asset, QSizeF(_side, _side), _color, devicePixelRatioF()));
    }

private:
    QString _asset;
    double _side;
    QColor _color;
};

// The idle face: the whole box is the play button.
class LavpIdleFace : public QWidget {
public:
    LavpIdleFace(const QString& title, bool compact, std::function<void()> onClick, QWidget* parent)
        : QWidget(parent), _onClick(std::move(onClick)), _iconSide(compact ? 48 : 58) {
        setObjectName(QStringLiteral("learningVideoIdle"));
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("播放") + title);
        auto* column = new QVBoxLayout(this);
        column->setAlignment(Qt::AlignCenter);
        column->setSpacing(8);
        // This child draws nothing: it reserves the disc's place in the column, and paintEvent()
        // reads its geometry to know where to draw.
        _icon = new QWidget(this);
        _icon->setFixedSize(_iconSide, _iconSide);
        _icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(_icon, 0, Qt::AlignHCenter);
        column->addWidget(lavpLabel(QStringLiteral("点击播放视频"), compact ? 11.5 : 12.5, lavpWhite(0.78), QFont::Medium, this));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Hover is read at paint time and not stored, so enterEvent() and leaveEvent() only have
        // to ask for a repaint.
        const bool hovered = underMouse();
        if (hovered) p.fillRect(rect(), lavpWhite(0.025));
        // A round play mark: the disc in the accent colour, the triangle cut out of it.
        const QRectF disc = QRectF(_icon->geometry());
        QColor accent = QColor::fromRgba(lavpAccent);
        if (hovered) accent.setAlphaF(0.9);
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawEllipse(disc);
        const qreal r = disc.width() / 2;
        // The triangle's centre sits 8% of the radius right of the disc's, which balances its
        // shape by eye. For the compact side of 48, r is 24: the shift is 1.92, the left edge lies
        // 7.2 left of c, the tip 9.6 right of it, and the height is 18.24.
        const QPointF c = disc.center() + QPointF(r * 0.08, 0);
        const QPointF triangle[3] = {c + QPointF(-r * 0.3, -r * 0.38), c + QPointF(-r * 0.3, r * 0.38), c + QPointF(r * 0.4, 0)};
        // The triangle is filled with the box colour, which makes it look like a hole in the disc.
        p.setBrush(QColor::fromRgba(lavpBoxColor));
        p.drawPolygon(triangle, 3);
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    // Acts on release, and only inside the face, so dragging off before letting go cancels the
    // click. The callback replaces this very face, which works because rebuild() defers the
    // deletion.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onClick) _onClick();
    }

private:
    std::function<void()> _onClick;
    int _iconSide;
    QWidget* _icon;
};

// Counts 1, 2, 3 and so on for the whole process, which keeps the full-screen tags of different
// players apart.
int lavpIdentity() {
    static int next = 0;
    return ++next;
}
} // namespace

// --- pieces ------------------------------------------------------------------------------

LearningArticleVideoSpinner::LearningArticleVideoSpinner(int side, QWidget* parent) : QWidget(parent), _side(side) {
    setObjectName(QStringLiteral("learningVideoSpinner"));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LearningArticleVideoSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgba(lavpAccent), 2.2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // The inset of 1.5 exceeds half the pen width of 2.2, so the stroke and its round caps stay
    // inside the widget.
    const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // Qt measures arcs in sixteenths of a degree, counter-clockwise. Negating the growing angle
    // therefore turns the spinner clockwise, and the 270 degree span leaves a quarter open.
    p.drawArc(r, -_angle * 16, 270 * 16);
}

void LearningArticleVideoSpinner::timerEvent(QTimerEvent*) {
    // Twelve degrees every 33 ms is 30 steps a turn, about one second.
    _angle = (_angle + 12) % 360;
    update();
}

void LearningArticleVideoSpinner::showEvent(QShowEvent*) {
    // The timer runs only while the spinner is visible. An id of 0 means no timer, so a repeated
    // show event doesn't start a second one.
    if (!_timer) _timer = startTimer(33);
}

void LearningArticleVideoSpinner::hideEvent(QHideEvent*) {
    if (_timer) killTimer(_timer);
    _timer = 0;
}

LearningArticleVideoAction::LearningArticleVideoAction(const QString& label, bool primary, QWidget* parent)
    : QAbstractButton(parent), _primary(primary) {
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFont(lavpFont(12, QFont::Medium));
    setFixedHeight(31);
}

QSize LearningArticleVideoAction::sizeHint() const {
    // The 26 extra pixels give the text 13 on each side; the height repeats the fixed height set
    // in the constructor.
    return {int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 26, 31};
}

void LearningArticleVideoAction::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Insetting by half a pixel centres the one-pixel outline on whole pixels, which keeps it
    // sharp and inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (_primary) {
        QColor fill = QColor::fromRgba(lavpAccent);
        if (underMouse()) fill.setAlphaF(0.88);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
    } else {
        p.setPen(QPen(lavpWhite(0.18), 1));
        p.setBrush(lavpWhite(underMouse() ? 0.17 : 0.11));
    }
    p.drawRoundedRect(r, 5, 5);
    p.setPen(lavpWhite(0.94));
    p.drawText(rect(), Qt::AlignCenter, text());
}

// Builds the control bar's look for both the inline and the full-screen view. Full screen takes
// precedence over compact: the bar height is 56 in full screen whatever compact says, otherwise 44
// when compact and 50 when not. The same button enters or leaves full screen, depending on the
// label, icon and action given here.
VideoControlsTheme buildLearningArticleVideoControlsTheme(std::function<QWidget*(QWidget* parent)> bufferingIndicator,
                                                          bool compact, bool fullscreen,
                                                          std::function<void()> fullscreenAction,
                                                          std::optional<QMargins> padding) {
    VideoControlsTheme t;
    t.bufferingIndicator = std::move(bufferingIndicator);
    t.sideMargin = fullscreen ? 16 : (compact ? 10 : 14);
    t.barHeight = fullscreen ? 56 : (compact ? 44 : 50);
    t.buttonSize = fullscreen ? 28 : (compact ? 22 : 25);
    t.buttonColor = Qt::white;
    t.seekBarHeight = 3.2;
    t.seekBarHoverHeight = 5.6;
    t.seekAreaHeight = 36;
    t.thumbSize = 12;
    t.playedColor = QColor::fromRgba(lavpAccent);
    t.thumbColor = QColor::fromRgba(lavpAccent);
    t.trackColor = lavpWhite(0.24);
    t.bufferedColor = lavpWhite(0.24);
    t.volumeTrackColor = lavpWhite(0.24);
    t.volumeActiveColor = Qt::white;
    t.volumeThumbColor = Qt::white;
    t.volumeThumbSize = 12;
    t.fullscreen = fullscreen;
    t.fullscreenLabel = fullscreen ? QStringLiteral("退出全屏") : QStringLiteral("全屏播放");
    t.fullscreenIcon = fullscreen ? QStringLiteral("assets/svgs/fullscreen_exit.svg") : QStringLiteral("assets/svgs/fullscreen.svg");
    t.fullscreenAction = std::move(fullscreenAction);
    t.padding = padding.value_or(QMargins());
    t.hideAfterMs = 2000;
    t.fadeMs = 180;
    return t;
}

// --- the player --------------------------------------------------------------------------

LearningArticleVideoPlayer::LearningArticleVideoPlayer(LearningArticleEmbedData item, bool compact,
                                                       LearningArticleVideoSourceFunction source, QWidget* parent)
    : QWidget(parent), _item(std::move(item)), _compact(compact), _source(std::move(source)),
      _externalAddress(_item.url) {
    setObjectName(QStringLiteral("learning-article-video-") + _item.url);
    setAccessibleName(_item.title.trimmed().isEmpty() ? QStringLiteral("视频") : QStringLiteral("视频：") + _item.title);
    // Without the height-for-width flag in the policy, a layout would not ask heightForWidth() and
    // the box could lose its 16:9 shape.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    rebuild();
}

LearningArticleVideoPlayer::~LearningArticleVideoPlayer() {
    // Raising the generation first outdates a load that is still waiting. The player is created
    // without a parent argument, so it is released explicitly.
    ++_generation;
    _disposePlayer();
}

QString LearningArticleVideoPlayer::fullscreenTag() const {
    // The tag is made on first use and then kept for the widget's life, because _disposePlayer()
    // must close the overlay under the same tag that opened it.
    if (_fullscreenTag.isEmpty()) {
        _fullscreenTag = QStringLiteral("learning_article_video_fullscreen_") + QString::number(lavpIdentity());
    }
    return _fullscreenTag;
}

// Only a different address interrupts playback. With the same address the item is stored and the
// current face stays; otherwise the running load is outdated, the player released and the widget
// goes back to idle.
void LearningArticleVideoPlayer::setItem(const LearningArticleEmbedData& item) {
    const bool other = item.url != _item.url;
    _item = item;
    if (!other) return;
    ++_generation;
    _disposePlayer();
    _started = false;
    _loading = false;
    _errorText.reset();
    _externalAddress = _item.url;
    setObjectName(QStringLiteral("learning-article-video-") + _item.url);
    rebuild();
}

// Only the face is rebuilt: a running load goes on, and an existing player is handed to the new
// view. The early return matters because event() calls this on any dynamic property change.
void LearningArticleVideoPlayer::setCompact(bool compact) {
    if (compact == _compact) return;
    _compact = compact;
    updateGeometry();
    rebuild();
}

// The box is 16:9 and never wider than the space. When not compact it stops at 960: 1200 gives 960
// by 540, 600 gives 600 by 337.5, and 200 stays 200, since the outer min overrides the lower bound
// of 320. Compact fills the width without a cap, so 1200 gives 1200 by 675. An infinite width
// gives 960, a negative one 0.
QSizeF LearningArticleVideoPlayer::boxSize(qreal available, bool compact) {
    qreal width;
    if (!std::isfinite(available)) width = compact ? 960 : 960;
    else if (compact) width = available;
    else width = std::min(std::clamp(available, 320.0, 960.0), available);
    width = std::max<qreal>(0, width);
    return {width, width * 9 / 16};
}

int LearningArticleVideoPlayer::heightForWidth(int width) const {
    return int(std::round(boxSize(width, _compact).height()));
}

QRect LearningArticleVideoPlayer::boxRect() const {
    // The box is centred horizontally and sits at the top: a width of 1200 puts its left edge at
    // 120. toAlignedRect() rounds outwards, so a height of 337.5 takes 338 pixels.
    const QSizeF box = boxSize(width(), _compact);
    return QRectF(QPointF((width() - box.width()) / 2, 0), box).toAlignedRect();
}

// Derives the face from the state fields, and the order of the tests counts. fail() leaves the
// player in place, so the error has to be tested before the player. A load that has started but
// has neither error nor finished player counts as loading.
LearningArticleVideoPlayer::Face LearningArticleVideoPlayer::face() const {
    if (!_started) return Face::idle;
    if (_errorText) return Face::error;
    if (!_loading && _player) return _inFullscreen ? Face::fullscreen : Face::video;
    return Face::loading;
}

// Null on every face but the video one, because the cast fails for the other widgets.
VideoView* LearningArticleVideoPlayer::videoView() const { return qobject_cast<VideoView*>(_faceWidget.data()); }

void LearningArticleVideoPlayer::rebuild() {
    // The old face may be the one whose click runs this: it goes once the click is done.
    if (_faceWidget) {
        // Deletion waits for the event loop, so the old face is hidden now to keep it from showing
        // beside the new one.
        _faceWidget->hide();
        _faceWidget->deleteLater();
    }
    QWidget* w = nullptr;
    switch (face()) {
    case Face::idle:
        w = new LavpIdleFace(_item.title, _compact, [this] { ErrorZone::spawn(_load()); }, this);
        break;
    case Face::loading: {
        w = new QWidget(this);
        w->setObjectName(QStringLiteral("learningVideoLoading"));
        w->setAccessibleName(QStringLiteral("视频加载中"));
        auto* column = new QVBoxLayout(w);
        column->setAlignment(Qt::AlignCenter);
        column->setSpacing(10);
        column->addWidget(new LearningArticleVideoSpinner(_compact ? 22 : 26, w), 0, Qt::AlignHCenter);
        column->addWidget(lavpLabel(QStringLiteral("视频加载中"), _compact ? 11.5 : 12.5, lavpWhite(0.72), QFont::Normal, w));
        break;
    }
    case Face::error: {
        w = new QWidget(this);
        w->setObjectName(QStringLiteral("learningVideoError"));
        w->setAccessibleName(*_errorText);
        auto* column = new QVBoxLayout(w);
        column->setAlignment(Qt::AlignCenter);
        column->setSpacing(10);
        column->addWidget(new LavpIcon(QStringLiteral("assets/svgs/videocam_off.svg"), _compact ? 27 : 32, lavpWhite(0.62), w),
                          0, Qt::AlignHCenter);
        QLabel* text = lavpLabel(*_errorText, _compact ? 12 : 13.5, lavpWhite(0.86), QFont::Medium, w);
        text->setObjectName(QStringLiteral("learningVideoErrorText"));
        // The message stays on one line here, unlike the other labels; only the buttons below it
        // wrap.
        text->setWordWrap(false);
        column->addWidget(text);
        // Side by side, 10 apart; on a narrow face they wrap, 8 between the lines.
        auto* buttons = new QWidget(w);
        buttons->setObjectName(QStringLiteral("learningVideoErrorActions"));
        auto* row = new FlowLayout(buttons, 10, 8);
        row->setAlignment(Qt::AlignHCenter);
        auto* reload = new LearningArticleVideoAction(QStringLiteral("重新加载"), true, buttons);
        reload->setObjectName(QStringLiteral("learningVideoReload"));
        auto* external = new LearningArticleVideoAction(QStringLiteral("外部打开"), false, buttons);
        external->setObjectName(QStringLiteral("learningVideoExternal"));
        connect(reload, &QAbstractButton::clicked, this, [this] { ErrorZone::spawn(_load()); });
        connect(external, &QAbstractButton::clicked, this, [this] { _openExternally(); });
        row->addWidget(reload);
        row->addWidget(external);
        column->addWidget(buttons);
        break;
    }
    case Face::video: {
        auto spinner = [](QWidget* parent) -> QWidget* { return new LearningArticleVideoSpinner(26, parent); };
        auto* view = new VideoView(_player, QColor::fromRgba(lavpBoxColor),
                                   buildLearningArticleVideoControlsTheme(spinner, _compact, false,
                                                                          [this] { ErrorZone::spawn(_openFullscreen()); }),
                                   this);
        view->setAccessibleName(_item.title + QStringLiteral("播放器"));
        w = view;
        break;
    }
    case Face::fullscreen:
        // An empty widget holds the place while the overlay's view shows the player.
        w = new QWidget(this);
        w->setObjectName(QStringLiteral("learningVideoElsewhere"));
        break;
    }
    _faceWidget = w;
    // No layout manages the face, and a child added to a visible parent stays hidden until shown,
    // so both its place and its visibility are set by hand.
    w->setGeometry(boxRect());
    w->show();
    update();
}

void LearningArticleVideoPlayer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(lavpBoxColor));
    p.drawRoundedRect(QRectF(boxRect()), 7, 7);
}

void LearningArticleVideoPlayer::resizeEvent(QResizeEvent*) {
    if (_faceWidget) _faceWidget->setGeometry(boxRect());
}

bool LearningArticleVideoPlayer::event(QEvent* e) {
    // The article view hands the layout flag over as a property.
    if (e->type() == QEvent::DynamicPropertyChange) {
        // Qt sends this event for any dynamic property, so the value is read afresh each time. It
        // is invalid while "compact" isn't set, and the current mode then stays.
        const QVariant compact = property("compact");
        if (compact.isValid()) setCompact(compact.toBool());
    }
    return QWidget::event(e);
}

// Callers must have set _started, as _load() does, or face() would report idle and hide the
// message. The player, if there is one, stays until the next load, a new address or destruction.
void LearningArticleVideoPlayer::fail(const QString& text) {
    _loading = false;
    _errorText = text;
    rebuild();
}

// Serves both the first click and the reload button. The old player is released and the loading
// face shown before the first wait. After that wait the widget may be gone or hold another item,
// so nothing of it is touched until the check on self and the generation.
QCoro::Task<void> LearningArticleVideoPlayer::_load() {
    const int generation = ++_generation;
    _disposePlayer();
    QPointer<LearningArticleVideoPlayer> self(this);
    _started = true;
    _loading = true;
    _errorText.reset();
    _externalAddress = _item.url;
    rebuild();
    // A copy, because setItem() can replace _item while the source is being resolved.
    const LearningArticleEmbedData item = _item;
    std::optional<LearningArticleVideoSource> source;
    bool failed = false;
    try {
        QCoro::Task<std::optional<LearningArticleVideoSource>> resolving = _source(item);
        source = co_await resolving;
    } catch (...) {
        // The failure is only noted here: whether it may be shown depends on the check below,
        // which an outdated load must not get past.
        failed = true;
    }
    // The pointer is tested first, since reading the generation needs a living widget. If the
    // address changes while load 1 waits, the generation becomes 2 and the result of load 1 is
    // dropped.
    if (!self || generation != self->_generation) co_return;
    if (failed) {
        fail(QStringLiteral("视频加载失败，请重试"));
        co_return;
    }
    // No source and a source without segments are treated alike. The external address is still the
    // item's own here, so opening it outside uses that.
    if (!source || source->segments.isEmpty()) {
        fail(QStringLiteral("当前视频源暂不支持应用内播放"));
        co_return;
    }
    auto* player = new MpvPlayer(item.title);
    // Stored before opening, so that a player that fails to open is still released by the next
    // _disposePlayer().
    _player = player;
    // From here on, opening externally leads to the resolved page and not to the item's address,
    // also after a playback error.
    _externalAddress = source->pageUrl;
    // Errors can arrive long after opening. The generation captured here ties them to this load,
    // so one from a replaced player can't disturb its successor.
    connect(player, &MpvPlayer::errorMessage, this, [this, generation](const QString&) {
        if (generation != _generation) return;
        fail(QStringLiteral("视频加载失败，请重试"));
    });
    QList<MpvMedia> medias;
    // Each segment keeps its own request headers, and the list order is the source's order.
    for (const LearningArticleVideoSegment& segment : source->segments) medias.append(MpvMedia{segment.url, segment.headers});
    if (!player->isValid() || !player->open(medias)) {
        fail(QStringLiteral("视频加载失败，请重试"));
        co_return;
    }
    // With loading off and the player set, face() now answers video, so the flag must change
    // before rebuild().
    _loading = false;
    rebuild();
}

void LearningArticleVideoPlayer::_disposePlayer() {
    MpvPlayer* player = _player;
    if (!player) return;
    // Cuts the player's signals to this widget first, so that nothing it reports while shutting
    // down can call fail().
    disconnect(player, nullptr, this, nullptr);
    _player = nullptr;
    // Captures the player and not this widget, because the overlay manager may run it after the
    // widget has been destroyed.
    const auto release = [player] {
        player->terminate();
        player->deleteLater();
    };
    if (_inFullscreen) {
        // The dialog's view shares the player: release it only once the dialog has gone.
        _inFullscreen = false;
        // The full-screen flag is already cleared by now, so when _openFullscreen() resumes it
        // leaves the state alone and doesn't rebuild over whatever has replaced the player.
        OverlayManager::instance().close(fullscreenTag(), release);
    } else {
        release();
    }
}

void LearningArticleVideoPlayer::_openExternally() {
    // Strict parsing makes a malformed address invalid where Qt's tolerant mode would try to
    // repair it.
    const QUrl url(_externalAddress.trimmed(), QUrl::StrictMode);
    if (!UrlLaunchUtil::isOpenable(url)) {
        HUDUtil::showToast(QStringLiteral("视频地址不可用"));
        return;
    }
    if (!UrlLaunchUtil::openQuietly(url.toString())) HUDUtil::showToast(QStringLiteral("无法打开视频"));
}

QCoro::Task<void> LearningArticleVideoPlayer::_openFullscreen() {
    if (!_player || _inFullscreen) co_return;
    QPointer<LearningArticleVideoPlayer> self(this);
    // The flag is set and the face rebuilt before the overlay opens, which swaps the inline view
    // for the empty face and blocks a second call.
    _inFullscreen = true;
    rebuild();
    const QString title = _item.title;
    const QString tag = fullscreenTag();
    std::exception_ptr error;
    try {
        QCoro::Task<void> showing = LearningArticleVideoFullscreen::show(_player, title, tag);
        co_await showing;
    } catch (...) {
        error = std::current_exception();
    }
    // Once the overlay has gone, the inline view returns, but only if the widget still exists and
    // _disposePlayer() hasn't cleared the flag in the meantime.
    if (self && self->_inFullscreen) {
        self->_inFullscreen = false;
        self->rebuild();
    }
    // Rethrown only after the inline face is back, so a failure to show full screen doesn't leave
    // the box empty. Only locals are used here, as the widget may be gone.
    if (error) std::rethrow_exception(error);
}

QWidget* buildLearningArticleVideoPlayer(const LearningArticleEmbedData& item, bool compact, QWidget* parent) {
    return new LearningArticleVideoPlayer(item, compact, resolveLearningArticleVideoSource, parent);
}

// --- full screen -------------------------------------------------------------------------

QCoro::Task<void> LearningArticleVideoFullscreen::show(MpvPlayer* controller, QString title, QString tag) {
    // Shared between this coroutine and the dismiss callback, so the signal lives as long as
    // either needs it. Waiting on it is what makes show() last until the overlay is dismissed.
    auto closed = std::make_shared<CompletionSignal>();
    QPointer<MpvPlayer> player(controller);
    OverlayOptions options;
    options.tag = tag;
    options.maskColor = Qt::black;
    options.maskClickCloses = false;
    options.animationMs = 0;
    options.onDismiss = [closed] { closed->complete(); };
    OverlayEntry* entry = OverlayManager::instance().show(
        [player, title, tag] { return new LearningArticleVideoFullscreenContent(tag, player, title); }, options);
    // Without an overlay there is nothing to wait for; returning lets the caller restore its
    // inline view.
    if (!entry) co_return;
    // The entry may be deleted during the wait for the next frame, so it is watched through a
    // QPointer.
    QPointer<OverlayEntry> shown(entry);
    // After the next frame: the dialog is on screen before the window changes its state.
    auto frame = std::make_shared<CompletionSignal>();
    QTimer::singleShot(0, [frame] { frame->complete(); });
    co_await CompletionSignal::wait(frame);
    WindowManager& window = WindowManager::instance();
    bool entered = false;
    // If the overlay was dismissed within that frame, the window is left as it is.
    if (shown && shown->state() != OverlayEntry::State::closing && shown->state() != OverlayEntry::State::closed) {
        if (!window.isFullScreen()) {
            window.setFullScreen(true);
            // Remembers that this call switched the window, so a window that was already full
            // screen stays so afterwards.
            entered = window.window() != nullptr;
        }
    }
    co_await CompletionSignal::wait(closed);
    // The second test covers a window that has already left full screen by other means while the
    // video was showing.
    if (entered && window.isFullScreen()) window.setFullScreen(false);
}

// The tag is taken by value because the content that asks for the dismissal can be destroyed while
// the coroutine still runs.
QCoro::Task<void> LearningArticleVideoFullscreen::dismiss(QString tag) {
    QCoro::Task<void> closing = OverlayManager::instance().dismiss(tag);
    co_await closing;
}

LearningArticleVideoFullscreenContent::LearningArticleVideoFullscreenContent(QString tag, MpvPlayer* controller,
                                                                             QString title, QWidget* parent)
    : QWidget(parent), _tag(std::move(tag)) {
    setObjectName(QStringLiteral("learningVideoFullscreen"));
    setAccessibleName(title + QStringLiteral("全屏播放器"));
    auto spinner = [](QWidget* p) -> QWidget* { return new LearningArticleVideoSpinner(28, p); };
    _view = new VideoView(controller, Qt::black,
                          buildLearningArticleVideoControlsTheme(spinner, false, true, [this] { _dismiss(); }, QMargins()),
                          this);
    _view->setAccessibleName(accessibleName());
    // Paired with removeListener() in the destructor; otherwise the window manager would keep a
    // pointer to a destroyed widget.
    WindowManager::instance().addListener(this);
}

LearningArticleVideoFullscreenContent::~LearningArticleVideoFullscreenContent() {
    WindowManager::instance().removeListener(this);
}

void LearningArticleVideoFullscreenContent::_dismiss() {
    // The flag is never reset, since this content closes only once; further clicks during the
    // closing do nothing.
    if (_dismissing) return;
    _dismissing = true;
    ErrorZone::spawn(LearningArticleVideoFullscreen::dismiss(_tag));
}

// Asks for the whole window, so the overlay's content covers it.
QSize LearningArticleVideoFullscreenContent::sizeHint() const { return OverlayManager::instance().windowSize(); }

void LearningArticleVideoFullscreenContent::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}

void LearningArticleVideoFullscreenContent::resizeEvent(QResizeEvent*) { _view->setGeometry(rect()); }
