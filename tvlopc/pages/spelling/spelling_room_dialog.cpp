/*
 * Builds the live room's dialog and carries out its menu actions, with the room that SpellingLogic
 * holds as joined as the shared state. The static text functions turn a RoomEntity into display
 * strings and touch no widget, so the info card, the share text and the title can be built from
 * whatever room is at hand. show() puts at most one dialog on the overlay and keeps the logic's
 * view-open flag in step with it. Actions that need the server are coroutines: they take the room
 * id and weak pointers before the first co_await and check those pointers afterwards, because the
 * dialog can close while a request runs. Leaving is a chain: fetch the room afresh, confirm, post
 * the exit, then clear the joined room and close.
 */
#include "pages/spelling/spelling_room_dialog.h"

#include "data/account/account.h"
#include "data/http/device_util.h"
#include "data/http/http.h"
#include "event/events.h"
#include "pages/spelling/spelling_room_body.h"
#include "pages/spelling/spelling_room_report_dialog.h"
#include "pages/spelling/spelling_update_room_dialog.h"
#include "pages/spelling/spelling_views.h"
#include "services/rooms/room_json_number.h"
#include "services/rooms/room_result_presentation.h"
#include "services/rooms/spelling_logic.h"
#include "utils/alert_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/pc_screen_util.h"
#include "utils/theme_util.h"
#include "config/deployment_config.h"
#include "widget/custom_popover_menu.h"
#include "widget/mouse_hover.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// A room without an id shows as "-", so the title and the info card never present a made-up
// number.
QString roomIdText(const std::optional<qint64>& id) {
    return id ? QString::number(*id) : QStringLiteral("-");
}

// The api reference is used only before the co_await. QCoro starts a task at once, so
// Http::request is called while a temporary passed by the caller still lives; reading api after
// the suspension could find it gone. The id and the device's uuid are written into the body at
// that same moment.
QCoro::Task<ResponseEntity> postRoomAction(const API& api, qint64 roomId) {
    HttpRequestArgs args;
    args.data = Json{{"roomId", roomId}, {"deviceUuid", JsonUtil::s(DeviceUtil::instance().deviceUuid)}};
    QCoro::Task<ResponseEntity> request = Http::request(api, std::move(args));
    const ResponseEntity response = co_await request;
    co_return response;
}

// Spawned rather than awaited, so plain functions can raise a toast too and a coroutine does not
// wait for it to fade.
void roomToast(const QString& text) {
    ErrorZone::spawn(HUDUtil::showToast(text));
}

} // namespace

// ---- texts ----

QString SpellingRoomDialog::roomModeText(const std::optional<QString>& mode) {
    // An absent mode compares unequal to both strings, so it falls through to the last name, as
    // does any value other than "1" and "2".
    if (mode == QLatin1String("1")) {
        return QStringLiteral("字数赛");
    }
    if (mode == QLatin1String("2")) {
        return QStringLiteral("时间赛");
    }
    return QStringLiteral("闯关模式");
}

// The unit follows the mode, with minutes for "2" and characters for everything else: target 30
// reads "30分钟" in mode "2" and "30字" in mode "1". A missing target reads as 0.
QString SpellingRoomDialog::roomTargetText(const RoomEntity& room) {
    const QString target = room.target ? QString::number(*room.target) : QStringLiteral("0");
    return target + (room.mode == QLatin1String("2") ? QStringLiteral("分钟") : QStringLiteral("字"));
}

QString SpellingRoomDialog::roomShareUrl(qint64 roomId) {
    QString base = DeploymentConfig::instance().apiBaseUrl;
    // A configured base may end in one or more slashes. They are all taken off, so the path added
    // below starts with a single slash; room 12 then ends in "/s/12".
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base + QStringLiteral("/s/") + QString::number(roomId);
}

// A missing id becomes 0 in both the room number and the link, so callers should pass a room that
// has one. An absent nick has to arrive as an empty string and leaves the first brackets empty.
QString SpellingRoomDialog::shareText(const QString& nick, const RoomEntity& room) {
    const qint64 id = room.id.value_or(0);
    return QStringLiteral("【") + nick + QStringLiteral("】邀请您来【Tavlio】拼字，参与【") + roomModeText(room.mode) +
           QStringLiteral("】，目标【") + roomTargetText(room) + QStringLiteral("】，房间号【") + QString::number(id) +
           QStringLiteral("】 ") + roomShareUrl(id);
}

