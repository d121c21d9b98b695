#include "services/rooms/spelling_logic.h"

#include "data/account/account.h"
#include "data/http/device_util.h"
#include "data/http/http.h"
#include "data/socket/socket.h"
#include "event/events.h"
#include "platform/clock/clock.h"
#include "platform/clock/completion_signal.h"
#include "services/rooms/room_json_number.h"
#include "utils/alert_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/time_util.h"

#include <QPointer>
#include <algorithm>

namespace {

const QString kRoomOverReason = QStringLiteral("房间拼字结束");
const QString kCountdownType = QStringLiteral("2");
const QString kReasonType = QStringLiteral("3");

void spellingToast(const QString& text) {
    ErrorZone::spawn(HUDUtil::showToast(text));
}

void spellingNotice(const QString& title, const QString& content) {
    AlertRequest alert;
    alert.title = title;
    alert.content = content;
    alert.confirmText = QStringLiteral("我知道了");
    alert.singleButton = true;
    alert.dismissible = false;
    AlertUtil::show(alert);
}

} // namespace

struct SpellingLogic::ActiveRoomSync {
    std::shared_ptr<CompletionSignal> done = std::make_shared<CompletionSignal>();
    ActiveRoomSyncResult result = ActiveRoomSyncResult::failed;
};

SpellingLogic::ViewHooks& SpellingLogic::viewHooks() {
    static ViewHooks hooks;
    return hooks;
}

SpellingLogic::SpellingLogic() = default;
SpellingLogic::~SpellingLogic() = default;

void SpellingLogic::onInit() {
    if (viewHooks().startDanmaku) {
        viewHooks().startDanmaku();
    }
    _dataSubscription = eventBus().on<WebSocketReceivedDataEvent>(
        [this](const WebSocketReceivedDataEvent& e) { _onSocketData(e.command, e.data); });
    _disconnectSubscription = eventBus().on<WebSocketDisconnectedEvent>(
        [this](const WebSocketDisconnectedEvent&) { _onSocketDisconnected(); });
}

// ---- queries ----

const RoomUserEntity* SpellingLogic::_memberOf(const RoomEntity& room) const {
    const qint64 uid = Account::instance().userId();
    for (const RoomUserEntity& member : room.roomUserList) {
        if (member.userId && *member.userId == uid) {
            return &member;
        }
    }
    return nullptr;
}

bool SpellingLogic::isRunning() const {
    return _joinedRoom && _joinedRoom->status == QLatin1String("2");
}

bool SpellingLogic::isRoomOwnerSelf() const {
    return _joinedRoom && _joinedRoom->ownerUserId &&
           *_joinedRoom->ownerUserId == Account::instance().userId();
}

std::optional<RoomUserEntity> SpellingLogic::myRoomUser() const {
    return getMyRoomUser(_joinedRoom);
}

std::optional<RoomUserEntity> SpellingLogic::getMyRoomUser(const std::optional<RoomEntity>& room) const {
    if (!room) {
        return std::nullopt;
    }
    const RoomUserEntity* member = _memberOf(*room);
    return member ? std::optional<RoomUserEntity>(*member) : std::nullopt;
}

bool SpellingLogic::isCurrentDeviceRoom(const RoomEntity& room) const {
    const RoomUserEntity* member = _memberOf(room);
    return member && member->deviceUuid == DeviceUtil::instance().deviceUuid;
}

bool SpellingLogic::isJoinedCurrentDeviceRoom() const {
    return _joinedRoom && isCurrentDeviceRoom(*_joinedRoom);
}

bool SpellingLogic::isRoomActiveForCurrentUser(const std::optional<RoomEntity>& room) const {
    if (!room || room->status == QLatin1String("3")) {
        return false;
    }
    const RoomUserEntity* member = _memberOf(*room);
    if (!member || !member->status) {
        return false;
    }
    const QString& s = *member->status;
    return s == QLatin1String("1") || s == QLatin1String("2") || s == QLatin1String("3") ||
           s == QLatin1String("4");
}

bool SpellingLogic::isJoinedCurrentDeviceActiveRoom() const {
    return isJoinedCurrentDeviceRoom() && isRoomActiveForCurrentUser(_joinedRoom);
}

bool SpellingLogic::canReportWordCount() const {
    // Cheapest first: this runs for every key the writer types.
    if (!isRunning()) {
        return false;
    }
    const RoomUserEntity* member = _memberOf(*_joinedRoom);
    return member && member->status == QLatin1String("3") &&
           member->deviceUuid == DeviceUtil::instance().deviceUuid &&
           !(_finishedChallengeRoomId && _finishedChallengeRoomId == _joinedRoom->id);
}

