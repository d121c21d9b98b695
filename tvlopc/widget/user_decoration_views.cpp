/*
 * Lays out and paints the views that stand for a user. The avatar frame and the badge both come
 * from the account through wornDecoration, which is read when a view is built or refreshed, so the
 * owner calls refresh() after the account changes. Child pictures are held in QPointers: deleting
 * one nulls its pointer, and the code after it tests for that. UserNickname measures and elides on
 * demand; a new name or font drops the kept results, and the next size query or paint makes them
 * again.
 */
#include "widget/user_decoration_views.h"

#include "data/account/account.h"
#include "utils/string_util.h"
#include "utils/theme_util.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStaticText>
#include <cmath>

namespace {

// The small allowance keeps floating-point noise from adding a pixel: 47.2 gives 48, but
// 59.0000000001 still gives 59.
int ceilLength(double v) {
    return int(std::ceil(v - 1e-9));
}

// Nothing is worn when signed out, when no user is loaded or when the user has no decoration map.
std::optional<DecorationItemEntity> wornDecoration(const QString& slot) {
    const auto& user = Account::instance().user();
    if (!Account::instance().isLogin() || !user || !user->decorationMap) {
        return std::nullopt;
    }
    return DecorationItemEntity::slot(user->decorationMap, slot);
}

} // namespace

// --- DecorationAssetImage -------------------------------------------------------------------

CachedImageOptions DecorationAssetImage::optionsFor(const QString& url, std::optional<double> width,
                                                    std::optional<double> height, ViewFactory fallback) {
    // Used for a new view and for updating an existing one in AvatarWithFrame, so both get the
    // same settings.
    CachedImageOptions o;
    o.url = url;
    o.width = width;
    o.height = height;
    o.fit = ImageFit::contain;
    o.alignment = Qt::AlignCenter;
    o.placeholder = [] { return new QWidget(); };
    o.errorView = fallback ? fallback : ViewFactory([] { return new QWidget(); });
    return o;
}

DecorationAssetImage::DecorationAssetImage(const QString& url, std::optional<double> width,
                                           std::optional<double> height, ViewFactory fallback,
                                           QWidget* parent)
    : CachedImage(optionsFor(url, width, height, std::move(fallback)), parent) {}

// --- AvatarWithFrame --------------------------------------------------------------------------

AvatarWithFrame::AvatarWithFrame(AvatarWithFrameOptions options, QWidget* parent) : QWidget(parent) {
    setOptions(std::move(options));
}