// Text made only of whitespace counts as missing. Otherwise the trimmed text is returned, not the
// original.
QString SpellingRoomDialog::safeText(const std::optional<QString>& text, const QString& fallback) {
    const QString trimmed = text.value_or(QString()).trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

// Gives the plan only when the text is a JSON object within the bounds. Empty, overlong or
// malformed text and any other JSON value, such as an array, give nullopt, and callers then fall
// back to their own wording.
std::optional<Json> SpellingRoomDialog::challengeConfigMap(const RoomEntity& room) {
    // A stage plan is a few members and a list of stages: the server's text is read within
    // bounds that fit one, so a room frame cannot make the dialog parse a huge object.
    static constexpr qsizetype maxChars = 64 * 1024;
    // A plan holding a list of stage objects is three levels deep, so a nesting of 4 leaves one to
    // spare. New members in the plan must stay within these counts, or the whole plan is dropped
    // and not just the excess.
    static const JsonUtil::ParseLimits limits{.nesting = 4, .members = 32, .values = 4096, .lists = {}};
    const QString text = room.challengeConfig.value_or(QString());
    if (text.isEmpty() || text.size() > maxChars) {
        return std::nullopt;
    }
    // The string_view below does not own its bytes, so they are kept in a named array until the
    // parse is done. The length check counts UTF-16 units, so 65,536 of them can become up to
    // 196,608 bytes here.
    const QByteArray utf8 = text.toUtf8();
    try {
        Json parsed = JsonUtil::parse(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), limits);
        if (parsed.is_object()) {
            return parsed;
        }
    } catch (const std::exception&) {
        // Not JSON, or past the bounds: no plan, as the room view shows for any bad text.
    }
    return std::nullopt;
}

// For callers that have not parsed the plan. The overload below takes a parsed one, which saves
// reading the same text twice.
QString SpellingRoomDialog::challengeDifficultyName(const RoomEntity& room) {
    return challengeDifficultyName(room, challengeConfigMap(room));
}

// A name in the plan wins over the room's difficulty number, so the server can name a level that
// the switch does not know.
QString SpellingRoomDialog::challengeDifficultyName(const RoomEntity& room, const std::optional<Json>& config) {
    if (config) {
        const QString name = RoomJsonNumber::textOf(*config, "difficultyName").value_or(QString());
        if (!name.isEmpty()) {
            return name;
        }
    }
    // A missing difficulty counts as 2. That has no case of its own and shares the default with
    // unknown numbers, so 2, 7 and no value all read "普通".
    switch (room.challengeDifficulty.value_or(2)) {
    case 1:
        return QStringLiteral("简单");
    case 3:
        return QStringLiteral("困难");
    case 4:
        return QStringLiteral("极限");
    default:
        return QStringLiteral("普通");
    }
}

QString SpellingRoomDialog::challengeStageText(const RoomEntity& room) {
    return challengeStageText(challengeConfigMap(room));
}

// Writes one summary line and then one line per stage. A count of 3 and 60 minutes give "共3关 ·
// 限时60分钟"; a stage numbered 1 with 500 words and 10 minutes gives "第1关：500字 / 10分钟".
QString SpellingRoomDialog::challengeStageText(const std::optional<Json>& config) {
    const QString none = QStringLiteral("暂无关卡配置");
    if (!config) {
        return none;
    }
    auto text = [](const Json& map, const char* key) { return RoomJsonNumber::textOf(map, key).value_or(QString()); };
    QStringList lines;
    const std::optional<QString> stageCount = RoomJsonNumber::textOf(*config, "stageCount");
    const std::optional<QString> totalMinutes = RoomJsonNumber::textOf(*config, "totalMinutes");
    // The summary needs both values. With one missing it is left out, while the stages below are
    // still listed.
    if (stageCount && totalMinutes) {
        lines << QStringLiteral("共") + *stageCount + QStringLiteral("关 · 限时") + *totalMinutes + QStringLiteral("分钟");
    }
    const auto stages = config->find("stages");
    if (stages != config->end() && stages->is_array()) {
        for (const Json& stage : *stages) {
            // An entry that is not an object is skipped without spoiling the rest. An object that
            // lacks a member keeps its line, with a gap where the value would be.
            if (!stage.is_object()) {
                continue;
            }
            lines << QStringLiteral("第") + text(stage, "stageNo") + QStringLiteral("关：") + text(stage, "targetWords") +
                         QStringLiteral("字 / ") + text(stage, "limitMinutes") + QStringLiteral("分钟");
        }
    }
    // A plan that parsed but produced no line, such as an empty object, reads the same as having
    // no plan.
    return lines.isEmpty() ? none : lines.join(QLatin1Char('\n'));
}