// ---- dispatch ----

void SpellingLogic::_onSocketData(int command, const Json& fields) {
    // Nothing may escape into the socket's dispatch: a bad frame is logged and dropped.
    try {
        switch (command) {
        case Socket::commandLoginReply:
            if (RoomJsonNumber::isTrue(fields, "success")) {
                _handleWebSocketLoggedIn();
            }
            break;
        case commandChat:
            addRoomMessage(_messageFromFields(fields));
            break;
        case commandWordCountDeltaReply:
            _handleWordCountResponse(fields);
            break;
        case commandWordCountReportReply:
            _handleWordCountV2Response(fields);
            break;
        case commandRoomUpdate:
            _handleRoomUpdate(fields);
            break;
        case commandUrge:
            spellingToast(QStringLiteral("有人提醒您开始拼字"));
            break;
        case commandStart:
            _handleStart(fields);
            break;
        case commandExit:
            _handleExit(RoomJsonNumber::textOf(fields, "reason").value_or(QStringLiteral("退出房间")));
            break;
        case commandOwnerChanged:
            spellingNotice(QStringLiteral("温馨提示"), QStringLiteral("您已成为房主"));
            break;
        case commandRoomListChanged:
            if (_joinedRoom) {
                ErrorZone::spawn(_startActiveRoomSync());
            }
            eventBus().fire(RoomListNeedUpdateEvent{});
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("处理拼字房消息失败: command=") + QString::number(command) +
                   QStringLiteral(", ") + QString::fromUtf8(e.what()));
    }
}

void SpellingLogic::_onSocketDisconnected() {
    _accumulator.markDisconnected();
    if (viewHooks().clearDanmaku) {
        viewHooks().clearDanmaku();
    }
}

RoomMessageEntity SpellingLogic::_messageFromFields(const Json& fields) {
    Json message = Json::object();
    for (const char* key : {"content", "fromUser", "type", "time"}) {
        const auto it = fields.find(key);
        if (it != fields.end()) {
            message[key] = *it;
        }
    }
    return RoomMessageEntity::fromJson(message);
}

bool SpellingLogic::_matchesJoinedRoom(const Json& fields) const {
    if (!_joinedRoom || !_joinedRoom->id || !fields.is_object()) {
        return false;
    }
    const auto room = fields.find("room");
    if (room == fields.end() || !room->is_object()) {
        return false;
    }
    return RoomJsonNumber::intOf(*room, "id") == *_joinedRoom->id;
}

void SpellingLogic::_handleRoomUpdate(const Json& fields) {
    if (!_matchesJoinedRoom(fields)) {
        return;
    }
    const std::optional<QString> reason = RoomJsonNumber::textOf(fields, "reason");
    if (reason && !reason->isEmpty() && fields["reason"].is_string()) {
        _addSystemLine(*reason, kReasonType);
    }
    updateRoomInfo(RoomEntity::fromResponseData(fields));
    const auto notice = fields.find("entryNotice");
    if (notice != fields.end() && notice->is_object() && viewHooks().handleEntryNotice) {
        const Json copy = *notice;
        viewHooks().handleEntryNotice(RoomEntryNoticeEntity::fromJson(copy));
    }
}

void SpellingLogic::_handleStart(const Json& fields) {
    if (!_matchesJoinedRoom(fields)) {
        return;
    }
    updateRoomInfo(RoomEntity::fromResponseData(fields));
    _startCountdown();
}

void SpellingLogic::_startCountdown() {
    if (!_joinedRoom || !_joinedRoom->id) {
        return;
    }
    const qint64 roomId = *_joinedRoom->id;
    eventBus().fire(RoomEvent(RoomEventType::roomStartPkCountdownStart));
    _addSystemLine(QStringLiteral("拼字将在10秒倒计时结束后开始，请各位做好准备！"), kCountdownType);
    _countdownTimer = Clock::instance().singleShot(
        countdownLeadMs, [this, roomId] { _countdownStep(roomId, countdownSteps); });
}

// A countdown belongs to the room that started it: after an exit or a switch it stops, so no
// numbers or end event reach the next room. Updates of the same room do not stop it.
void SpellingLogic::_countdownStep(qint64 roomId, int n) {
    if (!_joinedRoom || _joinedRoom->id != roomId) {
        _countdownTimer.reset();
        return;
    }
    if (n == 0) {
        _countdownTimer.reset();
        eventBus().fire(RoomEvent(RoomEventType::roomStartPkCountdownEnd));
        return;
    }
    _addSystemLine(QString::number(n), kCountdownType);
    _countdownTimer =
        Clock::instance().singleShot(countdownStepMs, [this, roomId, n] { _countdownStep(roomId, n - 1); });
}

