/*
 * Keeps the user's joined word-race room in step with the server and drives the join, switch,
 * chat, countdown and exit flows around it. Socket commands and the reporter's signals are wired
 * to handlers here; those, and the HTTP reads, store what they learn through updateRoomInfo, which
 * passes it on to the reporter, the event bus and the global entry. The room state's version, read
 * before a request and compared after it, drops answers that a newer change has overtaken. Syncs
 * and joins run one at a time, and later callers wait on the running one. Each coroutine that
 * touches the object after a wait checks a QPointer first.
 */
#include "services/rooms/spelling_logic.h"

#include "data/account/account.h"
#include "data/http/device_util.h"
#include "data/http/http.h"
#include "data/socket/socket.h"
#include "event/events.h"
#include "extension/json_util.h"
#include "platform/clock/clock.h"
#include "platform/clock/completion_signal.h"
#include "services/rooms/room_json_number.h"
#include "services/rooms/room_member.h"
#include "utils/alert_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/time_util.h"

#include <QPointer>
#include <algorithm>

namespace {

// Compared as whole text with the reason of an exit frame: an exact match leads to the rank
// dialog, and other text is shown to the user as the reason for leaving.
const QString kRoomOverReason = QStringLiteral("房间拼字结束");
// Types of the lines the client writes into the message list itself: the countdown's text and
// numbers carry the first, a room update's reason the second.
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

const QString kJoiningText = QStringLiteral("正在加入房间");
constexpr qint64 kJoinLoadingMs = 60'000;

// The indicator of one join; dismissing forgets it, so a later step may show a new one.
struct JoinLoading {
    // Empty while no indicator is up. The struct is shared by the join and its callbacks, so
    // whichever step ends the wait dismisses the same indicator.
    std::optional<HUDLoadingController> controller;
    void dismiss() {
        if (controller) {
            ErrorZone::spawn(controller->dismiss());
            controller.reset();
        }
    }
};

// Handed to the join flow and to the confirm dialog as a function, so the login is asked again at
// the time of each check.
bool signedInForJoin() {
    return Account::instance().isLogin();
}

QCoro::Task<std::optional<bool>> confirmRunningRace(std::shared_ptr<JoinLoading> loading,
                                                    RoomJoinPreviewEntity preview, RoomJoinReload reload) {
    // The indicator goes before the question is asked, so it does not stay up while the user
    // decides; sendJoin can show a new one after the answer.
    loading->dismiss();
    const auto& confirm = SpellingLogic::viewHooks().confirmMidJoin;
    // With no dialog to ask through, the answer is empty, which keeps "could not ask" apart from a
    // user's "no" (false).
    if (!confirm) {
        co_return std::nullopt;
    }
    std::function<bool()> relevant = signedInForJoin;
    QCoro::Task<bool> asking = confirm(std::move(preview), std::move(reload), std::move(relevant));
    const bool answer = co_await asking;
    co_return answer;
}

QCoro::Task<ResponseEntity> sendJoin(std::shared_ptr<JoinLoading> loading, bool showAgain, Json body,
                                     bool midJoin) {
    // On a first send the indicator from _join is still up and is kept. After the confirm dialog
    // dismissed it, a new one appears, but only if the caller wanted one at all.
    if (!loading->controller && showAgain) {
        loading->controller = HUDUtil::showDelayedLoading(kJoiningText, kJoinLoadingMs);
    }
    // The body is this call's own copy, so a second send with the other flag starts from the same
    // unmarked body.
    body["midJoinConfirmed"] = midJoin;
    HttpRequestArgs args;
    args.data = std::move(body);
    QCoro::Task<ResponseEntity> request = Http::request(API::joinRoom(), std::move(args));
    const ResponseEntity response = co_await request;
    co_return response;
}

QCoro::Task<void> switchDeviceAndJoin(QPointer<SpellingLogic> logic, qint64 roomId, QString password,
                                      bool isJoinPage, std::function<void()> onActivated) {
    // This runs from an alert button, which can be pressed after the logic is gone.
    if (!logic) {
        co_return;
    }
    JoinRoomOptions options;
    options.password = password;
    options.isJoinPage = isJoinPage;
    QCoro::Task<bool> joining = logic->joinRoom(roomId, std::move(options));
    const bool joined = co_await joining;
    if (!joined) {
        co_return;
    }
    // With isJoinPage the join opens the room dialog, which shows the result by itself; without it
    // a toast is the only sign of the switch.
    if (!isJoinPage) {
        spellingToast(QStringLiteral("已切换至当前设备"));
    }
    if (onActivated) {
        onActivated();
    }
}

} // namespace