// The order of the appends is the order on the card. Some rows depend on the room, so callers
// should find a row by its label and not by its position.
QList<QPair<QString, QString>> SpellingRoomDialog::roomInfoRows(const RoomEntity& room) {
    QList<QPair<QString, QString>> rows;
    rows.append({QStringLiteral("房间号"), roomIdText(room.id)});
    rows.append({QStringLiteral("房间名称"), safeText(room.name, QStringLiteral("-"))});
    // The check also guards the dereference below: an absent level counts as 0 and never gets
    // there.
    if (room.ownerOrganizerLevel.value_or(0) > 0) {
        rows.append({QStringLiteral("房主等级"), QStringLiteral("Lv.") + QString::number(*room.ownerOrganizerLevel) +
                                                 QStringLiteral(" ") + room.ownerOrganizerLevelName.value_or(QString())});
    }
    rows.append({QStringLiteral("拼字模式"), roomModeText(room.mode)});
    // Only a limit of exactly 1 is a single room. A missing limit reads as a multi-person room,
    // and as "0人" two rows further down.
    rows.append({QStringLiteral("房间类型"), room.maxUserCount == 1 ? QStringLiteral("单人房间") : QStringLiteral("多人房间")});
    rows.append({QStringLiteral("拼字目标"), roomTargetText(room)});
    rows.append({QStringLiteral("最大人数"), QString::number(room.maxUserCount.value_or(0)) + QStringLiteral("人")});
    // Challenge mode is tested first, so it overrides whatever allowMidJoin says. Outside it, an
    // absent flag counts as not allowed.
    const QString midJoin = room.isChallengeMode() ? QStringLiteral("不支持")
                            : room.allowMidJoin == true ? QStringLiteral("允许")
                                                        : QStringLiteral("不允许");
    rows.append({QStringLiteral("中途加入"), midJoin});
    // Absent, zero and negative values all mean that no automatic start is set; 5 reads "5分钟后".
    const qint64 autoStart = room.autoStart.value_or(0);
    rows.append({QStringLiteral("自动开始"),
                 autoStart < 1 ? QStringLiteral("未设置") : QString::number(autoStart) + QStringLiteral("分钟后")});
    // The row tells only whether a password exists. The password itself must not be put here,
    // since the card opens for members who do not own the room.
    rows.append({QStringLiteral("房间密码"),
                 room.password.value_or(QString()).trimmed().isEmpty() ? QStringLiteral("未设置") : QStringLiteral("已设置")});
    rows.append({QStringLiteral("房间备注"), safeText(room.remark, QStringLiteral("-"))});
    if (room.isChallengeMode()) {
        const std::optional<Json> plan = challengeConfigMap(room); // read once for both rows
        rows.append({QStringLiteral("闯关难度"), challengeDifficultyName(room, plan)});
        rows.append({QStringLiteral("关卡配置"), challengeStageText(plan)});
    }
    rows.append({QStringLiteral("创建时间"), safeText(room.createdAt, QStringLiteral("-"))});
    // The row appears only once a start time is known. The test for blank text also ensures that
    // the optional holds a value before it is dereferenced.
    if (!room.startedAt.value_or(QString()).trimmed().isEmpty()) {
        rows.append({QStringLiteral("开赛时间"), *room.startedAt});
    }
    return rows;
}

// ---- the view ----

