/*
 * Shows a room member's profile on an overlay, with a follow button and a way to remove the
 * member, and asks for confirmation in a second dialog. The profile widget keeps _loading,
 * _errorMessage, _profile and _busy, and _rebuild() makes a new body from them; changing one has
 * no visible effect until it runs. Requests are coroutines that check profileOpen() on resuming,
 * before they use members. Removal goes from _confirmKick() through
 * SpellingKickMemberDialog::show(), which returns the answer as an optional, to _kick(), which
 * sends the request, closes the profile and has the joined room refreshed.
 */
#include "pages/spelling/dialogs/spelling_member_profile_dialog.h"

#include "data/http/device_util.h"
#include "data/http/http.h"
#include "pages/spelling/spelling_views.h"
#include "platform/clock/completion_signal.h"
#include "platform/overlay/overlay_manager.h"
#include "platform/router/service_locator.h"
#include "services/rooms/spelling_logic.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/pc_screen_util.h"
#include "utils/theme_util.h"
#include "widget/app_hud.h"
#include "widget/desktop_dialog_action_button.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/user_decoration_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

void profileToast(const QString& text) {
    ErrorZone::spawn(HUDUtil::showToast(text));
}

// Tests two things because the widget can outlive its overlay's closing for a moment; a reply that
// arrives then is treated as too late. The pointer alone would still be set.
bool profileOpen(const QPointer<SpellingMemberProfileDialog>& self) {
    return self && SpellingViews::isOpen(SpellingMemberProfileDialog::tag);
}

// Trimming serves only the test: three spaces give an empty string, but text with content comes
// back with its outer spaces unchanged.
QString nonBlank(const std::optional<QString>& text) {
    return text && !text->trimmed().isEmpty() ? *text : QString();
}

QColor withAlphaOf(QColor c, double a) {
    c.setAlphaF(a);
    return c;
}

// A pill with a painted fill and border and centred text.
MouseHover* profilePill(const QString& name, const QString& text, int height, std::function<QColor(bool)> fill,
                        QColor border, QColor textColor, bool enabled, std::function<void()> onTap) {
    auto* b = new MouseHover;
    b->setObjectName(name);
    b->setAccessibleName(text);
    b->setFixedHeight(height);
    b->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QFont f = b->font();
    // The height picks one of two forms. From 38 up the text is 13 pixels and the width is left to
    // the layout; below that it is 12 pixels and the width is fixed.
    f.setPixelSize(height >= 38 ? 13 : 12);
    f.setWeight(QFont::Medium);
    if (height < 38) {
        // The text width plus 16 on each side: a text 24 wide gives a pill of 56.
        b->setFixedWidth(QFontMetrics(f).horizontalAdvance(text) + 32);
    }
    b->setPainter([fill, border, textColor, text, f, enabled](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset puts the centre of the 1 pixel border inside the widget, so its
        // outer half isn't cut off. Half the height as radius makes the ends round: 16 for a
        // height of 32.
        path.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2.0, r.height() / 2.0);
        // fill is asked at each paint, so it can answer differently for hover. A disabled pill
        // passes false and keeps its resting colour.
        p.fillPath(path, fill(hovering && enabled));
        if (border.alpha() > 0) {
            p.setPen(QPen(border, 1));
            p.drawPath(path);
        }
        p.setFont(f);
        p.setPen(textColor);
        p.drawText(r, Qt::AlignCenter, text);
    });
    // A disabled pill gets no handler at all. It comes alive again when _rebuild() creates a new
    // one, not by changing this one.
    if (enabled) {
        b->setOnTap([onTap = std::move(onTap)](QWidget*, QPoint) { onTap(); });
    }
    return b;
}

} // namespace

// ---- the profile ----

SpellingMemberProfileDialog::SpellingMemberProfileDialog(RoomUserEntity member, QWidget* parent)
    : QWidget(parent), _member(std::move(member)), _logic(ServiceLocator::instance().find<SpellingLogic>()) {
    setObjectName(tag);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setFixedHeight(50);
    auto* title = SpellingViews::label(QStringLiteral("成员资料"), 16, ThemeUtil::titleColor(), QFont::Medium, bar);
    title->setObjectName(QStringLiteral("profileTitle"));
    title->setAlignment(Qt::AlignCenter);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(50, 0, 6, 0);
    barRow->addWidget(title, 1);
    barRow->addWidget(SpellingViews::closeControl(38, 12, [] { OverlayManager::instance().close(tag); }, bar));
    column->addWidget(bar);
    _body = new QVBoxLayout;
    _body->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_body, 1);
    // _rebuild() adds to _body, so that layout has to be in place first. This first call gives the
    // widget a body before _load() begins.
    _rebuild();
    ErrorZone::spawn(_load());
}