void AvatarWithFrame::setOptions(AvatarWithFrameOptions options) {
    _options = std::move(options);
    // Size 40 at scale 1.18 is 47.2, so the widget is 48 square.
    const int side = ceilLength(sideLength());
    setFixedSize(side, side);

    CachedImageOptions avatar;
    avatar.url = _options.avatarUrl.value_or(QString());
    avatar.displayable = _options.avatarDisplayable;
    avatar.width = _options.size;
    avatar.height = _options.size;
    avatar.fit = ImageFit::cover;
    avatar.texts = CachedImageTexts::avatar();
    avatar.icons = CachedImageIcons::avatar();
    avatar.clipToCircle = true;
    if (!_avatar) {
        _avatar = new CachedImage(avatar, this);
    } else {
        _avatar->setOptions(avatar);
    }

    const QString frameUrl = _options.avatarFrame ? _options.avatarFrame->displayUrl() : QString();
    if (frameUrl.isEmpty()) {
        // The QPointer turns null here, so the steps below skip the frame and a later url builds a
        // new one. Deleting a null pointer does nothing.
        delete _frame.data();
    } else if (!_frame) {
        _frame = new DecorationAssetImage(frameUrl, sideLength(), sideLength(), {}, this);
    } else {
        _frame->setOptions(DecorationAssetImage::optionsFor(frameUrl, sideLength(), sideLength(), {}));
    }
    if (_frame) {
        // The frame covers the whole square, so it must lie above the avatar and let the mouse
        // through to what is beneath.
        _frame->raise();
        _frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Called directly because an unchanged side brings no resize event, yet the avatar's size or a
    // new frame may still need placing.
    _layout();
}

void AvatarWithFrame::resizeEvent(QResizeEvent*) {
    _layout();
}

void AvatarWithFrame::_layout() {
    const int avatarSide = ceilLength(_options.size);
    if (_avatar) {
        // In a widget 48 wide an avatar of 40 starts at 4.
        _avatar->setGeometry((width() - avatarSide) / 2, (height() - avatarSide) / 2, avatarSide, avatarSide);
    }
    if (_frame) {
        _frame->setGeometry(0, 0, width(), height());
    }
}

// --- UserAvatarWithFrame ----------------------------------------------------------------------

AvatarWithFrameOptions UserAvatarWithFrame::optionsFor(const QString& avatarUrl, double size,
                                                       double frameScale) {
    AvatarWithFrameOptions o;
    o.avatarUrl = avatarUrl;
    o.size = size;
    o.frameScale = frameScale;
    o.avatarFrame = wornDecoration(QStringLiteral("avatar_frame"));
    const auto& user = Account::instance().user();
    const bool signedIn = Account::instance().isLogin() && user;
    // Signed out, or with availability unknown, the avatar counts as displayable.
    o.avatarDisplayable = !(signedIn && user->avatarAvailable.has_value() && !*user->avatarAvailable);
    return o;
}

UserAvatarWithFrame::UserAvatarWithFrame(const QString& avatarUrl, double size, double frameScale,
                                         QWidget* parent)
    : AvatarWithFrame(optionsFor(avatarUrl, size, frameScale), parent) {}

void UserAvatarWithFrame::refresh(const QString& avatarUrl) {
    // Size and scale are carried over from the current options; the url, the frame and the
    // displayable mark are worked out again.
    setOptions(optionsFor(avatarUrl, options().size, options().frameScale));
}

// --- UserBadgeWidget --------------------------------------------------------------------------

UserBadgeWidget::UserBadgeWidget(double height, QWidget* parent) : QWidget(parent), _height(height) {
    // Set before refresh(), which returns early without a badge because the url equals the initial
    // empty one.
    setFixedSize(0, 0);
    refresh();
}

void UserBadgeWidget::refresh() {
    const std::optional<DecorationItemEntity> badge = wornDecoration(QStringLiteral("badge"));
    const QString url = badge ? badge->displayUrl() : QString();
    // Nothing to do for the same url while its view lives, or when there is still no url. If the
    // view was destroyed, the same url builds it again.
    if (url == _url && (_badge || url.isEmpty())) {
        return;
    }
    _url = url;
    delete _badge.data();
    if (url.isEmpty()) {
        setFixedSize(0, 0);
        return;
    }
    _badge = new DecorationAssetImage(url, std::nullopt, _height, {}, this);
    // The width is known only once the picture is there, so each state change fits the widget
    // again.
    connect(_badge, &CachedImage::stateChanged, this, [this] { _fitToPicture(); });
    // A child added to a parent that is already visible stays hidden until it is shown.
    _badge->show();
    // Sets the height at once and covers a picture that was ready before the connection was made.
    _fitToPicture();
}

void UserBadgeWidget::_fitToPicture() {
    const int h = ceilLength(_height);
    int w = 0;
    if (_badge && !_badge->picture().isNull()) {
        // Device-independent size, so a high-density picture is not counted too large. A picture
        // of 120 by 60 at height 27 becomes 54 wide; until one is there, or if its height is zero,
        // the width is 0.
        const QSizeF natural = _badge->picture().deviceIndependentSize();
        w = natural.height() > 0 ? ceilLength(natural.width() * _height / natural.height()) : 0;
    }
    setFixedSize(w, h);
    if (_badge) {
        _badge->setGeometry(0, 0, w, h);
    }
    updateGeometry();
}

QSize UserBadgeWidget::sizeHint() const {
    return size();
}

// --- UserNickname -----------------------------------------------------------------------------

UserNickname::UserNickname(const QString& nickname, const QString& suffix, std::optional<QFont> textStyle,
                           std::optional<bool> softWrap, QWidget* parent)
    : QWidget(parent), _softWrap(softWrap) {
    if (textStyle) {
        setFont(*textStyle);
    }
    // The height stays at the hint, while the width may shrink and let the name elide.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setNickname(nickname, suffix);
}

void UserNickname::setNickname(const QString& nickname, const QString& suffix) {
    _nickname = nickname;
    _suffix = suffix;
    // Names come from outside: what is measured and drawn is a bounded start of them.
    _shown = StringUtil::boundedName(_nickname) + StringUtil::boundedName(_suffix);
    // clear() leaves a null string, which displayedText() takes as not yet worked out even when
    // the width is unchanged.
    _elided.clear();
    _hint.reset();
    setAccessibleName(_shown);
    setToolTip(_shown);
    updateGeometry();
    update();
}

// The name and suffix as given, without the bound that applies to the drawn text.
QString UserNickname::fullText() const {
    return _suffix.isEmpty() ? _nickname : _nickname + _suffix;
}

QString UserNickname::displayedText() const {
    // Kept per width: a paint does not shape the name again.
    if (_elidedWidth != width() || _elided.isNull()) {
        // A name that fits is drawn as it is, without shaping it again to elide it.
        _elided = sizeHint().width() <= width() ? _shown : QFontMetricsF(font()).elidedText(_shown, Qt::ElideRight, width());
        // An empty result must not stay null, or each call would work it out again.
        if (_elided.isNull()) _elided = QLatin1String("");
        _elidedWidth = width();
        // An empty line makes paintEvent shape the text again, even if only the font changed and
        // the text is the same.
        _line = QStaticText();
    }
    return _elided;
}

void UserNickname::setColor(const QColor& color) {
    _color = color;
    update();
}

void UserNickname::setAlignment(Qt::Alignment alignment) {
    _alignment = alignment;
    update();
}

// The width of the whole bounded text, not the elided one; displayedText() compares it with the
// widget's width to see whether eliding is needed.
QSize UserNickname::sizeHint() const {
    if (!_hint) {
        const QFontMetricsF fm(font());
        _hint = QSize(ceilLength(fm.horizontalAdvance(_shown)), ceilLength(fm.height()));
    }
    return *_hint;
}

void UserNickname::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // The elided text and the hint were both measured in the old font.
        _elided.clear();
        _hint.reset();
        _line = QStaticText();
    }
    QWidget::changeEvent(event);
}

