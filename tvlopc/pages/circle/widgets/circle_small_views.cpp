/*
 * Builds and paints the small widgets the community pages share: texts, buttons, avatar, badges
 * and unlock notices, plus the call that opens a post's pictures in the preview dialog. What a
 * widget shows comes mainly from its constructor arguments, and the paint events draw from the
 * stored members with theme colours read at that moment. In the clickable widgets a left release
 * inside the widget ends in press(), which checks that there is an action and runs a copy of it.
 * CirclePointsUnlockCard first turns its numbers into texts and flags with textsFor() and then
 * lays out labels and a CircleDialogButton from them.
 */
#include "pages/circle/widgets/circle_small_views.h"

#include "pages/circle/widgets/circle_style.h"
#include "pages/learning/widgets/learning_style.h"
#include "utils/theme_util.h"
#include "widget/image_preview_dialog.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

QLabel* circleLabel(const QString& text, double px, const QColor& color, QFont::Weight weight, QWidget* parent) {
    QLabel* label = LearningStyle::label(text, px, color, weight, parent);
    // QLabel guesses the format by default, so a text containing HTML tags would be rendered as
    // rich text; this shows its characters as they are.
    label->setTextFormat(Qt::PlainText);
    return label;
}

std::function<void(QPainter&, const QRect&, bool)> circleHoverPainter(double radius) {
    // The radius is captured by value, so the painter keeps working after this call has returned.
    // Without hover it draws nothing and whatever lies beneath stays visible.
    return [radius](QPainter& p, const QRect& r, bool hovering) {
        if (hovering) {
            QPainterPath path;
            path.addRoundedRect(QRectF(r), radius, radius);
            p.fillPath(path, LearningStyle::hoverColor());
        }
    };
}

namespace {
MeasuredTextStyle circleTextStyle(double px, QFont::Weight weight) {
    MeasuredTextStyle style;
    // Font pixel sizes are whole numbers in Qt, so fractional sizes are rounded here: 12.5 becomes
    // 13 and 14.5 becomes 15.
    style.font.setPixelSize(qRound(px));
    style.font.setWeight(weight);
    style.lineHeight = 1.35;
    return style;
}
} // namespace