void SpellingMemberProfileDialog::show(const RoomUserEntity& member) {
    // One profile at a time: a request for another member while one is open is ignored, and the
    // open one stays.
    if (SpellingViews::isOpen(tag)) {
        return;
    }
    OverlayOptions o;
    o.tag = tag;
    o.maskColor = ThemeUtil::nestedDialogMaskColor();
    o.maskClickCloses = true;
    OverlayManager::instance().show(
        [member] {
            auto* card = new DialogCard(410);
            card->setObjectName(QStringLiteral("spellingMemberProfileCard"));
            const double windowHeight = PcScreenUtil::instance().windowSize().height();
            // With no usable window height the card gets no limit, as 0 would squeeze it to its
            // shadow. For a height of 800 the content may take 656, and the shadow margin is added
            // twice, for top and bottom.
            if (windowHeight > 0) {
                card->setMaximumHeight(qRound(0.82 * windowHeight) + 2 * DialogCard::shadowMargin);
            }
            auto* dialog = new SpellingMemberProfileDialog(member);
            dialog->setFixedWidth(410);
            card->column()->addWidget(dialog);
            return card;
        },
        o);
}

QString SpellingMemberProfileDialog::roomUserStatusText(const std::optional<QString>& status) {
    const QString s = status.value_or(QString());
    if (s == QLatin1String("1")) return QStringLiteral("等待准备");
    if (s == QLatin1String("2")) return QStringLiteral("已准备");
    if (s == QLatin1String("3")) return QStringLiteral("拼字中");
    if (s == QLatin1String("4")) return QStringLiteral("已完成");
    if (s == QLatin1String("6")) return QStringLiteral("已弃权");
    // Reached for an unset status and for codes not listed above, such as "5".
    return QStringLiteral("房间成员");
}

// Prefers the nickname from the loaded profile, then the one the member was opened with, then the
// caller's fallback. It therefore also works before the profile has arrived.
QString SpellingMemberProfileDialog::displayName(const QString& fallback) const {
    const QString nick = _profile && _profile->user ? _profile->user->nick.value_or(QString()) : QString();
    if (!nick.isEmpty()) {
        return nick;
    }
    const QString memberNick = _member.userNick.value_or(QString());
    return memberNick.isEmpty() ? fallback : memberNick;
}

QCoro::Task<void> SpellingMemberProfileDialog::_load() {
    const std::optional<RoomEntity> room = _logic ? _logic->joinedRoom() : std::nullopt;
    if (!room || !room->id || !_member.userId) {
        co_return; // keeps its loading indicator
    }
    // Taken before the wait so that the widget's end can be noticed afterwards; `this` alone gives
    // no sign of it.
    QPointer<SpellingMemberProfileDialog> self(this);
    _loading = true;
    // The retry link comes through here too. The old error is dropped together with setting
    // _loading, so the rebuild shows the spinner again.
    _errorMessage.reset();
    _rebuild();
    HttpRequestArgs args;
    args.data = Json{{"roomId", *room->id}, {"userId", *_member.userId}};
    QCoro::Task<ResponseEntity> request = Http::request(API::getRoomMemberProfile(), std::move(args));
    const ResponseEntity response = co_await request;
    if (!profileOpen(self)) {
        co_return;
    }
    if (response.status == 200 && response.data.is_object()) {
        try {
            // fromJson may throw on unexpected content. Catching it here turns that into the error
            // view with its retry link; otherwise _loading would stay set and the spinner would
            // never end.
            _profile = RoomMemberProfileEntity::fromJson(response.data);
        } catch (const std::exception&) {
            _errorMessage = QStringLiteral("成员资料读取失败");
        }
    } else {
        // A status of 200 with a body that isn't an object is still a failed read, but its message
        // wouldn't describe an error, so a fixed text is used. Other statuses show the server's
        // message.
        _errorMessage = response.status == 200 ? QStringLiteral("成员资料读取失败") : response.message;
    }
    _loading = false;
    _rebuild();
}