SpellingRoomDialog::SpellingRoomDialog(SpellingLogic& logic, QWidget* parent) : QWidget(parent), _logic(logic) {
    setObjectName(QString::fromLatin1(tag));
    // At most 400 wide, three quarters of the window high up to 620.
    const double windowHeight = PcScreenUtil::instance().windowSize().height();
    // A window 800 high gives 600; at 900 the share would be 675, so the cap of 620 applies. A
    // height of 0, when no window size is known, also gives 620.
    setFixedSize(maxWidth, qRound(windowHeight > 0 ? std::min(0.75 * windowHeight, 620.0) : 620.0));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The close control at the right edge, and under it the room number and the more control.
    auto* closeRow = new QHBoxLayout();
    closeRow->setContentsMargins(0, 0, 0, 0);
    closeRow->addStretch(1);
    // Closing by tag takes the dialog away but sends no exit request, so the user stays in the
    // room. Leaving goes through _exitRoom.
    closeRow->addWidget(
        SpellingViews::closeControl(34, 12, [] { OverlayManager::instance().close(QString::fromLatin1(tag)); }, this));
    column->addLayout(closeRow);
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(30, 0, 10, 0);
    _roomNumber = SpellingViews::label(QString(), 14, ThemeUtil::titleColor(), QFont::Medium, this);
    _roomNumber->setObjectName(QStringLiteral("roomNumber"));
    _roomNumber->setFixedHeight(40);
    bar->addWidget(_roomNumber, 1);
    _more = new MouseHover(this);
    _more->setObjectName(QStringLiteral("moreButton"));
    _more->setAccessibleName(QStringLiteral("更多"));
    _more->setFixedContentSize(QSize(35, 40));
    _more->setCursor(Qt::PointingHandCursor);
    _more->setIcon(QStringLiteral("assets/svgs/more.svg"), QSizeF(16, 16), [] { return ThemeUtil::titleColor(); });
    // Capturing the raw pointer works because the button is a child of this dialog and is
    // destroyed with it.
    _more->setOnTap([this](QWidget*, QPoint) { _moreFunction(); });
    bar->addWidget(_more);
    column->addLayout(bar);

    // The room's body (members, chat, the race buttons) fills the rest.
    auto* bodyHost = new QWidget(this);
    bodyHost->setObjectName(QStringLiteral("roomBody"));
    bodyHost->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    _body = new QVBoxLayout(bodyHost);
    _body->setContentsMargins(0, 0, 0, 0);
    _body->addWidget(new SpellingRoomBody(_logic, this, bodyHost));
    column->addWidget(bodyHost, 1);
    // Needs _roomNumber to exist already. The first title is set by hand, because the subscription
    // below reacts only to later events.
    _refreshTitle();
    _roomEvents = eventBus().on<RoomEvent>([this](const RoomEvent& e) {
        // Other room events leave the room number as it is, so they are ignored here.
        if (e.type == RoomEventType::updateRoomInfo) {
            _refreshTitle();
        }
    });
}

SpellingRoomDialog::~SpellingRoomDialog() = default;

// Calling this while the dialog is open does nothing, so repeated requests cannot stack two
// dialogs for one room.
void SpellingRoomDialog::show(SpellingLogic& logic) {
    const QString dialogTag = QString::fromLatin1(tag);
    if (SpellingViews::isOpen(dialogTag)) {
        return;
    }
    OverlayOptions options = SpellingViews::dialogOptions(dialogTag, 0.25, false);
    // The overlay keeps its callbacks for as long as the dialog is up, so they hold the logic
    // weakly and not by reference.
    QPointer<SpellingLogic> owner(&logic);
    // Undoes what is done after a successful show: the flag is cleared first, then the global
    // entry is refreshed so that it sees the new value.
    options.onDismiss = [owner] {
        if (owner) {
            owner->setRoomViewOpen(false);
            owner->updateSpellingGlobalEntry();
        }
    };
    OverlayEntry* entry = OverlayManager::instance().show(
        [owner] {
            QWidget* card = SpellingViews::dialogCard(maxWidth, 8);
            card->setObjectName(QStringLiteral("roomDialogCard"));
            auto* layout = new QVBoxLayout(card);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(new SpellingRoomDialog(*owner));
            return card;
        },
        options);
    // Without an entry nothing is on screen, so the flag stays as it was. Setting it regardless
    // would leave it on with no dismissal to clear it.
    if (entry) {
        logic.setRoomViewOpen(true);
        logic.updateSpellingGlobalEntry();
    }
}

// With no joined room the title reads "房间号:-" instead of keeping the last number.
void SpellingRoomDialog::_refreshTitle() {
    const std::optional<RoomEntity>& room = _logic.joinedRoom();
    _roomNumber->setText(QStringLiteral("房间号:") + roomIdText(room ? room->id : std::nullopt));
}