CircleElidedText::CircleElidedText(const QString& text, double px, QFont::Weight weight, QColor color,
                                   int maxLines, QWidget* parent)
    : ElidedTextView(text, circleTextStyle(px, weight), color, maxLines, parent), _full(text), _maxLines(maxLines) {
    setAccessibleName(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Looks the height up by width and measures only on a miss. The entries rest on text, style and
// line limit staying as constructed; code that changes one of them must empty _heights too.
int CircleElidedText::heightForWidth(int width) const {
    if (const auto it = _heights.constFind(width); it != _heights.constEnd()) {
        return *it;
    }
    // Resizing a window can ask for a new width at every pixel, so the whole table is dropped once
    // it holds 16 entries; the next new width starts it again with one.
    if (_heights.size() >= 16) {
        _heights.clear();
    }
    // Rounded up, since a height of 40.2 cut to 40 would leave the last line short of room.
    const int height = static_cast<int>(std::ceil(heightForLayout(width)));
    _heights.insert(width, height);
    return height;
}

QSize CircleElidedText::sizeHint() const {
    // A width of 0 gives no usable wrapping, so 300 stands in until the widget has a real width.
    const int w = width() > 0 ? width() : 300;
    return {w, heightForWidth(w)};
}

// The minimum width of 0 lets a row squeeze the text and elide it instead of growing wider; the
// minimum height still has room for the lines at the present width.
QSize CircleElidedText::minimumSizeHint() const { return {0, heightForWidth(width() > 0 ? width() : 300)}; }

// ---- CircleDialogButton

CircleDialogButton::CircleDialogButton(const QString& label, bool filled, std::function<void()> onTap,
                                       QWidget* parent)
    : PressableWidget(parent), _label(label), _filled(filled), _onTap(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label);
    // Without an action the button is flagged as disabled, yet _active stays true, so it keeps its
    // undimmed look until setActive(false) is called.
    setActionDisabled(!_onTap);
    PressControl::updateFocusPolicy(this, static_cast<bool>(_onTap));
    setFixedHeight(_height);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CircleDialogButton::setLabel(const QString& label) {
    _label = label;
    setAccessibleName(label);
    // sizeHint() depends on the label, so the layout has to ask for it again; update() alone would
    // repaint the new text in the old width.
    updateGeometry();
    update();
}

// The disabled flag and the focus policy follow the same condition as press(): active and with an
// action. The cursor and the dimming go by the active flag alone.
void CircleDialogButton::setActive(bool active) {
    _active = active;
    setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setActionDisabled(!active || !_onTap);
    PressControl::updateFocusPolicy(this, active && _onTap);
    update();
}

// Writes the same flag as the constructor's filled argument, so false turns a filled button into a
// plain one.
void CircleDialogButton::setSelected(bool selected) {
    _filled = selected;
    update();
}

void CircleDialogButton::setHeight(int height) {
    // Kept beside the fixed height because sizeHint() reports it; the two must agree.
    _height = height;
    setFixedHeight(height);
}

QSize CircleDialogButton::sizeHint() const {
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    // The font must match the one in paintEvent(), or the measured width would not fit the drawn
    // text. 28 px is the side padding: a text of 60 px gives 88, one of 30 px gives 58 and is
    // raised to 64.
    return {std::max(64, QFontMetrics(f).horizontalAdvance(_label) + 28), _height};
}

void CircleDialogButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on every side puts the 1 px border on pixel centres, so it is drawn sharp
    // and is not cut off at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, 6, 6);
    QColor text;
    if (_filled) {
        QColor fill = _fill ? _fill() : ThemeUtil::titleColor();
        // A bordered button skips both changes, so a selected chip has the same fill whether it is
        // inactive, hovered or neither.
        if (!_active && !_bordered) {
            fill = CircleStyle::withOpacity(fill, 0.45);
        } else if (_hovering && _active && !_bordered) {
            fill = CircleStyle::withOpacity(fill, 0.88);
        }
        p.fillPath(path, fill);
        text = ThemeUtil::containerColor();
    } else {
        if (_bordered) {
            // Filled before the border is drawn; the other order would cover the inner half of the
            // line.
            p.fillPath(path, _hovering && _active ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor());
            p.setPen(QPen(CircleStyle::borderColor(), 1));
            p.drawPath(path);
        } else if (_hovering && _active) {
            p.fillPath(path, LearningStyle::hoverColor());
        }
        text = ThemeUtil::titleColor();
        // The plain look may have no fill to fade, so here the text carries the inactive state.
        if (!_active) {
            text = CircleStyle::withOpacity(text, 0.55);
        }
    }
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    p.setFont(f);
    p.setPen(text);
    p.drawText(rect(), Qt::AlignCenter, _label);
}

void CircleDialogButton::enterEvent(QEnterEvent*) {
    _hovering = true;
    update();
}

void CircleDialogButton::leaveEvent(QEvent*) {
    _hovering = false;
    update();
}

void CircleDialogButton::mouseReleaseEvent(QMouseEvent* e) {
    // A press dragged off the button is dropped, because the release then lies outside rect().
    // Both are in the widget's own coordinates.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) press();
}

void CircleDialogButton::press() {
    // Tested here and not only in the event handlers, as canPress() answers true for this button
    // even while it is inactive or has no action.
    if (_active && _onTap) {
        const auto action = _onTap; // the action may delete this button
        action();
    }
}

// ---- CircleAuthorAvatar

namespace {
AvatarWithFrameOptions circleAvatarOptions(const std::optional<CircleAuthorEntity>& author, double size,
                                           double frameScale) {
    AvatarWithFrameOptions o;
    o.size = size;
    o.frameScale = frameScale;
    // Without an author only the two sizes are set and the picture fields keep the defaults of
    // AvatarWithFrameOptions.
    if (author) {
        o.avatarUrl = author->avatar;
        // Only false turns the picture off: comparing instead of testing for truth lets an
        // optional without a value count as displayable.
        o.avatarDisplayable = author->avatarAvailable != false;
        o.avatarFrame = author->avatarFrame();
    }
    return o;
}
} // namespace

CircleAuthorAvatar::CircleAuthorAvatar(const std::optional<CircleAuthorEntity>& author, double size,
                                       std::function<void()> onTap, double frameScale, QWidget* parent)
    : PressableView<AvatarWithFrame>(circleAvatarOptions(author, size, frameScale), parent), _onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("circleAuthorAvatar"));
    // The widget takes the scaled size so that the frame around the picture fits in: 40 with the
    // default scale of 1.18 gives 47.2, rounded to 47.
    const int side = qRound(size * frameScale);
    setFixedSize(side, side);
    if (_onTap) {
        setCursor(Qt::PointingHandCursor);
        PressControl::install();
        setAccessibleName(author && author->nick ? *author->nick : QStringLiteral("头像"));
        PressControl::updateFocusPolicy(this, true);
    }
}