void SpellingMemberProfileDialog::_rebuild() {
    if (_current) {
        // The rebuild may have been started by a click inside the old body, on retry for instance,
        // so that body can't be deleted on the spot. Hiding it keeps the two from being visible
        // together until the event loop removes it.
        _current->hide();
        _current->deleteLater();
    }
    // Loading takes precedence over an error. _profileContent() dereferences _profile without a
    // check, so the other branch relies on a profile having been read whenever neither condition
    // holds.
    if (_loading || _errorMessage) {
        auto* box = new QWidget(this);
        box->setFixedHeight(250);
        auto* col = new QVBoxLayout(box);
        col->setAlignment(Qt::AlignCenter);
        if (_loading) {
            HudSpinnerStyle style;
            style.stroke = 2;
            style.track = {};
            style.arc = [] { return ThemeUtil::accentColor(); };
            style.sweepDegrees = 270;
            style.size = loadingIndicatorSize;
            auto* spinner = new HudSpinner(box, std::move(style));
            spinner->setFixedSize(loadingIndicatorSize, loadingIndicatorSize);
            spinner->setObjectName(QStringLiteral("profileLoading"));
            col->addWidget(spinner, 0, Qt::AlignCenter);
        } else {
            auto* message = SpellingViews::label(*_errorMessage, 14, ThemeUtil::mutedTextColor(), QFont::Normal, box);
            message->setObjectName(QStringLiteral("profileError"));
            message->setWordWrap(true);
            message->setAlignment(Qt::AlignCenter);
            col->addWidget(message, 0, Qt::AlignCenter);
            auto* retry = new MouseHover(box);
            retry->setObjectName(QStringLiteral("profileReload"));
            retry->setCursor(Qt::PointingHandCursor);
            auto* retryRow = new QHBoxLayout(retry);
            retryRow->setContentsMargins(0, 8, 0, 0);
            retryRow->addWidget(
                SpellingViews::label(QStringLiteral("重新加载"), 13, ThemeUtil::accentColor(), QFont::Medium, retry));
            QPointer<SpellingMemberProfileDialog> self(this);
            // _load() replaces the body that contains this link, so the handler holds a guarded
            // pointer to the dialog and nothing of the link itself.
            retry->setOnTap([self](QWidget*, QPoint) {
                if (self) ErrorZone::spawn(self->_load());
            });
            col->addWidget(retry, 0, Qt::AlignCenter);
        }
        _current = box;
    } else {
        auto* scroll = DialogFrame::transparentScroll(_profileContent(), this);
        scroll->setWidgetResizable(true);
        scroll->setObjectName(QStringLiteral("profileScroll"));
        _current = scroll;
    }
    _body->addWidget(_current);
    // The spinner box is 250 high and the profile usually has another height, so the surrounding
    // widget has to be measured again. During construction from show() there is no parent yet, and
    // the step is skipped.
    if (QWidget* card = parentWidget()) {
        card->adjustSize();
    }
}