void SpellingLogic::_handleExit(const QString& reason) {
    const bool hadRoom = _joinedRoom && _joinedRoom->id;
    const qint64 roomId = hadRoom ? *_joinedRoom->id : 0;
    clearJoinedRoomAll();
    eventBus().fire(RoomEvent(RoomEventType::roomExit));
    eventBus().fire(RoomListNeedUpdateEvent{});
    if (reason == kRoomOverReason) {
        spellingToast(QStringLiteral("拼字房拼字结束"));
        if (hadRoom) {
            _exitNoticeTimer = Clock::instance().singleShot(exitNoticeDelayMs, [roomId] {
                if (viewHooks().showRankDialog) {
                    viewHooks().showRankDialog(roomId);
                }
            });
        }
        return;
    }
    _exitNoticeTimer = Clock::instance().singleShot(
        exitNoticeDelayMs, [reason] { spellingNotice(QStringLiteral("已离开拼字房间"), reason); });
}

void SpellingLogic::_addSystemLine(const QString& text, const QString& type) {
    RoomMessageEntity line;
    line.content = text;
    line.type = type;
    line.time = TimeUtil::currentFormattedTime();
    addRoomMessage(std::move(line));
}

// ---- active-room sync ----

QCoro::Task<ActiveRoomSyncResult> SpellingLogic::getNotOverRoom() {
    if (!Account::instance().isLogin()) {
        co_return ActiveRoomSyncResult::failed;
    }
    if (_activeRoomSync) {
        const std::shared_ptr<ActiveRoomSync> running = _activeRoomSync;
        co_await CompletionSignal::wait(running->done);
        co_return running->result;
    }
    const auto mine = std::make_shared<ActiveRoomSync>();
    _activeRoomSync = mine;
    QPointer<SpellingLogic> self(this);
    ActiveRoomSyncResult result = ActiveRoomSyncResult::failed;
    try {
        QCoro::Task<ActiveRoomSyncResult> sync = _syncActiveRoom(true);
        result = co_await sync;
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("同步当前拼字房间失败: ") + QString::fromUtf8(e.what()));
    }
    mine->result = result;
    mine->done->complete();
    if (self && self->_activeRoomSync == mine) {
        self->_activeRoomSync.reset();
    }
    co_return result;
}

QCoro::Task<void> SpellingLogic::_startActiveRoomSync() {
    QCoro::Task<ActiveRoomSyncResult> sync = getNotOverRoom();
    co_await sync;
}

QCoro::Task<ActiveRoomSyncResult> SpellingLogic::_syncActiveRoom(bool retryOnStateChange) {
    QPointer<SpellingLogic> self(this);
    const int version = _roomStateVersion;
    const quint64 acks = _wordCountAcks;
    QCoro::Task<ResponseEntity> request = Http::request(API::getActiveRoomV2());
    const ResponseEntity response = co_await request;
    if (!self || response.status != 200) {
        co_return ActiveRoomSyncResult::failed;
    }
    const Json& data = response.data;
    std::optional<bool> hasActiveRoom;
    Json activeRoom;
    if (data.is_object()) {
        const auto has = data.find("hasActiveRoom");
        if (has != data.end() && has->is_boolean()) {
            const auto room = data.find("activeRoom");
            if (!has->get<bool>()) {
                hasActiveRoom = false;
            } else if (room != data.end() && room->is_object()) {
                hasActiveRoom = true;
                activeRoom = *room;
            }
        }
    }
    if (!hasActiveRoom) {
        LogUtil::e(QStringLiteral("当前拼字房间V2响应格式异常: ") + QString::fromUtf8(data.type_name()));
        co_return ActiveRoomSyncResult::failed;
    }
    if (version != _roomStateVersion) {
        if (!retryOnStateChange) {
            co_return ActiveRoomSyncResult::failed;
        }
        QCoro::Task<ActiveRoomSyncResult> again = _syncActiveRoom(false);
        const ActiveRoomSyncResult result = co_await again;
        co_return result;
    }
    if (!*hasActiveRoom) {
        _clearAfterServerConfirmation();
        co_return ActiveRoomSyncResult::none;
    }
    try {
        RoomEntity room = RoomEntity::fromResponseData(activeRoom);
        if (!room.id) {
            LogUtil::e(QStringLiteral("当前拼字房间V2响应缺少房间ID"));
            co_return ActiveRoomSyncResult::failed;
        }
        if (isRoomActiveForCurrentUser(room)) {
            _keepAcknowledgedWordCount(room, acks);
            _notOverRoom = room;
            _applyActiveRoom(room);
            co_return ActiveRoomSyncResult::active;
        }
        const RoomUserEntity* member = _memberOf(room);
        LogUtil::w(QStringLiteral("当前拼字房间已失效, roomId=%1, roomStatus=%2, roomUserStatus=%3")
                       .arg(QString::number(*room.id), room.status.value_or(QStringLiteral("null")),
                            member && member->status ? *member->status : QStringLiteral("null")));
        _clearAfterServerConfirmation();
        co_return ActiveRoomSyncResult::none;
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("解析当前拼字房间V2响应失败: ") + QString::fromUtf8(e.what()));
        co_return ActiveRoomSyncResult::failed;
    }
}