void CircleAuthorAvatar::mousePressEvent(QMouseEvent* e) {
    if (!_onTap) {
        e->ignore(); // inert: the card underneath takes the click
        return;
    }
    // Only a left press arms the click; a press of another button clears the flag, so its release
    // does nothing.
    _pressed = e->button() == Qt::LeftButton;
}

void CircleAuthorAvatar::mouseReleaseEvent(QMouseEvent* e) {
    if (!_onTap) {
        e->ignore();
        return;
    }
    const bool inside = _pressed && rect().contains(e->position().toPoint());
    // Reset before press(), because the action may delete this avatar and no member may be touched
    // after that.
    _pressed = false;
    if (inside) press();
}

void CircleAuthorAvatar::press() {
    if (_onTap) {
        // Copied so that the function being run outlives this widget if the action deletes it.
        const auto action = _onTap;
        action();
    }
}


// ---- CircleAuthorBadgeIcon

CircleAuthorBadgeIcon::CircleAuthorBadgeIcon(const std::optional<CircleAuthorEntity>& author, double baseSize,
                                             QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("circleAuthorBadge"));
    // A missing author, a missing badge and a badge without a URL all end in an empty _url and
    // take the same way out below.
    const std::optional<DecorationItemEntity> badge = author ? author->badge() : std::nullopt;
    _url = badge ? badge->displayUrl() : QString();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (_url.isEmpty()) {
        setFixedSize(0, 0);
        // A widget hidden explicitly is not shown along with its parent, and layouts leave hidden
        // widgets out.
        hide();
        return;
    }
    // A base size of 14 gives 23.8; the image is asked for at that size, while the widget, in
    // whole pixels, becomes 24.
    const double side = 1.7 * baseSize;
    layout->addWidget(new DecorationAssetImage(_url, side, side, {}, this));
    setFixedSize(qRound(side), qRound(side));
}

// ---- CircleSvgIcon

CircleSvgIcon::CircleSvgIcon(const QString& assetPath, double size, const QColor& color, QWidget* parent)
    : SvgAssetWidget(assetPath, size, color, parent), _asset(assetPath) {
    setFixedSize(qRound(size), qRound(size));
}

// ---- CircleLoadMoreButton

CircleLoadMoreButton::CircleLoadMoreButton(const QString& label, std::function<void()> onTap, QWidget* parent)
    : PressableWidget(parent), _label(label), _onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("circleLoadMoreButton"));
    setAccessibleName(label);
    setFixedHeight(34);
    setMinimumWidth(104);
    // There is no setter for the action, so the state set up here holds for the button's whole
    // life; a changed state needs a new button.
    setCursor(isActive() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setEnabled(isActive());
    PressControl::updateFocusPolicy(this, isActive());
}

QSize CircleLoadMoreButton::sizeHint() const {
    QFont f = font();
    f.setPixelSize(13);
    // The text with 16 px on each side, but at least the minimum width from the constructor: a
    // label of 60 px gives 92 and is raised to 104.
    return {std::max(104, QFontMetrics(f).horizontalAdvance(_label) + 32), 34};
}

void CircleLoadMoreButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isActive()) {
        // The painter's opacity covers everything drawn after it, so this one call fades border
        // and label alike.
        p.setOpacity(0.55);
    }
    QPainterPath path;
    // Radius 17 is half of the fixed height of 34 and makes the ends half circles; the two have to
    // change together.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 17, 17);
    if (_hovering && isActive()) {
        p.fillPath(path, LearningStyle::hoverColor());
    }
    p.setPen(QPen(CircleStyle::borderColor(), 1));
    p.drawPath(path);
    QFont f = font();
    f.setPixelSize(13);
    p.setFont(f);
    p.setPen(isActive() ? CircleStyle::actionColor() : CircleStyle::mutedTextColor());
    p.drawText(rect(), Qt::AlignCenter, _label);
}

void CircleLoadMoreButton::enterEvent(QEnterEvent*) {
    // An inactive button does not enter the hover state, so isHovering() agrees with what is
    // painted.
    _hovering = isActive();
    update();
}

void CircleLoadMoreButton::leaveEvent(QEvent*) {
    _hovering = false;
    update();
}

void CircleLoadMoreButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) press();
}

void CircleLoadMoreButton::press() {
    if (isActive()) {
        // The action may replace the list this footer belongs to, so a copy is run instead of the
        // member.
        const auto action = _onTap;
        action();
    }
}

// ---- CirclePointsUnlockBadge