QWidget* SpellingMemberProfileDialog::_profileContent() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("profileContent"));
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(20, 10, 20, 20);
    col->setSpacing(12);
    // A reference into _profile, used while the content is being built. The click handlers below
    // capture a pointer to the dialog instead, since they outlive this call.
    const std::optional<CircleAuthorEntity>& user = _profile->user;

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    AvatarWithFrameOptions o;
    // Without user data the avatar keeps its default options, and just the size settings below
    // apply.
    if (user) {
        o.avatarUrl = user->avatar;
        o.avatarDisplayable = user->avatarAvailable != false;
        o.avatarFrame = user->avatarFrame();
    }
    o.size = 56;
    o.frameScale = 1.18;
    auto* avatar = new AvatarWithFrame(o, content);
    // Leaves room for the frame: 56 * 1.18 = 66.08, rounded to 66.
    avatar->setFixedSize(qRound(56 * 1.18), qRound(56 * 1.18));
    header->addWidget(avatar);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    QFont nickFont = content->font();
    nickFont.setPixelSize(17);
    nickFont.setWeight(QFont::Medium);
    auto* nick = new UserNickname(displayName(QStringLiteral("房间成员")), QString(), nickFont);
    nick->setObjectName(QStringLiteral("profileNick"));
    nick->setColor(ThemeUtil::titleColor());
    nameRow->addWidget(nick, 0);
    // The field is optional, so comparing with true shows the tag for an explicit true and hides
    // it when the value is false or unset.
    if (_profile->owner == true) {
        auto* ownerTag = SpellingViews::label(QStringLiteral("房主"), 10, ThemeUtil::accentColor(), QFont::Normal, content);
        ownerTag->setObjectName(QStringLiteral("profileOwnerTag"));
        ownerTag->setStyleSheet(QStringLiteral("border:1px solid %1;border-radius:5px;padding:0 4px;")
                                    .arg(withAlphaOf(ThemeUtil::accentColor(), 0.45).name(QColor::HexArgb)));
        nameRow->addWidget(ownerTag);
    }
    nameRow->addStretch(1);
    names->addLayout(nameRow);
    // The order matters: a mutual friend also follows the viewer, so testing followsMe first would
    // show the weaker relation.
    const QString relation = user && user->friend_ == true    ? QStringLiteral("互关好友")
                             : user && user->followsMe == true ? QStringLiteral("关注了你")
                                                               : QStringLiteral("房间成员");
    auto* relationLabel = SpellingViews::label(relation, 12, ThemeUtil::mutedTextColor(), QFont::Normal, content);
    relationLabel->setObjectName(QStringLiteral("profileRelation"));
    names->addWidget(relationLabel);
    header->addLayout(names, 1);
    // The viewer's own profile gets no follow button. An unset self counts as someone else.
    if (user && user->self != true) {
        const bool following = user->followedByMe == true;
        QPointer<SpellingMemberProfileDialog> self(this);
        const QColor title = ThemeUtil::titleColor();
        const QColor page = ThemeUtil::pageBgColor();
        auto* follow = profilePill(
            QStringLiteral("profileFollow"), following ? QStringLiteral("已关注") : QStringLiteral("关注"), 32,
            [following, title, page](bool hover) { return following ? page : withAlphaOf(title, hover ? 0.84 : 1.0); },
            Qt::transparent, following ? ThemeUtil::mutedTextColor() : ThemeUtil::containerColor(), !_busy, [self] {
                if (self) ErrorZone::spawn(self->_toggleFollow());
            });
        header->addWidget(follow, 0, Qt::AlignVCenter);
    }
    col->addLayout(header);
    col->addWidget(new DialogSeparatorLine(content));

    // Adds one line with a label and a value. The label has a fixed width of 70 so the values of
    // the three lines start at the same place, while long values such as the introduction wrap.
    const auto detail = [&](const QString& name, const QString& label, const QString& value) {
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        auto* l = SpellingViews::label(label, 12, ThemeUtil::mutedTextColor(), QFont::Normal, content);
        l->setFixedWidth(70);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        row->addWidget(l);
        auto* v = SpellingViews::label(value, 13, ThemeUtil::titleColor(), QFont::Medium, content);
        v->setObjectName(name);
        v->setWordWrap(true);
        row->addWidget(v, 1);
        col->addLayout(row);
    };
    detail(QStringLiteral("profileStatus"), QStringLiteral("当前状态"), roomUserStatusText(_profile->roomUserStatus));
    const QString region = user ? nonBlank(user->provinceCity) : QString();
    detail(QStringLiteral("profileRegion"), QStringLiteral("所在地区"), region.isEmpty() ? QStringLiteral("未填写") : region);
    const QString bio = user ? nonBlank(user->bio) : QString();
    detail(QStringLiteral("profileBio"), QStringLiteral("个人简介"),
           bio.isEmpty() ? QStringLiteral("这个人很安静，还没有留下简介。") : bio);

    // The server's answer decides whether removal is offered; a false or unset value leaves the
    // button out.
    if (_profile->canKick == true) {
        const QColor error = ThemeUtil::errorColor();
        QPointer<SpellingMemberProfileDialog> self(this);
        // Read once while building. Whoever changes _busy has to call _rebuild() afterwards, or
        // the pill keeps its old text and click handling.
        const bool busy = _busy;
        auto* kick = profilePill(
            QStringLiteral("profileKick"), busy ? QStringLiteral("正在移出") : QStringLiteral("移出房间"), 38,
            [error](bool hover) { return hover ? withAlphaOf(error, 0.06) : QColor(Qt::transparent); },
            withAlphaOf(error, 0.48), error, !busy, [self] {
                if (self) ErrorZone::spawn(self->_confirmKick());
            });
        col->addSpacing(6);
        col->addWidget(kick);
    }
    col->addStretch(1);
    return content;
}

