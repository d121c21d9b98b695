/*
 * Draws the room list of the writing-room tab and carries a click on a room through to joining it.
 * SpellingPageContent shows one view at a time: a signed-out notice, the user's own unfinished
 * room, an empty notice or a grid of cards. Sign-in, sign-out and room events, as well as
 * setRooms, lead back to _rebuild, which picks the view again from the account, the logic and
 * _rooms. Each SpellingRoomCard takes its colours, texts and footer from the RoomEntity copied at
 * construction through static helpers. A card's join button starts tryJoinRoom, which reads the
 * room afresh before acting.
 */
#include "pages/spelling/spelling_page_content.h"
#include "utils/string_util.h"

#include "data/account/account.h"
#include "data/http/device_util.h"
#include "event/events.h"
#include "pages/spelling/spelling_views.h"
#include "services/rooms/spelling_logic.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/single_field_dialog.h"
#include "widget/small_views.h"
#include "widget/svg_asset_widget.h"
#include "widget/user_decoration_views.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

const QString kRoomIcon = QStringLiteral("assets/svgs/spelling.svg");
const QString kLockIcon = QStringLiteral("assets/svgs/lock_outline.svg");
const QString kGroupIcon = QStringLiteral("assets/svgs/character_group.svg");
const QString kPremiumIcon = QStringLiteral("assets/svgs/circle_medal.svg");

// Scales the alpha the colour already has instead of replacing it, so fades can be stacked: an
// opaque colour at 0.5 gives 0.5, and the same call on that result gives 0.25.
QColor atAlpha(QColor c, double alpha) {
    c.setAlphaF(c.alphaF() * alpha);
    return c;
}

QColor mixedTowardWhite(const QColor& c, double share) {
    return QColor::fromRgbF(c.redF() + (1 - c.redF()) * share, c.greenF() + (1 - c.greenF()) * share,
                            c.blueF() + (1 - c.blueF()) * share);
}

bool hasStatus(const RoomUserEntity& m, std::initializer_list<const char*> statuses) {
    for (const char* s : statuses) {
        if (m.status == QLatin1String(s)) {
            return true;
        }
    }
    return false;
}

// Returns copies ordered by joinIndex. An unset index counts as 0 and so sorts ahead of positive
// ones, and the stable sort keeps the room's own order among equal indexes.
QList<RoomUserEntity> membersWith(const RoomEntity& room, std::initializer_list<const char*> statuses) {
    QList<RoomUserEntity> out;
    for (const RoomUserEntity& m : room.roomUserList) {
        if (hasStatus(m, statuses)) {
            out.append(m);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const RoomUserEntity& a, const RoomUserEntity& b) {
        return a.joinIndex.value_or(0) < b.joinIndex.value_or(0);
    });
    return out;
}

// A small rounded pill: text (and an optional icon) in a colour on a fill with a border.
class CardPill : public QWidget {
public:
    // The size is fixed from the text here: its width plus 20, and the font size plus 12, so a 12
    // px pill is 24 high. Callers that want the pill to stretch must lift these limits again, as
    // the info chips do.
    CardPill(QString text, QColor color, QColor fill, QColor border, double px, QWidget* parent)
        : QWidget(parent), _text(std::move(text)), _color(color), _fill(fill), _border(border) {
        QFont f = font();
        f.setPixelSize(qRound(px));
        f.setWeight(QFont::Medium);
        setFont(f);
        setAccessibleName(_text);
        setFixedSize(QFontMetrics(f).horizontalAdvance(_text) + 20, qRound(px) + 12);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the middle of the 1 px border on pixel centres, which keeps
        // the line sharp and inside the widget.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(_border, 1));
        p.setBrush(_fill);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        p.setPen(_color);
        p.drawText(rect(), Qt::AlignCenter, _text);
    }

private:
    QString _text;
    QColor _color, _fill, _border;
};

// The round framed avatars of the card's members, 21.32 apart, the first drawn on top; an
// empty group box when nobody is listed.
class AvatarStack : public QWidget {
public:
    static constexpr double step = 21.32;
    static constexpr double side = 28.32; // 24 × the frame's 1.18