QString CirclePointsUnlockBadge::textFor(qint64 price, bool unlocked) {
    // A price of 50 reads "50积分解锁" while locked and "已解锁 · 50积分" once unlocked.
    return unlocked ? QStringLiteral("已解锁 · %1积分").arg(price) : QStringLiteral("%1积分解锁").arg(price);
}

CirclePointsUnlockBadge::CirclePointsUnlockBadge(qint64 price, bool compact, bool unlocked, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("circlePointsUnlockBadge"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 7, 2);
    row->setSpacing(3);
    const double iconSize = compact ? 11 : 13;
    row->addWidget(new CircleSvgIcon(unlocked ? QStringLiteral("assets/svgs/circle_lock_open.svg")
                                              : QStringLiteral("assets/svgs/lock_outline.svg"),
                                     iconSize, ThemeUtil::titleColor(), this));
    _label = circleLabel(textFor(price, unlocked), compact ? 11 : 12, ThemeUtil::titleColor(), QFont::Medium, this);
    row->addWidget(_label);
    // Fixed both ways, so the badge keeps to the size of icon, text and margins instead of being
    // stretched across its row.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString CirclePointsUnlockBadge::text() const { return _label->text(); }

void CirclePointsUnlockBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 4, 4);
    // The tint is the title colour thinned to 16 % in the dark theme and 9 % in the light one,
    // looked up at each paint.
    p.fillPath(path, CircleStyle::withOpacity(ThemeUtil::titleColor(), ThemeUtil::isDarkMode() ? 0.16 : 0.09));
}

// ---- CircleLockedImagePlaceholder

CircleLockedImagePlaceholder::CircleLockedImagePlaceholder(qint64 count, std::optional<double> width, double height,
                                                           QWidget* parent)
    : QWidget(parent), _text(QStringLiteral("%1张图片 · 解锁后查看").arg(count)), _large(height >= 120) {
    setObjectName(QStringLiteral("circleLockedImagePlaceholder"));
    setAccessibleName(_text);
    // _large was decided on the unrounded height: 119.6 gives a widget 120 px high that still uses
    // the small badge and text.
    setFixedHeight(qRound(height));
    if (width) {
        setFixedWidth(qRound(*width));
    }
}

void CircleLockedImagePlaceholder::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    CircleStyle::paintBox(p, QRectF(rect()), ThemeUtil::pageBgColor(), 8);
    const double badge = badgeSize();
    const double icon = _large ? 20 : 17;
    const double textPx = _large ? 13 : 11.5;
    QFont f = font();
    f.setPixelSize(qRound(textPx));
    const QFontMetricsF fm(f);
    const double gap = 8;
    const double total = badge + gap + fm.height();
    // Badge, gap and text are centred as one block. With a height of 120, a badge of 40 and a text
    // line of 16 the block is 64 high and starts at 28.
    const double top = (height() - total) / 2;
    const QRectF badgeRect((width() - badge) / 2, top, badge, badge);
    // paintBox() leaves its border pen on the painter, which would outline the circle.
    p.setPen(Qt::NoPen);
    p.setBrush(CircleStyle::withOpacity(ThemeUtil::titleColor(), 0.10));
    p.drawEllipse(badgeRect);
    // Rendered for the screen's pixel ratio and drawn into a rect of logical size, so the icon
    // stays sharp on scaled displays.
    const QImage picture = SvgAssetWidget::render(QStringLiteral("assets/svgs/circle_image_locked.svg"),
                                                  QSizeF(icon, icon), ThemeUtil::titleColor(), devicePixelRatioF());
    p.drawImage(QRectF(badgeRect.center() - QPointF(icon / 2, icon / 2), QSizeF(icon, icon)), picture);
    p.setFont(f);
    p.setPen(CircleStyle::secondaryTextColor());
    const QRectF textRect(4, top + badge + gap, width() - 8, fm.height());
    p.drawText(textRect, Qt::AlignCenter, fm.elidedText(_text, Qt::ElideRight, textRect.width()));
}

// ---- CirclePointsUnlockCard