struct SpellingLogic::ActiveRoomSync {
    // Callers hold this by shared pointer, so it outlives the member that points to it. The result
    // starts as failed and is set before the signal completes, because waiters read it right after
    // waking.
    std::shared_ptr<CompletionSignal> done = std::make_shared<CompletionSignal>();
    ActiveRoomSyncResult result = ActiveRoomSyncResult::failed;
};

// One set of hooks for the whole process, created empty on first use. A hook may be unset, so each
// use tests it before the call.
SpellingLogic::ViewHooks& SpellingLogic::viewHooks() {
    static ViewHooks hooks;
    return hooks;
}

// The reporter gets two questions instead of a copy of the room, so its answers follow the room
// state at the moment it asks.
SpellingLogic::SpellingLogic()
    : _reporter(RoomWordCountReporter::Room{[this] { return _room.canReportWordCount(); },
                                            [this] { return _room.joinedRoomId(); }}) {
    _connectParts();
}

SpellingLogic::~SpellingLogic() = default;

void SpellingLogic::onInit() {
    if (viewHooks().startDanmaku) {
        viewHooks().startDanmaku();
    }
    // The signals were connected in the constructor, so no frame can arrive before its handler is
    // in place.
    _commands.subscribe();
}

// Frames whose handling reads a room out of them catch here: nothing may escape into the
// socket's dispatch, a bad frame is logged and dropped.
void SpellingLogic::_connectParts() {
    // Qt calls slots in the order they were connected, so on a login the room sync is spawned
    // before the reporter hears of it.
    connect(&_commands, &RoomSocketCommands::loggedIn, this,
            [this] { ErrorZone::spawn(_startActiveRoomSync()); });
    connect(&_commands, &RoomSocketCommands::loggedIn, &_reporter,
            &RoomWordCountReporter::connectionLoggedIn);
    connect(&_commands, &RoomSocketCommands::disconnected, &_reporter,
            &RoomWordCountReporter::connectionDropped);
    connect(&_commands, &RoomSocketCommands::disconnected, this, &SpellingLogic::_onConnectionDropped);
    connect(&_commands, &RoomSocketCommands::chatReceived, this, &SpellingLogic::addRoomMessage);
    connect(&_commands, &RoomSocketCommands::wordCountDeltaReplied, &_reporter,
            &RoomWordCountReporter::deltaReplied);
    connect(&_commands, &RoomSocketCommands::wordCountReportReplied, &_reporter,
            &RoomWordCountReporter::reportReplied);
    connect(&_commands, &RoomSocketCommands::roomUpdated, this, [this](const Json& fields) {
        try {
            _handleRoomUpdate(fields);
        } catch (const std::exception& e) {
            RoomSocketCommands::logFailure(commandRoomUpdate, e);
        }
    });
    connect(&_commands, &RoomSocketCommands::started, this, [this](const Json& fields) {
        try {
            _handleStart(fields);
        } catch (const std::exception& e) {
            RoomSocketCommands::logFailure(commandStart, e);
        }
    });
    connect(&_commands, &RoomSocketCommands::urged, this,
            [] { spellingToast(QStringLiteral("有人提醒您开始拼字")); });
    connect(&_commands, &RoomSocketCommands::exited, this, &SpellingLogic::_handleExit);
    connect(&_commands, &RoomSocketCommands::ownerChanged, this,
            [] { spellingNotice(QStringLiteral("温馨提示"), QStringLiteral("您已成为房主")); });
    connect(&_commands, &RoomSocketCommands::roomListChanged, this, &SpellingLogic::_handleRoomListChanged);

    // The room the reporter read comes back to it: updateRoomInfo stores the room and then calls
    // the reporter's roomChanged.
    connect(&_reporter, &RoomWordCountReporter::roomRead, this,
            [this](const RoomEntity& room) { updateRoomInfo(room); });
    connect(&_reporter, &RoomWordCountReporter::roomRefreshWanted, this,
            [this] { ErrorZone::spawn(refreshJoinedRoomInfo()); });
    connect(&_reporter, &RoomWordCountReporter::personalChallengeFinished, this,
            &SpellingLogic::_finishPersonalChallenge);
}