    // At most six avatars are built. The widget is as wide as the last avatar's right edge: for
    // three members, 2 × 21.32 + 28.32 = 70.96, rounded to 71.
    AvatarStack(QList<RoomUserEntity> members, QWidget* parent) : QWidget(parent), _empty(members.isEmpty()) {
        setObjectName(QStringLiteral("avatarStack"));
        if (members.size() > 6) {
            members = members.mid(0, 6);
        }
        const int n = static_cast<int>(members.size());
        // Holds the number of avatars drawn after the cut to six, not the number of members.
        setProperty("avatarCount", n);
        if (n == 0) {
            setFixedSize(24, 24);
            return;
        }
        setFixedSize(qRound((n - 1) * step + side), qRound(side));
        // Later avatars first, so the first one ends on top.
        for (int i = n - 1; i >= 0; --i) {
            AvatarWithFrameOptions o;
            o.size = 24;
            o.frameScale = 1.18;
            o.avatarUrl = members[i].userAvatar;
            // Only an explicit false keeps the avatar from being displayed; an unset value counts
            // as displayable.
            o.avatarDisplayable = members[i].userAvatarAvailable != false;
            o.avatarFrame = members[i].avatarFrame();
            auto* avatar = new AvatarWithFrame(o, this);
            avatar->setGeometry(qRound(i * step), 0, qRound(side), qRound(side));
        }
    }

protected:
    // Paints only the empty group box; otherwise the child avatars draw themselves. The 14 px icon
    // at (5, 5) is centred in the 24 px box.
    void paintEvent(QPaintEvent*) override {
        if (!_empty) {
            return;
        }
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(ThemeUtil::containerSeparatorColor());
        p.setBrush(ThemeUtil::pageBgColor());
        p.drawRoundedRect(QRectF(0.5, 0.5, 23, 23), 6, 6);
        const QImage icon = SvgAssetWidget::render(kGroupIcon, QSizeF(14, 14), ThemeUtil::mutedTextColor(), devicePixelRatioF());
        p.drawImage(QPointF(5, 5), icon);
    }

private:
    bool _empty;
};

// The organizer's level name on its gradient pill over a soft shadow in the level's colour,
// with the premium mark in a faint box.
class OrganizerBadge : public QWidget {
public:
    // The 34 px beside the text hold the mark, the gaps and the right margin that paintEvent lays
    // out. A name 100 wide would need 134, so the pill stops at 118 and the name is cut when
    // painted.
    OrganizerBadge(QString name, SpellingRoomCard::OrganizerBadgeStyle style, QWidget* parent)
        : QWidget(parent), _name(StringUtil::boundedName(name)), _style(style) {
        setObjectName(QStringLiteral("organizerBadge"));
        setAccessibleName(_name);
        QFont f = font();
        f.setPixelSize(11);
        f.setWeight(QFont::DemiBold);
        setFont(f);
        // The pill is at most 118 wide; the widget holds room around it for the shadow.
        setFixedSize(std::min(118, QFontMetrics(f).horizontalAdvance(_name) + 34) + 2 * shadowRoom, 20 + 2 * shadowRoom);
    }

    // Room around the pill for its shadow (blur 3, 1 px down).
    static constexpr int shadowRoom = 4;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(shadowRoom, shadowRoom, -shadowRoom, -shadowRoom);
        paintCardShadow(p, r, r.height() / 2, _style.shadow, 3, 0, QPointF(0, 1));
        QLinearGradient g(r.topLeft(), r.bottomRight());
        g.setColorAt(0, _style.from);
        g.setColorAt(1, _style.to);
        p.setPen(QPen(_style.border, 1));
        p.setBrush(g);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        // With the pill 20 high, the box is 14 square and the mark inside it 10 square. The text
        // then starts 14 + 8 = 22 from the pill's left edge and ends 6 before its right edge, so a
        // pill at its full 118 leaves 90 for the name.
        const QRectF box(r.left() + 4, r.top() + 3, r.height() - 6, r.height() - 6);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 46));
        p.drawRoundedRect(box, 3, 3);
        p.drawImage(box.adjusted(2, 2, -2, -2).topLeft(),
                    SvgAssetWidget::render(kPremiumIcon, box.adjusted(2, 2, -2, -2).size(), Qt::white, devicePixelRatioF()));
        p.setPen(Qt::white);
        const QRectF text = r.adjusted(box.width() + 8, 0, -6, 0);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(font()).elidedText(_name, Qt::ElideRight, qRound(text.width())));
    }

private:
    QString _name;
    SpellingRoomCard::OrganizerBadgeStyle _style;
};

// Builds the button both footers use. At rest it shows the colour as text on a soft fill; hovering
// swaps this to a solid fill with the text in the card's own colour. borderAlpha fades the border
// alone.
MouseHover* cardPillButton(const QString& text, const QColor& color, double borderAlpha, std::function<void()> onTap,
                       QWidget* parent) {
    auto* button = new MouseHover(parent);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    QFont f = button->font();
    f.setPixelSize(12);
    f.setWeight(QFont::Medium);
    button->setFont(f);
    button->setFixedContentSize(QSize(QFontMetrics(f).horizontalAdvance(text) + 26, 28));
    // The painter captures text, colour and font by value because it runs long after this function
    // has returned. The theme colours it asks for are read at each paint.
    button->setPainter([text, color, borderAlpha, f](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(atAlpha(color, borderAlpha), 1));
        p.setBrush(hovering ? color : SpellingRoomCard::softColor(color));
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        p.setFont(f);
        p.setPen(hovering ? ThemeUtil::containerColor() : color);
        p.drawText(r, Qt::AlignCenter, text);
    });
    // An empty onTap is allowed and makes the click do nothing.
    button->setOnTap([onTap](QWidget*, QPoint) {
        if (onTap) {
            onTap();
        }
    });
    return button;
}

} // namespace

// ---- card parts ----