void SpellingLogic::_applyActiveRoom(const RoomEntity& room) {
    if (_joinedRoom && _joinedRoom->id == room.id && isCurrentDeviceRoom(room)) {
        updateRoomInfo(room);
        return;
    }
    if (_joinedRoom) {
        clearRoomInfo();
        eventBus().fire(RoomEvent(RoomEventType::roomExit));
        eventBus().fire(RoomListNeedUpdateEvent{});
    }
    if (isCurrentDeviceRoom(room)) {
        restoreJoinedRoom(room, false);
    }
}

void SpellingLogic::_clearAfterServerConfirmation() {
    const bool wasJoined = _joinedRoom.has_value();
    clearJoinedRoomAll();
    if (wasJoined) {
        eventBus().fire(RoomEvent(RoomEventType::roomExit));
        eventBus().fire(RoomListNeedUpdateEvent{});
    }
}

QCoro::Task<std::optional<RoomEntity>> SpellingLogic::getRoomInfo(qint64 roomId) {
    HttpRequestArgs args;
    args.data = Json{{"roomId", roomId}};
    QCoro::Task<ResponseEntity> request = Http::request(API::getRoomInfo(), std::move(args));
    const ResponseEntity response = co_await request;
    if (response.status != 200) {
        spellingToast(response.message);
        co_return std::nullopt;
    }
    try {
        co_return RoomEntity::fromResponseData(response.data);
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("解析拼字房间信息失败: ") + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

// Deltas acknowledged while a room read was out: its count for the user may be the one from
// before them, and going back to it would lose words in a later reconcile. The server's count
// only grows during a race.
void SpellingLogic::_keepAcknowledgedWordCount(RoomEntity& room, quint64 acksBefore) const {
    if (acksBefore == _wordCountAcks || !_joinedRoom || _joinedRoom->id != room.id) {
        return;
    }
    for (RoomUserEntity& member : room.roomUserList) {
        if (member.userId == Account::instance().userId() && member.wordCount) {
            member.wordCount = std::max(*member.wordCount, _serverWordCount);
        }
    }
}

QCoro::Task<void> SpellingLogic::refreshJoinedRoomInfo() {
    if (!_joinedRoom || !_joinedRoom->id) {
        co_return;
    }
    QPointer<SpellingLogic> self(this);
    const qint64 roomId = *_joinedRoom->id;
    const int version = _roomStateVersion;
    const quint64 acks = _wordCountAcks;
    QCoro::Task<std::optional<RoomEntity>> info = getRoomInfo(roomId);
    std::optional<RoomEntity> room = co_await info;
    if (!self || !room || room->id != roomId || version != _roomStateVersion) {
        co_return;
    }
    if (isRoomActiveForCurrentUser(room)) {
        _keepAcknowledgedWordCount(*room, acks);
        _notOverRoom = room;
        _applyActiveRoom(*room);
    } else {
        _clearAfterServerConfirmation();
    }
}

void SpellingLogic::updateRoomInfo(std::optional<RoomEntity> room) {
    const std::optional<qint64> previousRoomId = _joinedRoom ? _joinedRoom->id : std::nullopt;
    ++_roomStateVersion;
    _joinedRoom = std::move(room);
    const std::optional<qint64> roomId = _joinedRoom ? _joinedRoom->id : std::nullopt;
    if (roomId != previousRoomId) {
        _finishedChallengeRoomId.reset();
        _challengeStatus.reset();
        _finishedChallengeWordCount.reset();
    }
    if (_joinedRoom && _joinedRoom->settlementRuleVersion.value_or(1) > 1 && _joinedRoom->isChallengeMode()) {
        const std::optional<RoomChallengeProgressEntity> progress =
            _joinedRoom->challengeProgressFor(Account::instance().userId());
        if (progress && progress->isFinished()) {
            _finishedChallengeRoomId = _joinedRoom->id;
            _challengeStatus = progress->status;
            const RoomUserEntity* member = _memberOf(*_joinedRoom);
            _finishedChallengeWordCount = progress->totalWordCount
                                              ? progress->totalWordCount
                                              : (member ? member->wordCount : std::nullopt);
        }
    }
    _syncWordCountAccumulator(previousRoomId);
    if (_joinedRoom) {
        eventBus().fire(RoomEvent(RoomEventType::updateRoomInfo));
    }
    updateSpellingGlobalEntry();
}

void SpellingLogic::restoreJoinedRoom(RoomEntity room, bool isJoinPage) {
    if (isJoinPage) {
        _roomViewOpen = true;
    }
    const std::optional<qint64> roomId = room.id;
    updateRoomInfo(std::move(room));
    Socket::instance().connectSocket();
    replaceRoomMessages({});
    ErrorZone::spawn(getRoomMessages(roomId));
    if (isJoinPage && viewHooks().showRoomDialog) {
        viewHooks().showRoomDialog();
    }
}

// ---- messages ----

QCoro::Task<void> SpellingLogic::getRoomMessages(std::optional<qint64> roomId) {
    const std::optional<qint64> id = roomId ? roomId : (_joinedRoom ? _joinedRoom->id : std::nullopt);
    if (!id) {
        co_return;
    }
    QPointer<SpellingLogic> self(this);
    HttpRequestArgs args;
    args.data = Json{{"roomId", *id}};
    QCoro::Task<ResponseEntity> request = Http::request(API::getRoomMessages(), std::move(args));
    const ResponseEntity response = co_await request;
    if (!self || response.status != 200 || !response.data.is_array()) {
        co_return;
    }
    QList<RoomMessageEntity> messages;
    for (const Json& element : response.data) {
        if (element.is_object()) {
            messages.append(RoomMessageEntity::fromJson(element));
        }
    }
    if (_joinedRoom && _joinedRoom->id == id) {
        replaceRoomMessages(std::move(messages));
    }
}

QString SpellingLogic::_messageKey(const RoomMessageEntity& m) {
    // The unit separator cannot be typed, so the four parts never run into each other; "~"
    // and "=" tell a missing value from an empty one.
    auto part = [](const std::optional<QString>& v) {
        return v ? QStringLiteral("=") + *v : QStringLiteral("~");
    };
    const std::optional<qint64> sender = m.fromUser ? m.fromUser->userId : std::nullopt;
    const QChar sep(0x1f);
    return part(m.content) + sep + part(m.type) + sep + part(m.time) + sep +
           (sender ? QString::number(*sender) : QStringLiteral("~"));
}

void SpellingLogic::replaceRoomMessages(QList<RoomMessageEntity> messages) {
    _roomMessages = std::move(messages);
    _roomMessageKeys.clear();
    for (const RoomMessageEntity& m : _roomMessages) {
        _roomMessageKeys.insert(_messageKey(m));
    }
    eventBus().fire(RoomEvent(RoomEventType::updateMessageList));
}

void SpellingLogic::addRoomMessage(RoomMessageEntity message) {
    const QString key = _messageKey(message);
    if (_roomMessageKeys.contains(key)) {
        return;
    }
    _roomMessageKeys.insert(key);
    _roomMessages.append(message);
    eventBus().fire(RoomEvent(RoomEventType::updateMessageList));
    eventBus().fire(RoomMessageReceivedEvent(std::make_shared<const RoomMessageEntity>(std::move(message))));
}

void SpellingLogic::clearRoomMessage() {
    _roomMessages.clear();
    _roomMessageKeys.clear();
}

void SpellingLogic::clearRoomInfo() {
    updateRoomInfo(std::nullopt);
    clearRoomMessage();
}

void SpellingLogic::clearJoinedRoomAll() {
    clearNotOverRoomInfo();
    clearRoomInfo();
}

void SpellingLogic::updateSpellingGlobalEntry() {
    const ViewHooks& hooks = viewHooks();
    if (hooks.setGlobalEntryVisible) {
        hooks.setGlobalEntryVisible(isJoinedCurrentDeviceActiveRoom() && !_roomViewOpen && !_joinInFlight);
    }
    if (hooks.syncDanmakuRoomState) {
        hooks.syncDanmakuRoomState();
    }
}