bool SpellingLogic::isPreparedSelf() const {
    // A user without a row in the joined room counts as not prepared.
    const std::optional<RoomUserEntity> me = myRoomUser();
    return me && me->status == QLatin1String("2");
}

// ---- the socket's frames ----

void SpellingLogic::_onConnectionDropped() {
    // A drop leaves the joined room and its messages in place; the sync started by the next login
    // finds out whether the room still holds.
    if (viewHooks().clearDanmaku) {
        viewHooks().clearDanmaku();
    }
}

void SpellingLogic::_handleRoomListChanged() {
    // A list change can concern the user's own room, so that is checked with the server. The list
    // event does not wait for the check.
    if (_room.joinedRoom()) {
        ErrorZone::spawn(_startActiveRoomSync());
    }
    eventBus().fire(RoomListNeedUpdateEvent{});
}

bool SpellingLogic::_matchesJoinedRoom(const Json& fields) const {
    // A frame must carry a room object with the joined room's id. Frames that arrive late for a
    // room already left, or that have no room, are ignored.
    if (!joinedRoom() || !joinedRoom()->id || !fields.is_object()) {
        return false;
    }
    const auto room = fields.find("room");
    if (room == fields.end() || !room->is_object()) {
        return false;
    }
    return RoomJsonNumber::intOf(*room, "id") == *joinedRoom()->id;
}

void SpellingLogic::_handleRoomUpdate(const Json& fields) {
    if (!_matchesJoinedRoom(fields)) {
        return;
    }
    const std::optional<QString> reason = RoomJsonNumber::textOf(fields, "reason");
    // Only a non-empty reason sent as a JSON string becomes a line; a number or an object in its
    // place adds none.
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
    // The room is stored as started before the countdown's event and lines go out.
    updateRoomInfo(RoomEntity::fromResponseData(fields));
    _startCountdown();
}

void SpellingLogic::_startCountdown() {
    if (!joinedRoom() || !joinedRoom()->id) {
        return;
    }
    // The id is taken by value, so each later step can compare the room that started the countdown
    // with the one joined by then.
    const qint64 roomId = *joinedRoom()->id;
    eventBus().fire(RoomEvent(RoomEventType::roomStartPkCountdownStart));
    _addSystemLine(QStringLiteral("拼字将在10秒倒计时结束后开始，请各位做好准备！"), kCountdownType);
    _countdownTimer = Clock::instance().singleShot(
        countdownLeadMs, [this, roomId] { _countdownStep(roomId, countdownSteps); });
}

// A countdown belongs to the room that started it: after an exit or a switch it stops, so no
// numbers or end event reach the next room. Updates of the same room do not stop it.
void SpellingLogic::_countdownStep(qint64 roomId, int n) {
    // A joined room without an id also differs from roomId and stops the countdown.
    if (!joinedRoom() || joinedRoom()->id != roomId) {
        _countdownTimer.reset();
        return;
    }
    if (n == 0) {
        _countdownTimer.reset();
        eventBus().fire(RoomEvent(RoomEventType::roomStartPkCountdownEnd));
        return;
    }
    // From n = 3 the lines read 3, 2, 1, one step apart; the end event fires one step after the 1,
    // when n is 0, and no 0 is shown.
    _addSystemLine(QString::number(n), kCountdownType);
    _countdownTimer =
        Clock::instance().singleShot(countdownStepMs, [this, roomId, n] { _countdownStep(roomId, n - 1); });
}