QColor SpellingRoomCard::roomAccentColor(const RoomEntity& room) {
    if (room.status == QLatin1String("1")) {
        return QColor::fromRgba(0xFF2F6FDB);
    }
    if (room.status == QLatin1String("2")) {
        return QColor::fromRgba(room.allowMidJoin == true ? 0xFFF59E0B : 0xFF64748B);
    }
    if (room.status == QLatin1String("3")) {
        return QColor::fromRgba(0xFFA0A7B2);
    }
    return QColor::fromRgba(0xFF8F98A3);
}

// Fades the rooms that cannot be entered: 0.76 for a running room without mid-join and 0.58 for
// status "3". An unknown status stays at full strength.
double SpellingRoomCard::roomContentAlpha(const RoomEntity& room) {
    if (room.status == QLatin1String("2") && room.allowMidJoin != true) {
        return 0.76;
    }
    return room.status == QLatin1String("3") ? 0.58 : 1;
}

// The fade of the room multiplies the faint base, so a status "3" room in light mode gets 0.07 ×
// 0.58 = 0.0406.
double SpellingRoomCard::roomWatermarkAlpha(const RoomEntity& room) {
    return (ThemeUtil::isDarkMode() ? 0.08 : 0.07) * roomContentAlpha(room);
}

// Depends on the card's width alone: a card 400 wide puts the mark at x = 400 - 128 - 10 = 262 and
// y = 10, reaching down to 138.
QRectF SpellingRoomCard::watermarkRect(QSizeF card) {
    // Far enough from the edges that the 12 px rounded corner never cuts into it.
    constexpr double side = 128;
    constexpr double inset = 10;
    return QRectF(card.width() - side - inset, inset, side, side);
}

QString SpellingRoomCard::statusText(const RoomEntity& room) {
    if (room.status == QLatin1String("1")) {
        return QStringLiteral("等待开赛");
    }
    if (room.status == QLatin1String("2")) {
        return room.allowMidJoin == true ? QStringLiteral("可中途加入") : QStringLiteral("已开赛");
    }
    return room.status == QLatin1String("3") ? QStringLiteral("已关闭") : QStringLiteral("未知状态");
}

// Any mode other than "1" and "2", unset included, reads as the challenge mode.
QString SpellingRoomCard::roomModeText(const std::optional<QString>& mode) {
    if (mode == QLatin1String("1")) {
        return QStringLiteral("字数模式");
    }
    return mode == QLatin1String("2") ? QStringLiteral("时长模式") : QStringLiteral("闯关模式");
}

// The unit follows the mode: minutes for "2", characters otherwise, with the difficulty added for
// "3". A target of 3000 in mode "3" without a difficulty falls back to 2 and gives "3000字 · 普通";
// an unset target shows as 0.
QString SpellingRoomCard::roomTargetText(const RoomEntity& room) {
    const QString target = QString::number(room.target.value_or(0));
    if (room.mode == QLatin1String("2")) {
        return target + QStringLiteral("分钟");
    }
    if (room.mode == QLatin1String("3")) {
        const qint64 d = room.challengeDifficulty.value_or(2);
        const QString name = d == 1 ? QStringLiteral("简单")
                             : d == 3 ? QStringLiteral("困难")
                             : d == 4 ? QStringLiteral("极限")
                                      : QStringLiteral("普通");
        return target + QStringLiteral("字 · ") + name;
    }
    return target + QStringLiteral("字");
}

// An unset level counts as 0 and shows no badge, and neither does a room in status "3", whatever
// its owner's level.
bool SpellingRoomCard::shouldShowOwnerOrganizerBadge(const RoomEntity& room) {
    return room.ownerOrganizerLevel.value_or(0) >= 1 && room.status != QLatin1String("3");
}

// The checks run from the highest level down because each one also accepts everything above it:
// level 8 would pass the test for 3 too. Level 4 takes the style of 3, and whatever is below 3
// takes the last one.
SpellingRoomCard::OrganizerBadgeStyle SpellingRoomCard::organizerBadgeStyle(qint64 level) {
    // The alpha argument replaces the one in the hex value, so a colour passed without it is
    // opaque.
    auto c = [](QRgb rgb, double alpha = 1) {
        QColor color = QColor::fromRgba(rgb);
        color.setAlphaF(alpha);
        return color;
    };
    if (level >= 7) {
        return {c(0xFF24201C), c(0xFF9A6A22), c(0xFFE3BC69), c(0xFF9A6A22, 0.28)};
    }
    if (level >= 5) {
        return {c(0xFF6B3D9A), c(0xFFD59A2A), c(0xFFFFD782), c(0xFFD59A2A, 0.24)};
    }
    if (level >= 3) {
        return {c(0xFF2F6FDB), c(0xFF33A6A6), c(0xFF9DD6F2), c(0xFF2F6FDB, 0.20)};
    }
    return {c(0xFFB46A1F), c(0xFFE0A341), c(0xFFFFD38A), c(0xFFB46A1F, 0.20)};
}

// Decides whether a card gets a join button at all. tryJoinRoom tests the status again on fresh
// data, so a change to the rule here has to be made there as well.
bool SpellingRoomCard::canJoinRoom(const RoomEntity& room) {
    return room.status == QLatin1String("1") || (room.status == QLatin1String("2") && room.allowMidJoin == true);
}