// Before the race starts invitations are open. Once it runs, a newcomer could get in only if the
// room allows joining midway, and a missing flag or a missing room counts as no.
bool SpellingRoomDialog::_canInvite() const {
    const std::optional<RoomEntity>& room = _logic.joinedRoom();
    return !_logic.isRunning() || (room && room->allowMidJoin == true);
}

// Rows depend on the state at the moment of the call, so the list is built anew for each opening.
// The owner of a room that is not running gets all five; in a running room without midway joining,
// only info, report and exit remain. Each action holds the dialog weakly, since the menu may
// outlive it.
QList<CustomPopoverMenuItem> SpellingRoomDialog::menuItems() {
    QPointer<SpellingRoomDialog> self(this);
    QList<CustomPopoverMenuItem> items;
    items.append({QStringLiteral("房间信息"), std::nullopt, {}, [self] {
                      if (self) self->_showRoomInfoDialog();
                  }, std::nullopt});
    // Settings can be changed only by the owner and only before the race runs.
    if (!_logic.isRunning() && _logic.isRoomOwnerSelf()) {
        items.append({QStringLiteral("修改房间"), std::nullopt, {}, [self] {
                          if (self) ErrorZone::spawn(self->_showUpdateRoomDialog());
                      }, std::nullopt});
    }
    if (_canInvite()) {
        items.append({QStringLiteral("邀请好友"), std::nullopt, {}, [self] {
                          if (self) self->_copyShareLink();
                      }, std::nullopt});
    }
    items.append({QStringLiteral("举报房间"), std::nullopt, {}, [self] {
                      if (self) self->_showReportDialog();
                  }, std::nullopt});
    items.append({QStringLiteral("退出房间"), ThemeUtil::errorColor(), {}, [self] {
                      if (self) ErrorZone::spawn(self->_showExitRoomDialog());
                  }, std::nullopt});
    return items;
}

void SpellingRoomDialog::_moreFunction() {
    CustomPopoverMenu menu;
    menu.items = menuItems();
    menu.anchorContext = _more;
    menu.width = 85;
    menu.positionFunction = [](QPointF anchorOffset, QSizeF anchorSize) {
        // Shifts the menu left and lets it overlap the button's lower part. For an anchor at (300,
        // 100) that is 40 high, the result is (247.5, 120), and a menu 85 wide then ends at 332.5.
        return QPointF(anchorOffset.x() - 52.5, anchorOffset.y() + anchorSize.height() - 20);
    };
    menu.show();
}

// Does nothing without a joined room, so the clipboard keeps its content and no success toast
// appears.
void SpellingRoomDialog::_copyShareLink() {
    const std::optional<RoomEntity>& room = _logic.joinedRoom();
    if (!room) {
        return;
    }
    const std::optional<UserEntity>& user = Account::instance().user();
    const QString nick = user ? user->nick.value_or(QString()) : QString();
    QGuiApplication::clipboard()->setText(shareText(nick, *room));
    roomToast(QStringLiteral("已拷贝邀请链接"));
}