void SpellingLogic::_handleExit(const QString& reason) {
    // The id is read before the clear below, which empties the joined room. The 0 is only a filler
    // and is not used unless hadRoom is true.
    const bool hadRoom = joinedRoom() && joinedRoom()->id;
    const qint64 roomId = hadRoom ? *joinedRoom()->id : 0;
    clearJoinedRoomAll();
    eventBus().fire(RoomEvent(RoomEventType::roomExit));
    eventBus().fire(RoomListNeedUpdateEvent{});
    if (reason == kRoomOverReason) {
        spellingToast(QStringLiteral("拼字房拼字结束"));
        if (hadRoom) {
            // By the time the timer fires the room is gone from the state, so the dialog works
            // from the captured id alone.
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
    // System lines take the same way as chat messages, so listeners get the same two events for
    // them.
    addRoomMessage(std::move(line));
}

// ---- active-room sync ----

QCoro::Task<ActiveRoomSyncResult> SpellingLogic::getNotOverRoom() {
    if (!Account::instance().isLogin()) {
        co_return ActiveRoomSyncResult::failed;
    }
    // Several triggers can fall together, such as a login and a list change. Callers that come
    // while a sync runs wait for its result and send no request of their own.
    if (_activeRoomSync) {
        // A local owner is needed because the first caller resets the member when it is done,
        // while this one still has to read the result.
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
        // An exception ends as failed here, so neither the first caller nor those waiting have to
        // catch it.
        LogUtil::e(QStringLiteral("同步当前拼字房间失败: ") + QString::fromUtf8(e.what()));
    }
    // The result must be in place before the signal completes. Both go through the local pointer,
    // so waiters are released even if the logic was destroyed meanwhile.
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
    // Both marks are taken before the request goes out. A version that moved means the answer may
    // describe an older state; acknowledgements that moved mean its word count may be too low.
    const int version = _room.version();
    const quint64 acks = _reporter.acknowledgedDeltas();
    QCoro::Task<ResponseEntity> request = Http::request(API::getActiveRoomV2());
    const ResponseEntity response = co_await request;
    if (!self || response.status != 200) {
        co_return ActiveRoomSyncResult::failed;
    }
    const Json& data = response.data;
    // Three outcomes: true with a room, false, or empty for a malformed answer. For example,
    // hasActiveRoom true without an activeRoom object stays empty.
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
    // A malformed answer is not proof that the room is over, so it fails and the joined room
    // stays.
    if (!hasActiveRoom) {
        LogUtil::e(QStringLiteral("当前拼字房间V2响应格式异常: ") + QString::fromUtf8(data.type_name()));
        co_return ActiveRoomSyncResult::failed;
    }
    // The room state changed while the request was out. Sent at version 7 and answered at 8, the
    // read is made once more with the flag false; if the version moves again, the sync fails and
    // does not loop.
    if (version != _room.version()) {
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
            // The count is corrected before the room is stored, so the copy kept as the unfinished
            // room and the joined one agree.
            _keepAcknowledgedWordCount(room, acks);
            // This is stored even when the race runs on another device:
            // activateJoinedRoomOnCurrentDevice reads it to offer the switch.
            _room.setNotOverRoom(room);
            _applyActiveRoom(room);
            co_return ActiveRoomSyncResult::active;
        }
        // The pointer leads into the local room, so it is valid only while that lives; here it
        // serves the log line.
        const RoomUserEntity* member = RoomMember::ofSignedInUser(room);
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
    // The same room, still on this device, is only refreshed: no exit event fires and the messages
    // stay.
    if (joinedRoom() && joinedRoom()->id == room.id && isCurrentDeviceRoom(room)) {
        updateRoomInfo(room);
        return;
    }
    if (joinedRoom()) {
        // Only the joined room is cleared. The unfinished room was stored by the caller just
        // before and must survive, which clearJoinedRoomAll would not allow.
        clearRoomInfo();
        eventBus().fire(RoomEvent(RoomEventType::roomExit));
        eventBus().fire(RoomListNeedUpdateEvent{});
    }
    // A room that moved to another device is left and not restored here. The false keeps the room
    // dialog closed, since the user did not ask for it.
    if (isCurrentDeviceRoom(room)) {
        restoreJoinedRoom(room, false);
    }
}

void SpellingLogic::_clearAfterServerConfirmation() {
    // Read before the clear, so that repeated confirmations without a joined room fire no exit
    // events.
    const bool wasJoined = joinedRoom().has_value();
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
    // Empty means the room's state is unknown, not that it is over. A refused request shows the
    // server's message, while an unreadable answer is only logged.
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
    if (acksBefore == _reporter.acknowledgedDeltas() || !joinedRoom() || joinedRoom()->id != room.id) {
        return;
    }
    for (RoomUserEntity& member : room.roomUserList) {
        // Example: a read starts at 500, a delta of 20 is acknowledged and the reporter holds 520;
        // the read still says 500, so 520 is kept. A row without a count is left as it is.
        if (member.userId == Account::instance().userId() && member.wordCount) {
            member.wordCount = std::max(*member.wordCount, _reporter.serverWordCount());
        }
    }
}

QCoro::Task<void> SpellingLogic::refreshJoinedRoomInfo() {
    if (!joinedRoom() || !joinedRoom()->id) {
        co_return;
    }
    QPointer<SpellingLogic> self(this);
    const qint64 roomId = *joinedRoom()->id;
    const int version = _room.version();
    const quint64 acks = _reporter.acknowledgedDeltas();
    QCoro::Task<std::optional<RoomEntity>> info = getRoomInfo(roomId);
    std::optional<RoomEntity> room = co_await info;
    // An answer overtaken by a change of the room state is dropped without a retry, unlike in
    // _syncActiveRoom.
    if (!self || !room || room->id != roomId || version != _room.version()) {
        co_return;
    }
    if (isRoomActiveForCurrentUser(room)) {
        _keepAcknowledgedWordCount(*room, acks);
        _room.setNotOverRoom(*room);
        _applyActiveRoom(*room);
    } else {
        // The room was read successfully and is no longer active for the user, so the clear rests
        // on the server's word.
        _clearAfterServerConfirmation();
    }
}

// An empty room means leaving: state, reporter and global entry are still brought up to date, but
// no update event fires, and callers that need an exit event fire it themselves.
void SpellingLogic::updateRoomInfo(std::optional<RoomEntity> room) {
    const std::optional<qint64> previousRoomId = _room.setJoinedRoom(std::move(room));
    // The reporter takes over the new room and count before listeners hear of the update.
    _syncReporterWithRoom(previousRoomId);
    if (_room.joinedRoom()) {
        eventBus().fire(RoomEvent(RoomEventType::updateRoomInfo));
    }
    updateSpellingGlobalEntry();
}

// ---- the word race ----

void SpellingLogic::syncChangedLength(qint64 count) {
    _reporter.syncChangedLength(count);
}

void SpellingLogic::_syncReporterWithRoom(std::optional<qint64> previousRoomId) {
    const RoomState::ReportedCount reported = _room.reportedCount();
    _reporter.roomChanged(previousRoomId, reported.count, reported.challengeOver);
}

void SpellingLogic::_finishPersonalChallenge(const std::optional<QString>& status, qint64 count) {
    // False means the room state took nothing from the result, so neither the reporter nor the
    // listeners are told.
    if (!_room.finishPersonalChallenge(status, count)) {
        return;
    }
    // The room itself did not change, so its own id is passed as the previous one and the reporter
    // does not see a switch.
    _syncReporterWithRoom(_room.joinedRoomId());
    eventBus().fire(RoomEvent(RoomEventType::updateRoomInfo));
}

void SpellingLogic::restoreJoinedRoom(RoomEntity room, bool isJoinPage) {
    if (isJoinPage) {
        // Set before updateRoomInfo, which works out the global entry: with the view marked open,
        // the entry stays hidden and does not flash up.
        _room.setRoomViewOpen(true);
    }
    // Read before the room is moved away in the next call.
    const std::optional<qint64> roomId = room.id;
    updateRoomInfo(std::move(room));
    Socket::instance().connectSocket();
    // The list is emptied at once, so the previous room's lines are not shown while this room's
    // messages load.
    replaceRoomMessages({});
    ErrorZone::spawn(getRoomMessages(roomId));
    if (isJoinPage && viewHooks().showRoomDialog) {
        viewHooks().showRoomDialog();
    }
}

// ---- messages ----

QCoro::Task<void> SpellingLogic::getRoomMessages(std::optional<qint64> roomId) {
    // A given id wins; without one the joined room's id is used, and with neither there is nothing
    // to load.
    const std::optional<qint64> id = roomId ? roomId : (joinedRoom() ? joinedRoom()->id : std::nullopt);
    if (!id) {
        co_return;
    }
    QPointer<SpellingLogic> self(this);
    HttpRequestArgs args;
    args.data = Json{{"roomId", *id}};
    QCoro::Task<ResponseEntity> request = Http::request(API::getRoomMessages(), std::move(args));
    const ResponseEntity response = co_await request;
    // A failed read leaves the present list as it is.
    if (!self || response.status != 200 || !response.data.is_array()) {
        co_return;
    }
    QList<RoomMessageEntity> messages;
    for (const Json& element : response.data) {
        if (element.is_object()) {
            messages.append(RoomMessageEntity::fromJson(element));
        }
    }
    // The user may have left or switched rooms during the read; messages of another room must not
    // replace the list.
    if (joinedRoom() && joinedRoom()->id == id) {
        replaceRoomMessages(std::move(messages));
    }
}

void SpellingLogic::replaceRoomMessages(QList<RoomMessageEntity> messages) {
    _room.replaceMessages(std::move(messages));
    eventBus().fire(RoomEvent(RoomEventType::updateMessageList));
}

void SpellingLogic::addRoomMessage(RoomMessageEntity message) {
    // A message the room state does not take fires no event. It is passed on by move only after
    // this call, since the received event below still needs it.
    if (!_room.addMessage(message)) {
        return;
    }
    eventBus().fire(RoomEvent(RoomEventType::updateMessageList));
    eventBus().fire(RoomMessageReceivedEvent(std::make_shared<const RoomMessageEntity>(std::move(message))));
}

void SpellingLogic::clearRoomMessage() {
    _room.clearMessages();
}

void SpellingLogic::clearRoomInfo() {
    updateRoomInfo(std::nullopt);
    clearRoomMessage();
}

void SpellingLogic::clearJoinedRoomAll() {
    // Unlike clearRoomInfo, this also forgets the unfinished room, so no switch can be offered for
    // it afterwards.
    clearNotOverRoomInfo();
    clearRoomInfo();
}

void SpellingLogic::updateSpellingGlobalEntry() {
    const ViewHooks& hooks = viewHooks();
    if (hooks.setGlobalEntryVisible) {
        // The entry shows only for an active room on this device, with the room view closed and no
        // join running. Whoever changes one of these has to call this again, as joinRoom does at
        // its start and end.
        hooks.setGlobalEntryVisible(isJoinedCurrentDeviceActiveRoom() && !_room.isRoomViewOpen() &&
                                    !_joinInFlight);
    }
    if (hooks.syncDanmakuRoomState) {
        hooks.syncDanmakuRoomState();
    }
}

// ---- the room chat ----

bool SpellingLogic::sendRoomMessage(const QString& text) {
    const QString content = text.trimmed();
    if (content.isEmpty()) {
        spellingToast(QStringLiteral("请输入要发送的内容"));
        return false;
    }
    if (!joinedRoom() || !joinedRoom()->id) {
        spellingToast(QStringLiteral("您还未加入拼字房间"));
        return false;
    }
    // The room can have ended for the user in the local state while still joined. It is then
    // cleared here, before the refusal is shown.
    if (!isRoomActiveForCurrentUser(joinedRoom())) {
        _clearAfterServerConfirmation();
        spellingToast(QStringLiteral("房间已结束拼字"));
        return false;
    }
    if (!isCurrentDeviceRoom(*joinedRoom())) {
        spellingToast(QStringLiteral("请先切换至当前设备"));
        return false;
    }
    // The link can drop between the check and the send; the text is then kept.
    if (_commands.sendChat(*joinedRoom()->id, content)) {
        return true;
    }
    spellingToast(QStringLiteral("正在连接房间，请稍后再试"));
    return false;
}

// ---- joining ----

struct SpellingLogic::JoinFlight {
    // As with the room sync, waiters hold this by shared pointer; a failed join also passes its
    // exception through the signal.
    std::shared_ptr<CompletionSignal> done = std::make_shared<CompletionSignal>();
    bool result = false;
};

QCoro::Task<bool> SpellingLogic::joinRoom(qint64 roomId, JoinRoomOptions options) {
    if (_joinFlight) {
        // The running join has its own indicator, so the one this caller brought would have
        // nothing left to wait for.
        if (options.loadingController) {
            ErrorZone::spawn(options.loadingController->dismiss());
        }
        // With a join of room 7 running, a second call for 7 waits and gets the same result, while
        // a call for 8 returns false at once.
        if (_joiningRoomId != roomId) {
            co_return false;
        }
        const std::shared_ptr<JoinFlight> running = _joinFlight;
        co_await CompletionSignal::wait(running->done);
        co_return running->result;
    }
    const auto mine = std::make_shared<JoinFlight>();
    _joinFlight = mine;
    _joinInFlight = true;
    _joiningRoomId = roomId;
    // Called after the flag is set, so the global entry disappears for the length of the join.
    updateSpellingGlobalEntry();
    QPointer<SpellingLogic> self(this);
    std::exception_ptr error;
    bool result = false;
    try {
        QCoro::Task<bool> joining = _join(roomId, std::move(options));
        result = co_await joining;
    } catch (...) {
        // The exception is held back so that waiters are released and the join state is reset
        // before it goes on to the caller.
        error = std::current_exception();
    }
    mine->result = result;
    // The error is null after a join that ended normally, whether the result was true or false.
    mine->done->complete(error);
    if (self && self->_joinFlight == mine) {
        self->_joinFlight.reset();
        self->_joinInFlight = false;
        self->_joiningRoomId.reset();
        // Updates made during the join kept the entry hidden because of the flag, so it is worked
        // out again now that the flag is down.
        self->updateSpellingGlobalEntry();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    co_return result;
}

QCoro::Task<bool> SpellingLogic::_join(qint64 roomId, JoinRoomOptions options) {
    auto loading = std::make_shared<JoinLoading>();
    loading->controller = options.loadingController;
    if (!loading->controller && options.showLoading) {
        loading->controller = HUDUtil::showDelayedLoading(kJoiningText, kJoinLoadingMs);
    }
    // Remembers that the caller wanted an indicator, since the controller itself is emptied when
    // the confirm dialog opens.
    const bool showAgain = options.showLoading || options.loadingController.has_value();
    const bool isJoinPage = options.isJoinPage;
    const Json body{{"roomId", roomId},
                    {"password", JsonUtil::s(options.password)},
                    {"deviceUuid", JsonUtil::s(DeviceUtil::instance().deviceUuid)}};
    // The flow is a local of this coroutine, so it lives until the run awaited below has finished.
    const RoomJoinConfirmation flow(
        RoomJoinConfirmation::defaultPreviewLoader(),
        [loading](RoomJoinPreviewEntity preview, RoomJoinReload reload) {
            return confirmRunningRace(loading, std::move(preview), std::move(reload));
        },
        signedInForJoin);
    RoomJoinConfirmation::JoinCallback join = [loading, showAgain, body](bool midJoin) {
        return sendJoin(loading, showAgain, body, midJoin);
    };
    QPointer<SpellingLogic> self(this);
    std::optional<ResponseEntity> response;
    try {
        QCoro::Task<std::optional<ResponseEntity>> running = flow.run(roomId, std::move(join));
        response = co_await running;
        // An empty response means the flow ended without a join answer, so the join is simply not
        // done and no toast is shown.
        if (!self || !response) {
            loading->dismiss();
            co_return false;
        }
        if (response->status != 200) {
            loading->dismiss();
            QCoro::Task<void> toast = HUDUtil::showToast(response->message);
            ErrorZone::spawn(std::move(toast));
            co_return false;
        }
        // The room is parsed before anything is changed: an unreadable answer goes to the catch
        // below and leaves the joined room alone.
        RoomEntity room = RoomEntity::fromResponseData(response->data);
        loading->dismiss();
        restoreJoinedRoom(std::move(room), isJoinPage);
    } catch (...) {
        // Dismissing twice does no harm, because the first call empties the controller. The
        // exception goes on to joinRoom, which resets the join state.
        loading->dismiss();
        throw;
    }
    co_return true;
}

QCoro::Task<void> SpellingLogic::activateJoinedRoomOnCurrentDevice(bool isJoinPage,
                                                                   std::function<void()> onActivated) {
    QPointer<SpellingLogic> self(this);
    // The server is asked first, because the race may have ended or moved to another device since
    // the last read.
    QCoro::Task<ActiveRoomSyncResult> syncing = getNotOverRoom();
    const ActiveRoomSyncResult result = co_await syncing;
    if (!self) {
        co_return;
    }
    // Failed and none get different texts: the first means the state is unknown, the second that
    // the server reported no active room for the user.
    if (result == ActiveRoomSyncResult::failed) {
        spellingToast(QStringLiteral("暂时无法确认房间状态，请检查网络后重试"));
        co_return;
    }
    if (result == ActiveRoomSyncResult::none) {
        spellingToast(QStringLiteral("房间已结束拼字"));
        co_return;
    }
    // The state can change between the end of the sync and this caller's waking, so an active
    // result does not prove the room is still there.
    if (!notOverRoom() || !notOverRoom()->id) {
        spellingToast(QStringLiteral("暂时无法确认房间状态，请稍后重试"));
        co_return;
    }
    // A copy, because restoring the room below rewrites the state it comes from.
    const RoomEntity room = *notOverRoom();
    if (isCurrentDeviceRoom(room)) {
        restoreJoinedRoom(room, isJoinPage);
        if (onActivated) {
            onActivated();
        }
        co_return;
    }
    const RoomUserEntity* member = RoomMember::ofSignedInUser(room);
    const QString deviceName = member ? member->deviceName.value_or(QString()) : QString();
    AlertRequest alert;
    alert.title = QStringLiteral("切换设备");
    alert.content = QStringLiteral("当前拼字房间正在「") +
                    (deviceName.isEmpty() ? QStringLiteral("其他设备") : deviceName) +
                    QStringLiteral("」在线。切换后将使用当前设备继续拼字，是否确认切换？");
    alert.cancelText = QStringLiteral("取消");
    alert.confirmText = QStringLiteral("切换");
    // The alert closes only through its buttons. Cancelling changes nothing, and onActivated does
    // not run.
    alert.dismissible = false;
    const qint64 roomId = *room.id;
    const QString password = room.password.value_or(QString());
    // The alert outlives this coroutine, so the callback holds values and a QPointer. The switch
    // is an ordinary join of the same room, sent with this device's id.
    alert.onConfirm = [self, roomId, password, isJoinPage, onActivated] {
        ErrorZone::spawn(switchDeviceAndJoin(self, roomId, password, isJoinPage, onActivated));
    };
    AlertUtil::show(alert);
}