QSize UserNickname::minimumSizeHint() const {
    // A zero minimum width lets a layout squeeze the name, which then gets its ellipsis.
    return {0, sizeHint().height()};
}

void UserNickname::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(_color.value_or(palette().color(QPalette::WindowText)));
    p.setFont(font());
    // The line is shaped once and drawn from its kept glyphs on every paint.
    const QString& line = displayedText();
    if (_line.text() != line) {
        _line = QStaticText(line);
        // Plain text, so markup in a name is drawn as typed and not interpreted.
        _line.setTextFormat(Qt::PlainText);
        _line.setPerformanceHint(QStaticText::AggressiveCaching);
        // Prepared in the widget's font, because the size read below places the line.
        _line.prepare(QTransform(), font());
    }
    const QSizeF size = _line.size();
    qreal x = 0;
    if (_alignment & Qt::AlignRight) x = width() - size.width();
    else if (_alignment & Qt::AlignHCenter) x = (width() - size.width()) / 2;
    qreal y = (height() - size.height()) / 2;
    if (_alignment & Qt::AlignTop) y = 0;
    else if (_alignment & Qt::AlignBottom) y = height() - size.height();
    p.drawStaticText(QPointF(x, y), _line);
}

// --- RedDotWidget -----------------------------------------------------------------------------

RedDotWidget::RedDotWidget(double diameter, QWidget* parent) : QWidget(parent), _diameter(diameter) {
    // The widget takes whole pixels while the circle keeps its exact diameter: 6.5 gives a widget
    // of 7 with a circle of 6.5 from its top left.
    setFixedSize(ceilLength(diameter), ceilLength(diameter));
    // Clicks on the dot go to the widget it marks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RedDotWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(color));
    p.drawEllipse(QRectF(0, 0, _diameter, _diameter));
}