QCoro::Task<void> SpellingMemberProfileDialog::_toggleFollow() {
    // _busy is set by removal as well, so following can't be switched while a removal request is
    // running. The other tests protect the dereferences below.
    if (_busy || !_profile || !_profile->user || !_profile->user->id) {
        co_return;
    }
    QPointer<SpellingMemberProfileDialog> self(this);
    const qint64 userId = *_profile->user->id;
    _busy = true;
    _rebuild();
    QCoro::Task<ResponseEntity> request = Http::request(API::toggleCircleUserFollow(userId));
    const ResponseEntity response = co_await request;
    if (!profileOpen(self)) {
        co_return;
    }
    _busy = false;
    if (response.status == 200 && _profile && _profile->user) {
        CircleAuthorEntity& user = *_profile->user;
        // The reply carries the new follow state as a plain boolean; another type is taken as not
        // following.
        user.followedByMe = response.data.is_boolean() && response.data.get<bool>();
        // Friendship needs both directions, so it is worked out again here. If the member follows
        // the viewer, a reply of true makes them friends and false ends it; if not, it is false
        // either way.
        user.friend_ = *user.followedByMe && user.followsMe == true;
    } else if (response.status != 200) {
        profileToast(response.message);
    }
    // Runs after success and failure alike, because the pill was disabled by the rebuild before
    // the request and must become clickable again.
    _rebuild();
}

QCoro::Task<void> SpellingMemberProfileDialog::_confirmKick() {
    if (_busy || !_profile) {
        co_return;
    }
    QPointer<SpellingMemberProfileDialog> self(this);
    const QString name = displayName(QStringLiteral("该成员"));
    // Both codes are "2" but belong to different fields: the member's own status, meaning ready,
    // and the room's status, meaning the race is running. They are read before asking, so the
    // question and the later toast describe the same situation.
    const bool ready = _profile->roomUserStatus == QLatin1String("2");
    const bool running = _profile->roomStatus == QLatin1String("2");
    QCoro::Task<std::optional<bool>> asking = SpellingKickMemberDialog::show(name, ready, running);
    const std::optional<bool> forbidRejoin = co_await asking;
    // Tests whether there is an answer, not what it is. An empty optional means cancelled, while a
    // contained false is a confirmed removal that allows rejoining.
    if (!forbidRejoin || !profileOpen(self)) {
        co_return;
    }
    QCoro::Task<void> kicking = _kick(*forbidRejoin, running);
    co_await kicking;
}

QCoro::Task<void> SpellingMemberProfileDialog::_kick(bool forbidRejoin, bool isRoomRunning) {
    // The joined room is read now rather than before the question, since it can have changed while
    // the confirmation was open.
    const std::optional<RoomEntity> room = _logic ? _logic->joinedRoom() : std::nullopt;
    if (!room || !room->id || !_member.userId) {
        co_return;
    }
    QPointer<SpellingMemberProfileDialog> self(this);
    // A copy of its own, because closing the overlay below may destroy this dialog and its _logic
    // member before the refresh.
    QPointer<SpellingLogic> logic = _logic;
    _busy = true;
    _rebuild();
    HttpRequestArgs args;
    args.data = Json{{"roomId", *room->id},
                     {"userId", *_member.userId},
                     {"deviceUuid", DeviceUtil::instance().deviceUuid.toStdString()},
                     {"forbidRejoin", forbidRejoin}};
    QCoro::Task<ResponseEntity> request = Http::request(API::roomKickOut(), std::move(args));
    const ResponseEntity response = co_await request;
    if (!profileOpen(self)) {
        co_return; // closed meanwhile: no toast, no refresh
    }
    _busy = false;
    // On failure the profile stays open with its button usable again, so the removal can be
    // retried.
    if (response.status != 200) {
        _rebuild();
        profileToast(response.message);
        co_return;
    }
    // From here on just parameters and locals are used, as the dialog may no longer exist after
    // this call.
    OverlayManager::instance().close(tag);
    // The running case must come first: forbidRejoin is always true then, so the second text would
    // otherwise hide the one about forfeiting.
    profileToast(isRoomRunning  ? QStringLiteral("已移出成员，本场按弃权处理")
                 : forbidRejoin ? QStringLiteral("已移出成员，并禁止其再次加入")
                                : QStringLiteral("已移出成员，对方仍可重新加入"));
    if (logic) {
        // Fetches the room again so that its member list takes account of the removal.
        ErrorZone::spawn(logic->refreshJoinedRoomInfo());
    }
}