// Tells only status "2" from the rest, so it makes sense just for rooms that canJoinRoom accepts;
// a closed room would get the plain join text too.
QString SpellingRoomCard::roomJoinButtonText(const RoomEntity& room) {
    return room.status == QLatin1String("2") ? QStringLiteral("中途加入") : QStringLiteral("加入");
}

QColor SpellingRoomCard::roomJoinActionColor(const RoomEntity& room) {
    return QColor::fromRgba(room.status == QLatin1String("2") ? runningJoinColor : waitingJoinColor);
}

// In dark mode the result is a translucent tint that lets the background through; in light mode it
// is an opaque pale mix, whatever alpha the colour came with.
QColor SpellingRoomCard::softColor(const QColor& color) {
    return ThemeUtil::isDarkMode() ? atAlpha(color, 0.18) : mixedTowardWhite(color, 0.88);
}

// The member status that counts depends on the room's: "1" or "2" in a waiting room, "3" in a
// running one, "4" in a closed one. An unknown room status gives an empty list, which the footer
// shows as the empty group box.
QList<RoomUserEntity> SpellingRoomCard::cardMembers(const RoomEntity& room) {
    if (room.status == QLatin1String("1")) {
        return membersWith(room, {"1", "2"});
    }
    if (room.status == QLatin1String("2")) {
        return membersWith(room, {"3"});
    }
    if (room.status == QLatin1String("3")) {
        return membersWith(room, {"4"});
    }
    return {};
}

// The first number is the size of cardMembers, so the text agrees with the avatars up to their
// limit of six. The second is the room's capacity while it waits; later it also counts the members
// in status "6". An unknown status gives an empty text.
QString SpellingRoomCard::memberCountText(const RoomEntity& room) {
    const qsizetype n = cardMembers(room).size();
    if (room.status == QLatin1String("1")) {
        // The first arg call fills both places of %1 and the second fills %2: three waiting in a
        // room for eight gives "3位用户正在等待 (3/8)".
        return QStringLiteral("%1位用户正在等待 (%1/%2)").arg(n).arg(room.maxUserCount.value_or(0));
    }
    if (room.status == QLatin1String("2")) {
        return QStringLiteral("%1位作家正在拼字 (%1/%2)").arg(n).arg(membersWith(room, {"3", "6"}).size());
    }
    if (room.status == QLatin1String("3")) {
        if (n == 0) {
            return QStringLiteral("没有用户完成拼字");
        }
        return QStringLiteral("%1位用户已完成 (%1/%2)").arg(n).arg(membersWith(room, {"4", "6"}).size());
    }
    return {};
}

// ---- the card ----