void SpellingRoomDialog::_showRoomInfoDialog() {
    const std::optional<RoomEntity>& held = _logic.joinedRoom();
    if (!held) {
        return;
    }
    // A copy, because the card is built in a callback and the held room can be replaced by an
    // update. The card therefore shows the room as it was when opened.
    const RoomEntity room = *held;
    const QString infoTag = QString::fromLatin1(roomInfoTag);
    OverlayManager::instance().show(
        [room, infoTag] {
            QWidget* card = SpellingViews::dialogCard(430);
            card->setObjectName(QStringLiteral("spellingRoomInfoDialog"));
            const double screenHeight = PcScreenUtil::instance().windowSize().height();
            // Takes 78% of the window up to 620: a window 700 high gives 546, while 800 would give
            // 624 and is capped.
            const double maxHeight = screenHeight > 0 ? std::min(0.78 * screenHeight, 620.0) : 620.0;
            card->setMaximumHeight(qRound(maxHeight));
            auto* column = new QVBoxLayout(card);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            auto* head = new QHBoxLayout();
            head->setContentsMargins(20, 0, 5, 0);
            QLabel* title = SpellingViews::label(QStringLiteral("房间信息"), 16, ThemeUtil::titleColor(), QFont::Medium, card);
            title->setFixedHeight(52);
            head->addWidget(title, 1);
            head->addWidget(SpellingViews::closeControl(42, 12, [infoTag] { OverlayManager::instance().close(infoTag); }, card));
            column->addLayout(head);
            auto* line = new QWidget(card);
            line->setFixedHeight(1);
            line->setAutoFillBackground(true);
            QPalette pal = line->palette();
            pal.setColor(QPalette::Window, ThemeUtil::containerSeparatorColor());
            line->setPalette(pal);
            column->addWidget(line);
            auto* scroll = new QScrollArea(card);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            scroll->viewport()->setAutoFillBackground(false);
            auto* rowsBox = new QWidget();
            rowsBox->setAutoFillBackground(false);
            auto* rows = new QVBoxLayout(rowsBox);
            rows->setContentsMargins(20, 14, 20, 18);
            rows->setSpacing(10);
            for (const auto& [name, value] : roomInfoRows(room)) {
                auto* row = new QHBoxLayout();
                row->setSpacing(12);
                QLabel* l = SpellingViews::label(name, 13, ThemeUtil::mutedTextColor(), QFont::Medium, rowsBox);
                l->setObjectName(QStringLiteral("roomInfoLabel"));
                l->setFixedWidth(72);
                l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                row->addWidget(l);
                QLabel* v = SpellingViews::label(value, 13, ThemeUtil::titleColor(), QFont::Medium, rowsBox);
                v->setObjectName(QStringLiteral("roomInfoValue"));
                v->setWordWrap(true);
                row->addWidget(v, 1);
                rows->addLayout(row);
            }
            // The rows must be in the layout before the scroll area takes the widget, and the size
            // hint below is read from the same finished layout.
            scroll->setWidget(rowsBox);
            column->addWidget(scroll, 1);
            // The 53 is the title's 52 plus the separator's 1. Rows needing 400 give a card of
            // 453; rows needing 600 would give 653, so under a cap of 620 the card stops there and
            // the rows scroll.
            const int wanted = 53 + rowsBox->sizeHint().height();
            card->setFixedHeight(std::min(wanted, qRound(maxHeight)));
            return card;
        },
        SpellingViews::dialogOptions(infoTag, 0.25, true));
}

// Fetches the room first, so the form starts from the server's values and not from the held copy.
// If no room comes back, the form does not open.
QCoro::Task<void> SpellingRoomDialog::_showUpdateRoomDialog() {
    const std::optional<RoomEntity>& held = _logic.joinedRoom();
    if (!held || !held->id) {
        co_return;
    }
    // After the co_await this function uses only its locals, so it can finish even if the dialog
    // has closed meanwhile. The form's callback checks the logic again, because saving happens
    // later still.
    QPointer<SpellingLogic> logic(&_logic);
    QCoro::Task<std::optional<RoomEntity>> fetching = _logic.getRoomInfo(*held->id);
    const std::optional<RoomEntity> room = co_await fetching;
    if (!room || !logic) {
        co_return;
    }
    SpellingUpdateRoomDialog::show(*room, [logic](RoomEntity updated) {
        if (logic) {
            logic->updateRoomInfo(std::move(updated));
        }
    });
}

void SpellingRoomDialog::_showReportDialog() {
    const std::optional<RoomEntity>& room = _logic.joinedRoom();
    if (room && room->id) {
        SpellingRoomReportDialog::show(*room->id);
    }
}

// Touches no member after the request is sent, so a refusal is still reported when the dialog has
// gone. An exception from the request passes on to the caller.
QCoro::Task<void> SpellingRoomDialog::startPk() {
    const std::optional<RoomEntity>& room = _logic.joinedRoom();
    if (!room || !room->id) {
        co_return;
    }
    QCoro::Task<ResponseEntity> request = postRoomAction(API::roomStartPk(), *room->id);
    const ResponseEntity response = co_await request;
    // Success reaches every member as the socket's start command.
    if (response.status != 200) {
        roomToast(response.message);
    }
}