CirclePointsUnlockCardTexts CirclePointsUnlockCard::textsFor(qint64 price, qint64 unlockCount, qint64 balance,
                                                             bool signedIn, bool unlocking) {
    // Signed in with a price of 50 and a balance of 30, the detail names the balance, shortfall is
    // set, the button reads "积分不足" and active is false. A balance of exactly 50 is enough.
    CirclePointsUnlockCardTexts t;
    const bool enough = balance >= price;
    // Signed out, the balance is not looked at and the button stays usable.
    t.active = signedIn ? enough : true;
    t.detail = QStringLiteral("解锁后可查看全部内容。") +
               (signedIn ? QStringLiteral("余额%1积分").arg(balance) : QStringLiteral("登录后可使用积分解锁"));
    if (unlockCount >= 1) {
        t.detail += QStringLiteral(" · 已有%1人解锁").arg(unlockCount);
    }
    t.shortfall = signedIn && !enough;
    // A running unlock replaces only the caption; active stays as computed above, so the
    // constructor has to combine it with unlocking.
    if (unlocking) {
        t.button = QStringLiteral("解锁中");
    } else if (signedIn) {
        t.button = enough ? QStringLiteral("支付积分解锁") : QStringLiteral("积分不足");
    } else {
        t.button = QStringLiteral("登录后解锁");
    }
    return t;
}

CirclePointsUnlockCard::CirclePointsUnlockCard(qint64 price, qint64 unlockCount, qint64 balance, bool signedIn,
                                               bool unlocking, std::function<void()> onUnlock, QWidget* parent)
    : QWidget(parent), _texts(textsFor(price, unlockCount, balance, signedIn, unlocking)) {
    setObjectName(QStringLiteral("circlePointsUnlockCard"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    // Only holds the icon and reserves the 40 px square; the circle behind it is drawn by the
    // card's paintEvent().
    auto* badge = new QWidget(this);
    badge->setFixedSize(40, 40);
    auto* badgeLayout = new QHBoxLayout(badge);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    badgeLayout->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/circle_lock_open.svg"), 20,
                                             ThemeUtil::titleColor(), badge),
                           0, Qt::AlignCenter);
    row->addWidget(badge);
    auto* column = new QVBoxLayout();
    column->setSpacing(4);
    auto* first = new QHBoxLayout();
    first->setSpacing(8);
    first->addWidget(circleLabel(QStringLiteral("解锁完整帖子"), 14.5, ThemeUtil::titleColor(), QFont::DemiBold, this));
    first->addWidget(circleLabel(QStringLiteral("%1积分").arg(price), 15, ThemeUtil::titleColor(), QFont::DemiBold, this));
    first->addStretch();
    column->addLayout(first);
    QLabel* detail = circleLabel(_texts.detail, 12.5,
                                 _texts.shortfall ? CircleStyle::redAccent() : CircleStyle::secondaryTextColor(),
                                 QFont::Normal, this);
    detail->setObjectName(QStringLiteral("unlockDetail"));
    detail->setWordWrap(true);
    column->addWidget(detail);
    row->addLayout(column, 1);
    const bool clickable = _texts.active && !unlocking;
    // When not clickable the button is given an empty action, so no path through press() can start
    // a second unlock while one is running.
    auto* button = new CircleDialogButton(_texts.button, true, clickable ? std::move(onUnlock) : std::function<void()>{},
                                          this);
    button->setObjectName(QStringLiteral("unlockButton"));
    button->setHeight(36);
    // Needed for the dimmed look, since an empty action alone leaves the button's _active at true.
    button->setActive(clickable);
    row->addWidget(button);
}

void CirclePointsUnlockCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    CircleStyle::paintBox(p, QRectF(rect()), ThemeUtil::pageBgColor(), 8);
    p.setPen(Qt::NoPen);
    p.setBrush(CircleStyle::withOpacity(ThemeUtil::titleColor(), 0.10));
    // Has to match the layout: 14 is the row's left margin and 40 the side of the icon's holder,
    // which the equal top and bottom margins keep centred.
    p.drawEllipse(QRectF(14, (height() - 40) / 2.0, 40, 40));
}

// ---- CircleImagePreviewDialog

void CircleImagePreviewDialog::show(const QList<CirclePostImageEntity>& images, int index) {
    DesktopImagePreviewDialog dialog;
    // Each picture gets an item, even without a key or marked as unavailable, so index still
    // points at the same picture in the dialog's list.
    for (const CirclePostImageEntity& image : images) {
        DesktopImagePreviewItem item;
        item.key = image.qiniuKey.value_or(QString()).trimmed();
        if (image.width) {
            item.width = static_cast<int>(*image.width);
        }
        if (image.height) {
            item.height = static_cast<int>(*image.height);
        }
        // As with the avatar, a flag without a value does not block the picture.
        item.displayable = image.imageAvailable != false;
        if (image.id) {
            item.name = QString::number(*image.id);
        }
        dialog.items.append(item);
    }
    dialog.initialIndex = index;
    dialog.fileNamePrefix = QString::fromLatin1(fileNamePrefix);
    dialog.show();
}