SpellingRoomCard::SpellingRoomCard(const RoomEntity& room, bool isJoined, bool useCompactShadow,
                                   std::function<void()> onJoin, std::function<void()> onJoinedAction, QWidget* parent)
    : QWidget(parent), _room(room), _compactShadow(useCompactShadow) {
    // The page's cards() finds cards by this object name, so renaming it would leave the grid
    // believing it has none.
    setObjectName(QStringLiteral("roomCard"));
    setAccessibleName(room.name.value_or(QString()));
    // The shadow is set once, from useCompactShadow; a card cannot change it later, which is why
    // the grid builds new cards when the column count asks for the other style.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(useCompactShadow ? 10 : 22);
    shadow->setOffset(0, useCompactShadow ? 2 : 6);
    shadow->setColor(atAlpha(ThemeUtil::containerShadowColor(), useCompactShadow ? 0.5 : 1));
    setGraphicsEffect(shadow);

    // Colours worked out here and handed to child widgets stay as they are for the card's life;
    // only what is looked up in a paint function follows a later theme change.
    const QColor accent = roomAccentColor(room);
    const double alpha = roomContentAlpha(room);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 14);
    column->setSpacing(8);

    auto* top = new QHBoxLayout();
    auto* badge = new CardPill(roomModeText(room.mode), atAlpha(accent, alpha), softColor(accent), Qt::transparent, 12, this);
    badge->setObjectName(QStringLiteral("modeBadge"));
    top->addWidget(badge);
    top->addStretch(1);
    const bool dark = ThemeUtil::isDarkMode();
    // Unlike the mode badge, the status pill uses the accent without the room's fade, so the
    // status stays readable on a dimmed card.
    auto* pill = new CardPill(statusText(room), accent, dark ? atAlpha(accent, 0.22) : mixedTowardWhite(accent, 0.82),
                              atAlpha(accent, dark ? 0.34 : 0.24), 12, this);
    pill->setObjectName(QStringLiteral("statusPill"));
    top->addWidget(pill);
    column->addLayout(top);

    auto* nameRow = new QHBoxLayout();
    nameRow->setSpacing(6);
    auto* name = new OverflowTooltipText(room.name.value_or(QString()), this);
    name->setObjectName(QStringLiteral("roomName"));
    QFont nf = name->font();
    nf.setPixelSize(16);
    nf.setWeight(QFont::DemiBold);
    name->setFont(nf);
    QPalette np = name->palette();
    np.setColor(QPalette::WindowText, atAlpha(ThemeUtil::titleColor(), alpha));
    name->setPalette(np);
    // As wide as its text, cut with an ellipsis only when the row is narrower.
    name->setMaximumWidth(QFontMetrics(nf).horizontalAdvance(room.name.value_or(QString())) + 2);
    // The name may grow up to its maximum width, and the stretch at the end of the row takes what
    // is left, so the lock and the badge stay right behind the name.
    nameRow->addWidget(name, 1);
    if (!room.password.value_or(QString()).isEmpty()) {
        auto* lock = new SvgAssetWidget(kLockIcon, 16, atAlpha(ThemeUtil::titleColor(), alpha), this);
        lock->setObjectName(QStringLiteral("lockIcon"));
        nameRow->addWidget(lock);
    }
    if (shouldShowOwnerOrganizerBadge(room)) {
        nameRow->addWidget(new OrganizerBadge(room.ownerOrganizerLevelName.value_or(QString()),
                                              organizerBadgeStyle(room.ownerOrganizerLevel.value_or(0)), this));
    }
    nameRow->addStretch(1);
    column->addLayout(nameRow);

    const QString remarkText = room.remark.value_or(QString());
    // An unset and an empty remark are treated alike: a placeholder fainter than a real remark. On
    // a running room without mid-join its strength is 0.76 × 0.62 = 0.4712.
    QLabel* remark = SpellingViews::label(
        remarkText.isEmpty() ? QStringLiteral("没有备注") : remarkText, 12,
        atAlpha(ThemeUtil::mutedTextColor(), remarkText.isEmpty() ? alpha * 0.62 : alpha), QFont::Normal, this);
    remark->setObjectName(QStringLiteral("roomRemark"));
    column->addWidget(remark);

    auto* chips = new QHBoxLayout();
    chips->setSpacing(10);
    for (const QString& text : {QStringLiteral("房间号 ") + QString::number(room.id.value_or(0)), roomTargetText(room)}) {
        auto* chip = new CardPill(text, atAlpha(ThemeUtil::titleColor(), alpha), ThemeUtil::pageBgColor(),
                                  ThemeUtil::containerSeparatorColor(), 12, this);
        chip->setObjectName(QStringLiteral("infoChip"));
        // These lines undo the fixed size set by CardPill. Without them the two chips would keep
        // the width of their text instead of sharing the row equally.
        chip->setMinimumWidth(0);
        chip->setMaximumWidth(QWIDGETSIZE_MAX);
        chip->setFixedHeight(34);
        chip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        chips->addWidget(chip, 1);
    }
    column->addLayout(chips);
    // Takes up the spare height, which keeps the divider and the footer at the bottom of the card.
    column->addStretch(1);
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    // A plain child widget does not paint its palette's window colour by itself; without this the
    // divider would be invisible.
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, ThemeUtil::containerSeparatorColor());
    divider->setPalette(dp);
    column->addWidget(divider);

    // Stays empty when the card is not for a joined room, or when it is but the user is not in the
    // room's member list. In both cases the card falls back to the participant footer and onJoin,
    // so a joined card should be given both callbacks.
    std::optional<RoomUserEntity> mine;
    if (isJoined) {
        const qint64 uid = Account::instance().userId();
        for (const RoomUserEntity& m : room.roomUserList) {
            if (m.userId == uid) {
                mine = m;
                break;
            }
        }
    }
    if (mine) {
        // The member's device is compared with this one to choose between entering the room and
        // moving it over here.
        column->addWidget(_joinedRoomFooter(*mine, mine->deviceUuid == DeviceUtil::instance().deviceUuid,
                                            std::move(onJoinedAction)));
    } else {
        column->addWidget(_participantFooter(std::move(onJoin)));
    }
}

// Shows avatars, the count and, if canJoinRoom agrees, the join button. The count takes the spare
// width, which pushes the button to the right edge.
QWidget* SpellingRoomCard::_participantFooter(std::function<void()> onJoin) {
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("participantFooter"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new AvatarStack(cardMembers(_room), footer));
    QLabel* count = SpellingViews::label(memberCountText(_room), 12,
                                         atAlpha(ThemeUtil::mutedTextColor(), roomContentAlpha(_room)), QFont::Normal, footer);
    count->setObjectName(QStringLiteral("memberCount"));
    row->addWidget(count, 1);
    if (canJoinRoom(_room)) {
        MouseHover* join = cardPillButton(roomJoinButtonText(_room), roomJoinActionColor(_room), 0.18, std::move(onJoin), footer);
        join->setObjectName(QStringLiteral("joinButton"));
        row->addWidget(join);
    }
    return footer;
}