// Prepares the exit and asks for confirmation; the request itself is left to _exitRoom.
// _exitPreparing covers the fetch and _exiting the request, so a second choice of the menu row
// during either returns at once.
QCoro::Task<void> SpellingRoomDialog::_showExitRoomDialog() {
    const std::optional<RoomEntity>& held = _logic.joinedRoom();
    if (_exitPreparing || _exiting || !held || !held->id) {
        co_return;
    }
    const qint64 roomId = *held->id;
    QPointer<SpellingRoomDialog> self(this);
    QPointer<SpellingLogic> logic(&_logic);
    _exitPreparing = true;
    std::optional<RoomEntity> fresh;
    try {
        QCoro::Task<std::optional<RoomEntity>> fetching = _logic.getRoomInfo(roomId);
        fresh = co_await fetching;
    } catch (...) {
        // The flag has to be cleared on failure too, or the exit row would stay dead for as long
        // as this dialog lives. The exception then goes on to whoever runs the task.
        if (self) {
            self->_exitPreparing = false;
        }
        throw;
    }
    // Must come before any use of a member, because the dialog or the logic may have been
    // destroyed during the fetch.
    if (!self || !logic) {
        co_return;
    }
    _exitPreparing = false;
    const std::optional<RoomEntity>& current = _logic.joinedRoom();
    // The user can have left, or joined another room, during the fetch. If room 12 was asked about
    // and 15 is now held, the answer for 12 must neither overwrite 15 nor lead to a confirmation.
    if (!current || current->id != roomId) {
        co_return;
    }
    // The confirmation text depends on the room's current state, so without a fresh copy no
    // question is asked and the user stays in.
    if (!fresh) {
        roomToast(QStringLiteral("未能确认房间状态，请稍后重试"));
        co_return;
    }
    // The logic gets the fresh room before the text is made, so the message and the challenge
    // status read next rest on the same state.
    _logic.updateRoomInfo(*fresh);
    AlertRequest alert;
    alert.title = QStringLiteral("退出房间");
    alert.content = RoomResultPresentation::exitMessage(*fresh, _logic.personalChallengeStatus());
    alert.cancelText = QStringLiteral("取消");
    alert.confirmText = QStringLiteral("确定");
    alert.dismissible = false;
    alert.tag = QStringLiteral("spelling-exit-") + QString::number(roomId);
    // The answer can come much later, so the dialog is checked again here, and _exitRoom reads the
    // joined room anew and does not rely on the id used above.
    alert.onConfirm = [self] {
        if (self) {
            ErrorZone::spawn(self->_exitRoom());
        }
    };
    AlertUtil::show(alert);
}

// Local state changes only after the server answers 200. On a refusal the user is still a member,
// so the joined room and the dialog stay and the server's message is shown.
QCoro::Task<void> SpellingRoomDialog::_exitRoom() {
    const std::optional<RoomEntity>& held = _logic.joinedRoom();
    if (_exiting || !held || !held->id) {
        co_return;
    }
    const qint64 roomId = *held->id;
    QPointer<SpellingRoomDialog> self(this);
    QPointer<SpellingLogic> logic(&_logic);
    _exiting = true;
    HUDLoadingController loading = HUDUtil::showDelayedLoading(QStringLiteral("正在退出房间"), 60'000);
    ResponseEntity response;
    try {
        QCoro::Task<ResponseEntity> request = postRoomAction(API::exitRoom(), roomId);
        response = co_await request;
    } catch (...) {
        // C++ does not allow co_await inside a catch block, so the dismissal is spawned. It has to
        // happen on this path too, or the loading sign would outlast the failed request.
        ErrorZone::spawn(loading.dismiss());
        if (self) {
            self->_exiting = false;
        }
        throw;
    }
    ErrorZone::spawn(loading.dismiss());
    if (response.status == 200) {
        // The room list hears of it from the server; nothing is fired here.
        if (logic) {
            // Done even if the dialog has closed meanwhile, because the server has already let the
            // user go. It comes before the close, so the dismissal callback refreshes the global
            // entry with no room held.
            logic->clearJoinedRoomAll();
        }
        OverlayManager::instance().close(QString::fromLatin1(tag));
    } else {
        roomToast(response.message);
    }
    // Closing the overlay may destroy this dialog, so the weak pointer decides whether the flag
    // can still be written. After a refusal the dialog remains, and clearing the flag allows
    // another try.
    if (self) {
        self->_exiting = false;
    }
}