// ---- the removal confirmation ----

namespace {

// The rejoin option's box: a check square, the label and its hint; a click flips it.
class KickRejoinOption : public QWidget {
public:
    // Keeps no state of its own: the flag lives in the dialog, and both painting and clicking go
    // through it. The plain pointer holds because the dialog creates this box as its child and so
    // outlives it.
    KickRejoinOption(SpellingKickMemberDialog* dialog, QWidget* parent) : QWidget(parent), _dialog(dialog) {
        setObjectName(QStringLiteral("kickForbidRejoin"));
        setAccessibleName(QStringLiteral("禁止再次加入本房间"));
        setAccessibleDescription(QStringLiteral("勾选后，对方无法重新申请或通过邀请加入"));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(58);
        auto* row = new QHBoxLayout(this);
        // The left margin makes room for the painted mark, which starts at 14 and is 18 wide,
        // ending at 32; the text follows 10 pixels later.
        row->setContentsMargins(42, 8, 12, 8);
        auto* col = new QVBoxLayout;
        col->setSpacing(2);
        col->addWidget(SpellingViews::label(QStringLiteral("禁止再次加入本房间"), 13, ThemeUtil::titleColor(),
                                            QFont::Medium, this));
        col->addWidget(SpellingViews::label(QStringLiteral("勾选后，对方无法重新申请或通过邀请加入。"), 11,
                                            ThemeUtil::mutedTextColor(), QFont::Normal, this));
        row->addLayout(col, 1);
    }

protected:
    void mouseReleaseEvent(QMouseEvent*) override { _dialog->setForbidRejoin(!_dialog->forbidRejoin()); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool on = _dialog->forbidRejoin();
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        p.fillPath(box, ThemeUtil::pageBgColor());
        p.setPen(QPen(on ? withAlphaOf(ThemeUtil::titleColor(), 0.35) : ThemeUtil::containerSeparatorColor(), 1));
        p.drawPath(box);
        // Centred vertically: with the fixed height of 58 the mark starts at (58 - 18) / 2 = 20.
        const QRectF mark(14, (height() - 18) / 2.0, 18, 18);
        QPainterPath square;
        square.addRoundedRect(mark.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        if (on) {
            p.fillPath(square, ThemeUtil::titleColor());
            p.setPen(QPen(ThemeUtil::containerColor(), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            // The points of the check are offsets from the mark's corner, so the tick moves with
            // the mark if its position changes.
            const QPointF o = mark.topLeft();
            p.drawPolyline(QPolygonF({o + QPointF(4.5, 9.5), o + QPointF(7.8, 12.8), o + QPointF(13.5, 6)}));
        } else {
            p.setPen(QPen(ThemeUtil::placeholderColor(), 1.2));
            p.drawPath(square);
        }
    }

private:
    SpellingKickMemberDialog* _dialog;
};

} // namespace

// A running race outranks the ready state, because removal then means forfeiting and no return,
// whatever the member's own status was.
QString SpellingKickMemberDialog::message(const QString& name, bool isMemberReady, bool isRoomRunning) {
    if (isRoomRunning) {
        return QStringLiteral("确定将「") + name +
               QStringLiteral("」移出本场拼字吗？移出后按弃权处理且不能重新加入，不会额外扣除主动退出积分。");
    }
    if (isMemberReady) {
        return QStringLiteral("「") + name + QStringLiteral("」已经准备。移出后，该成员的准备状态和本次参赛资格将被取消。");
    }
    return QStringLiteral("确定将「") + name + QStringLiteral("」移出当前房间吗？");
}

SpellingKickMemberDialog::SpellingKickMemberDialog(QString name, bool isMemberReady, bool isRoomRunning,
                                                   std::function<void()> onCancel,
                                                   std::function<void(bool)> onConfirm, QWidget* parent)
    : QWidget(parent) {
    setObjectName(tag);
    setFixedWidth(400);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setFixedHeight(56);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(20, 0, 8, 0);
    barRow->addWidget(SpellingViews::label(QStringLiteral("移出成员"), 16, ThemeUtil::titleColor(), QFont::Medium, bar), 1);
    barRow->addWidget(SpellingViews::closeControl(34, 12, onCancel, bar));
    col->addWidget(bar);
    col->addWidget(new DialogSeparatorLine(this));
    auto* body = new QVBoxLayout;
    body->setContentsMargins(20, 18, 20, 20);
    body->setSpacing(0);
    auto* text = SpellingViews::label(message(name, isMemberReady, isRoomRunning), 14, ThemeUtil::mutedTextColor(),
                                      QFont::Normal, this);
    text->setObjectName(QStringLiteral("kickMessage"));
    text->setWordWrap(true);
    body->addWidget(text);
    // During a race rejoining is ruled out anyway, so there is nothing to choose and the box isn't
    // created; setForbidRejoin() therefore has to cope without it.
    if (!isRoomRunning) {
        body->addSpacing(20);
        _option = new KickRejoinOption(this, this);
        body->addWidget(_option);
    }
    col->addLayout(body);
    col->addWidget(new DialogSeparatorLine(this));
    auto* cancel = new DesktopDialogActionButton(QStringLiteral("取消"), onCancel, DesktopDialogActionStyle::secondary, this);
    cancel->setObjectName(QStringLiteral("kickCancel"));
    auto* confirm = new DesktopDialogActionButton(
        QStringLiteral("确认移出"), [this, isRoomRunning, onConfirm] { onConfirm(isRoomRunning || _forbidRejoin); },
        DesktopDialogActionStyle::primary, this);
    confirm->setObjectName(QStringLiteral("kickConfirm"));
    auto* bottom = new QWidget(this);
    bottom->setFixedHeight(72);
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(20, 0, 20, 0);
    bottomRow->setSpacing(12);
    bottomRow->addStretch(1);
    bottomRow->addWidget(cancel);
    bottomRow->addWidget(confirm);
    col->addWidget(bottom);
}

void SpellingKickMemberDialog::setForbidRejoin(bool on) {
    _forbidRejoin = on;
    if (_option) {
        // The box paints from the dialog's flag, so it has to be told to repaint when the flag
        // changes.
        _option->update();
    }
}

// Completes with the rejoin choice after a confirmation and with an empty optional after
// cancelling or another kind of closing.
QCoro::Task<std::optional<bool>> SpellingKickMemberDialog::show(const QString& name, bool isMemberReady,
                                                                 bool isRoomRunning) {
    struct State {
        std::shared_ptr<CompletionSignal> done = std::make_shared<CompletionSignal>();
        std::optional<bool> result;
    };
    // Held by the callbacks as well as the coroutine, so a late dismissal still finds a valid
    // object.
    const auto state = std::make_shared<State>();
    const auto finish = [state](std::optional<bool> value) {
        // The first answer counts; a second click while the overlay is closing changes nothing.
        if (state->done->isDone()) {
            return;
        }
        // The result is stored before the signal, since the waiting coroutine reads it on
        // resuming. Closing comes last, so a dismissal it reports finds the answer already given.
        state->result = value;
        state->done->complete();
        OverlayManager::instance().close(tag);
    };
    OverlayOptions o;
    o.tag = tag;
    o.maskColor = ThemeUtil::nestedDialogMaskColor();
    // Clicking beside the dialog or going back doesn't close it, so a removal question isn't
    // answered by accident. The close control and the cancel button remain as ways out.
    o.maskClickCloses = false;
    o.backCloses = false;
    // Closing from elsewhere sets no result, so the caller reads it as cancelled and isn't left
    // waiting.
    o.onDismiss = [state] { state->done->complete(); };
    OverlayEntry* entry = OverlayManager::instance().show(
        [name, isMemberReady, isRoomRunning, finish] {
            auto* card = new DialogCard(400);
            card->setObjectName(QStringLiteral("spellingKickMemberCard"));
            card->column()->addWidget(new SpellingKickMemberDialog(
                name, isMemberReady, isRoomRunning, [finish] { finish(std::nullopt); },
                [finish](bool forbid) { finish(forbid); }));
            return card;
        },
        o);
    // Without an overlay no button could ever answer, so this counts as cancelled and nobody is
    // removed.
    if (!entry) {
        co_return std::nullopt;
    }
    co_await CompletionSignal::wait(state->done);
    co_return state->result;
}