// Both variants of the button run the same onAction; the device only changes the texts and the
// colour. An unset device name leaves the text after the label empty.
QWidget* SpellingRoomCard::_joinedRoomFooter(const RoomUserEntity& member, bool onThisDevice, std::function<void()> onAction) {
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("joinedRoomFooter"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    QLabel* online = SpellingViews::label(
        QStringLiteral("在线: ") + (onThisDevice ? QStringLiteral("本机") : member.deviceName.value_or(QString())), 12,
        ThemeUtil::mutedTextColor(), QFont::Normal, footer);
    online->setObjectName(QStringLiteral("onlineDevice"));
    row->addWidget(online, 1);
    const QColor color = onThisDevice ? ThemeUtil::titleColor() : QColor::fromRgba(runningJoinColor);
    MouseHover* action = cardPillButton(onThisDevice ? QStringLiteral("进入房间") : QStringLiteral("切换至当前设备"), color,
                                    0.25, std::move(onAction), footer);
    action->setObjectName(QStringLiteral("joinedRoomAction"));
    row->addWidget(action);
    return footer;
}

void SpellingRoomCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, 12, 12);
    p.fillPath(shape, ThemeUtil::containerColor());
    // The mode icon as a watermark in the top-right corner.
    p.save();
    // The clip is confined by save and restore. If it were still set for the border below, the
    // outer half of that line would be cut away.
    p.setClipPath(shape);
    const QRectF markAt = watermarkRect(size());
    // The tint colour already carries the whole fade of the watermark, so the image itself is
    // drawn at full opacity.
    const QImage mark = SvgAssetWidget::render(kRoomIcon, markAt.size(),
                                               atAlpha(roomAccentColor(_room), roomWatermarkAlpha(_room)),
                                               devicePixelRatioF());
    p.setOpacity(1);
    p.drawImage(markAt.topLeft(), mark);
    p.restore();
    p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

// ---- the page content ----

std::function<QCoro::Task<void>()>& SpellingPageContent::loginDialog() {
    static std::function<QCoro::Task<void>()> dialog;
    return dialog;
}

// Estimates a column count from 1 to 5, adds columns while cards are wider than 560, then removes
// them while they are narrower than 360. The lower limit wins: at width 600 one column is too
// wide, but two would get at most 300 each, so the result is one card of 600. A single column may
// also fall below 360, and five may exceed 560. One or two columns use the compact shadow.
SpellingPageContent::Grid SpellingPageContent::gridFor(double width) {
    auto cardWidth = [width](int n) { return (width - (n - 1) * gap) / n; };
    int n = std::clamp(static_cast<int>(std::lround((width + gap) / 518.0)), 1, 5);
    double w = cardWidth(n);
    while (n < 5 && w > 560) {
        ++n;
        w = cardWidth(n);
    }
    while (n > 1 && !(w >= 360)) {
        --n;
        w = cardWidth(n);
    }
    return {n, w, n < 3};
}

// The layout must exist before the first _rebuild, which adds the view to it. The event handlers
// redraw from the rooms already held and do not fetch the list again.
SpellingPageContent::SpellingPageContent(SpellingLogic& logic, QWidget* parent) : QWidget(parent), _logic(logic) {
    setObjectName(QStringLiteral("spellingPageContent"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _subscriptions.push_back(eventBus().on<RoomEvent>([this](const RoomEvent& e) {
        if (e.type == RoomEventType::roomExit || e.type == RoomEventType::updateRoomInfo) {
            _rebuild();
        }
    }));
    _subscriptions.push_back(eventBus().on<LoginSuccessEvent>([this](const LoginSuccessEvent&) { _rebuild(); }));
    _subscriptions.push_back(eventBus().on<LogoutSuccessEvent>([this](const LogoutSuccessEvent&) { _rebuild(); }));
    _rebuild();
}

SpellingPageContent::~SpellingPageContent() = default;

// Cards are kept only if the grid is showing, there is one card per old room and the new list
// starts with the same ids in the same order. Going from 20 to 40 such rooms adds 20 cards, while
// a reload of 20 rebuilds them all. The ids alone are compared, so kept cards go on showing the
// data they were built with.
void SpellingPageContent::setRooms(QList<RoomEntity> rooms) {
    // A further page only adds cards: the grid stays and the cards already shown are kept.
    const bool extends = _grid && !_logic.notOverRoom() && Account::instance().isLogin() && rooms.size() > _rooms.size() &&
                         cards().size() == _rooms.size() &&
                         std::equal(_rooms.begin(), _rooms.end(), rooms.begin(),
                                    [](const RoomEntity& a, const RoomEntity& b) { return a.id == b.id; });
    // Replaced only after the comparison above, which needs the old list.
    _rooms = std::move(rooms);
    if (extends) {
        _layoutGrid();
        return;
    }
    _rebuild();
}

// Searches the whole tree under the page and relies on children being listed in the order they
// were created: card i stands for _rooms[i]. Raising or reparenting single cards would break that
// match.
QList<SpellingRoomCard*> SpellingPageContent::cards() const {
    return findChildren<SpellingRoomCard*>(QStringLiteral("roomCard"));
}

// Asks the owner for a new list through _reload and does nothing while that is unset.
void SpellingPageContent::_getData() {
    if (_reload) {
        _reload();
    }
}

// The room passed in is not read; the logic works on the room it holds as joined. The task is
// spawned because a click handler cannot wait for it.
void SpellingPageContent::_joinedRoomAction(const RoomEntity&) {
    ErrorZone::spawn(_logic.activateJoinedRoomOnCurrentDevice());
}

// Drops the current view and builds the first that applies: signed out, own unfinished room, empty
// list, grid. An own room hides the list, but _rooms is kept for when that room ends.
void SpellingPageContent::_rebuild() {
    QLayout* layout = this->layout();
    if (_current) {
        // Out of the tree at once: a card's own click may be what rebuilds the page.
        layout->removeWidget(_current);
        _current->hide();
        // Detaching matters besides the deferred deletion: until the old view is really deleted,
        // cards() would still find its cards and the new grid would count them as its own.
        _current->setParent(nullptr);
        _current->deleteLater();
        _current = nullptr;
        // The grid lives inside the view just dropped. Clearing the pointer also turns _layoutGrid
        // into a no-op for the three views without a grid.
        _grid = nullptr;
    }
    QPointer<SpellingPageContent> self(this);
    if (!Account::instance().isLogin()) {
        _current = new EmptyDataPlaceholder(QStringLiteral("单机模式不能参加拼字"), this);
        _current->setObjectName(QStringLiteral("signedOutPlaceholder"));
    } else if (const std::optional<RoomEntity>& own = _logic.notOverRoom()) {
        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        auto* box = new QWidget();
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(28, 22, 28, 28);
        // Copied because the callbacks run later, when the logic may hold another room or none.
        const RoomEntity room = *own;
        // Both callbacks are passed: the second serves the joined footer, the first the
        // participant footer the card falls back to if the user is not among its members.
        auto* card = new SpellingRoomCard(
            room, true, false, [self, room] { if (self) ErrorZone::spawn(self->tryJoinRoom(room)); },
            [self, room] { if (self) self->_joinedRoomAction(room); }, box);
        card->setFixedHeight(SpellingRoomCard::height);
        card->setMaximumWidth(520);
        column->addWidget(card, 0, Qt::AlignHCenter | Qt::AlignTop);
        column->addStretch(1);
        scroll->setWidget(box);
        _current = scroll;
    } else if (_rooms.isEmpty()) {
        _current = new EmptyDataPlaceholder(QStringLiteral("暂无拼字房"), this);
        _current->setObjectName(QStringLiteral("emptyPlaceholder"));
    } else {
        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        // gridFor fits the cards to the width available, so only vertical scrolling is wanted.
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _grid = new QWidget();
        _grid->setObjectName(QStringLiteral("roomGrid"));
        scroll->setWidget(_grid);
        _current = scroll;
    }
    layout->addWidget(_current);
    // Fills a fresh grid with cards; for the other views it returns at once.
    _layoutGrid();
}

void SpellingPageContent::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _layoutGrid();
}

// Brings the cards in line with _rooms and the current width, and can be repeated freely: when
// nothing has changed it only sets the same positions again. It runs on each resize, so existing
// cards are reused wherever possible.
void SpellingPageContent::_layoutGrid() {
    if (!_grid) {
        return;
    }
    // The grid's margins: 22 above, 28 at the sides and below.
    const double available = std::max(1, width() - 56);
    const Grid grid = gridFor(available);
    const QList<SpellingRoomCard*> shown = cards();
    // The first card stands for all, since the cards of a grid are built with the same shadow
    // style. Crossing between two and three columns is what changes it.
    const bool restyle = !shown.isEmpty() && shown.first()->usesCompactShadow() != grid.compactShadow;
    if (restyle || shown.size() > _rooms.size()) {
        for (SpellingRoomCard* c : shown) {
            // Deleted at once, because cards() is asked again below and would still return cards
            // that were only scheduled for deletion.
            delete c;
        }
    }
    // After the deletion above, shown holds pointers to cards that no longer exist, so only its
    // size may be used. With 20 cards kept and 40 rooms, the loop below starts at index 20.
    const qsizetype kept = restyle || shown.size() > _rooms.size() ? 0 : shown.size();
    if (kept < _rooms.size()) {
        QPointer<SpellingPageContent> self(this);
        for (qsizetype i = kept; i < _rooms.size(); ++i) {
            const RoomEntity& room = _rooms[i];
            // The lambda captures a copy of the room, so a later change of _rooms does not reach
            // it. The empty second callback is fine because a card built as not joined never makes
            // the joined footer.
            auto* card = new SpellingRoomCard(
                room, false, grid.compactShadow, [self, room] { if (self) ErrorZone::spawn(self->tryJoinRoom(room)); },
                {}, _grid);
            // A child added to a parent that is already visible stays hidden until it is shown
            // explicitly.
            card->show();
        }
    }
    const QList<SpellingRoomCard*> all = cards();
    // Division rounded up: 20 cards in 3 columns give (20 + 2) / 3 = 7 rows.
    const int rows = (static_cast<int>(all.size()) + grid.columns - 1) / grid.columns;
    for (int i = 0; i < all.size(); ++i) {
        // Cards fill row by row: in 3 columns, index 7 lands in row 2, column 1, both counted from
        // 0.
        const int r = i / grid.columns;
        const int c = i % grid.columns;
        all[i]->setGeometry(qRound(28 + c * (grid.cardWidth + gap)), qRound(22 + r * (SpellingRoomCard::height + gap)),
                            qRound(grid.cardWidth), SpellingRoomCard::height);
    }
    // The cards are placed by hand without a layout, so this minimum height is what tells the
    // scroll area how far it can scroll.
    _grid->setMinimumHeight(qRound(22 + rows * (SpellingRoomCard::height + gap) + 28));
}

// Takes the room by value because the coroutine goes on after its caller has returned. A
// signed-out user is offered the login dialog and nothing more: the join is not resumed afterwards
// and needs another click.
QCoro::Task<void> SpellingPageContent::tryJoinRoom(RoomEntity card) {
    if (!Account::instance().isLogin()) {
        if (loginDialog()) {
            QCoro::Task<void> login = loginDialog()();
            co_await login;
        }
        co_return;
    }
    // Drops further clicks while a join is under way. The flag is set before the first wait of the
    // join, so two quick clicks cannot both get past this test.
    if (_joining) {
        co_return;
    }
    // The page may be destroyed during any wait below. From here on the members are reached only
    // through self, after a check, and the logic through a pointer taken in advance, since reading
    // _logic would go through the page.
    QPointer<SpellingPageContent> self(this);
    SpellingLogic* logic = &_logic;
    _joining = true;
    HUDLoadingController loading = HUDUtil::showDelayedLoading(QStringLiteral("正在加入房间"), 60'000);
    // Ends the join on both the normal and the failing path. Branches that dismiss the loading
    // early come through here as well, so dismiss is called twice for them.
    auto finish = [self, loading]() mutable {
        ErrorZone::spawn(loading.dismiss());
        if (self) {
            self->_joining = false;
        }
    };
    // An empty text means reloading without a toast, which is used when the room could not be
    // read.
    auto toastAndReload = [self](const QString& text) {
        if (!text.isEmpty()) {
            ErrorZone::spawn(HUDUtil::showToast(text));
        }
        if (self) {
            self->_getData();
        }
    };
    try {
        // Only the id is taken from the card. Its other data may be out of date, so every decision
        // below rests on the room just read.
        const qint64 roomId = card.id.value_or(0);
        QCoro::Task<std::optional<RoomEntity>> reading = logic->getRoomInfo(roomId);
        const std::optional<RoomEntity> room = co_await reading;
        if (!room) {
            // The state is checked before the password, so nobody is asked for the password of a
            // room that cannot be entered anyway.
            ErrorZone::spawn(loading.dismiss());
            toastAndReload(QString());
        } else if (room->status == QLatin1String("2") && room->allowMidJoin != true) {
            ErrorZone::spawn(loading.dismiss());
            toastAndReload(QStringLiteral("正在拼字中"));
        } else if (room->status == QLatin1String("3")) {
            ErrorZone::spawn(loading.dismiss());
            toastAndReload(QStringLiteral("已结束拼字"));
        } else if (!room->password.value_or(QString()).isEmpty()) {
            // The loading is taken down first so that it does not stay up while the user types the
            // password.
            ErrorZone::spawn(loading.dismiss());
            SingleFieldDialog dialog;
            dialog.title = QStringLiteral("房间密码");
            dialog.hintText = QStringLiteral("请输入房间密码 6位数字");
            dialog.confirmText = QStringLiteral("进入房间");
            dialog.keyboardType = TextKeyboardType::number;
            dialog.maxLength = 6;
            dialog.allowEmpty = false;
            // The confirm callback holds a guarded pointer to the logic and nothing of the page,
            // so it does not depend on the page still being there when the user confirms.
            QPointer<SpellingLogic> owner(logic);
            dialog.onConfirm = [owner, roomId](const QString& password) {
                if (!owner) {
                    return;
                }
                JoinRoomOptions options;
                options.password = password.trimmed();
                // This coroutine lambda captures nothing and takes its data as parameters, because
                // parameters are copied into the coroutine while captures would vanish with the
                // temporary lambda at the first suspension.
                ErrorZone::spawn([](SpellingLogic* l, qint64 id, JoinRoomOptions o) -> QCoro::Task<void> {
                    QCoro::Task<bool> joining = l->joinRoom(id, std::move(o));
                    co_await joining;
                }(owner.data(), roomId, options));
            };
            dialog.show();
        } else {
            JoinRoomOptions options;
            // joinRoom is told not to open a loading of its own and is handed the one already
            // showing.
            options.showLoading = false;
            options.loadingController = loading;
            QCoro::Task<bool> joining = logic->joinRoom(roomId, std::move(options));
            co_await joining;
        }
    } catch (...) {
        // Without this a failed join would leave _joining set and the page would ignore every
        // later click. Since co_await is not allowed in a catch handler, it matters that finish
        // spawns the dismissal. The error then goes on to the caller.
        finish();
        throw;
    }
    finish();
}
