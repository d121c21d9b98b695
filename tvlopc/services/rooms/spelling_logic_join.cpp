// Joining a room from the page, a search, a shared link or a device switch.
#include "data/account/account.h"
#include "data/http/device_util.h"
#include "data/http/http.h"
#include "extension/json_util.h"
#include "platform/clock/completion_signal.h"
#include "services/rooms/spelling_logic.h"
#include "utils/alert_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"

#include <QPointer>

namespace {

const QString kJoiningText = QStringLiteral("正在加入房间");
constexpr qint64 kJoinLoadingMs = 60'000;

// The indicator of one join; dismissing forgets it, so a later step may show a new one.
struct JoinLoading {
    std::optional<HUDLoadingController> controller;
    void dismiss() {
        if (controller) {
            // The dismissal is spawned, not awaited, so callers need not suspend. Resetting the
            // controller makes a second dismiss() a no-op.
            ErrorZone::spawn(controller->dismiss());
            controller.reset();
        }
    }
};

// Captures nothing, so the flow and the confirmation view can call it at any moment, even after
// the controller is gone.
bool signedInForJoin() {
    return Account::instance().isLogin();
}

// Clears the indicator before the question appears. The result has three states: no value when no
// view is bound to ask, otherwise the user's yes or no.
QCoro::Task<std::optional<bool>> confirmRunningRace(std::shared_ptr<JoinLoading> loading, RoomJoinPreviewEntity preview,
                                                    RoomJoinReload reload) {
    loading->dismiss();
    const auto& confirm = SpellingLogic::viewHooks().confirmMidJoin;
    if (!confirm) {
        co_return std::nullopt;
    }
    std::function<bool()> relevant = signedInForJoin;
    QCoro::Task<bool> asking = confirm(std::move(preview), std::move(reload), std::move(relevant));
    const bool answer = co_await asking;
    co_return answer;
}

// Takes body by value, so each attempt sets its own midJoinConfirmed and leaves the caller's copy
// untouched.
QCoro::Task<ResponseEntity> sendJoin(std::shared_ptr<JoinLoading> loading, bool showAgain, Json body, bool midJoin) {
    // The controller is empty here if a question has dismissed it; a join started without any
    // indicator has showAgain false and stays silent.
    if (!loading->controller && showAgain) {
        loading->controller = HUDUtil::showDelayedLoading(kJoiningText, kJoinLoadingMs);
    }
    body["midJoinConfirmed"] = midJoin;
    HttpRequestArgs args;
    args.data = std::move(body);
    QCoro::Task<ResponseEntity> request = Http::request(API::joinRoom(), std::move(args));
    const ResponseEntity response = co_await request;
    co_return response;
}

void joinToast(const QString& text) {
    ErrorZone::spawn(HUDUtil::showToast(text));
}

// Runs from the alert's confirm button, possibly long after the alert was built, hence the guarded
// pointer and the parameters held by value. onActivated runs only after a successful join.
QCoro::Task<void> switchDeviceAndJoin(QPointer<SpellingLogic> logic, qint64 roomId, QString password, bool isJoinPage,
                                      std::function<void()> onActivated) {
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
    // With isJoinPage the room view opens and shows the switch itself; otherwise this toast is the
    // only sign of success.
    if (!isJoinPage) {
        joinToast(QStringLiteral("已切换至当前设备"));
    }
    if (onActivated) {
        onActivated();
    }
}

} // namespace

// One running join, shared by the caller that started it and those waiting for it. A waiter keeps
// its own reference, so the result stays readable after the controller lets go of the flight.
struct SpellingLogic::JoinFlight {
    std::shared_ptr<CompletionSignal> done = std::make_shared<CompletionSignal>();
    bool result = false;
};

std::optional<QString> SpellingLogic::personalChallengeStatus() const {
    if (!_joinedRoom) {
        return std::nullopt;
    }
    if (_challengeStatus && _finishedChallengeRoomId && _finishedChallengeRoomId == _joinedRoom->id) {
        return _challengeStatus;
    }
    const std::optional<RoomChallengeProgressEntity> progress =
        _joinedRoom->challengeProgressFor(Account::instance().userId());
    return progress ? progress->status : std::nullopt;
}

QCoro::Task<bool> SpellingLogic::joinRoom(qint64 roomId, JoinRoomOptions options) {
    if (_joinFlight) {
        // This call will show nothing of its own, so the indicator it took over must be closed
        // here or it would stay on screen.
        if (options.loadingController) {
            ErrorZone::spawn(options.loadingController->dismiss());
        }
        // While room 7 is being joined, a call for room 9 returns false at once, and a second call
        // for 7 waits for the first one's result.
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
    updateSpellingGlobalEntry();
    QPointer<SpellingLogic> self(this);
    std::exception_ptr error;
    bool result = false;
    // The exception is held so that success and failure share the cleanup below. If it escaped
    // here, _joinFlight would stay set and joins of other rooms would be refused from then on.
    try {
        QCoro::Task<bool> joining = _join(roomId, std::move(options));
        result = co_await joining;
    } catch (...) {
        error = std::current_exception();
    }
    // The result must be stored before complete(), because waiters read it once they are released.
    mine->result = result;
    mine->done->complete(error);
    // The controller may have been destroyed during the join, so members are touched only through
    // self, and only while this flight is still the current one.
    if (self && self->_joinFlight == mine) {
        self->_joinFlight.reset();
        self->_joinInFlight = false;
        self->_joiningRoomId.reset();
        self->updateSpellingGlobalEntry();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    co_return result;
}

// Runs one join from indicator to restored room. Returns false when the flow yields no response,
// the controller is gone or the status is not 200; exceptions pass on to joinRoom after the
// indicator is closed.
QCoro::Task<bool> SpellingLogic::_join(qint64 roomId, JoinRoomOptions options) {
    auto loading = std::make_shared<JoinLoading>();
    loading->controller = options.loadingController;
    if (!loading->controller && options.showLoading) {
        loading->controller = HUDUtil::showDelayedLoading(kJoiningText, kJoinLoadingMs);
    }
    // A caller that brought its own indicator gets a new one after a question, even with
    // showLoading false.
    const bool showAgain = options.showLoading || options.loadingController.has_value();
    const bool isJoinPage = options.isJoinPage;
    const Json body{{"roomId", roomId},
                    {"password", JsonUtil::s(options.password)},
                    {"deviceUuid", JsonUtil::s(DeviceUtil::instance().deviceUuid)}};
    const RoomJoinConfirmation flow(
        RoomJoinConfirmation::defaultPreviewLoader(),
        [loading](RoomJoinPreviewEntity preview, RoomJoinReload reload) {
            return confirmRunningRace(loading, std::move(preview), std::move(reload));
        },
        signedInForJoin);
    // A plain lambda that passes its captures as arguments to a coroutine function: the coroutine
    // then owns copies and does not depend on the lambda's lifetime.
    RoomJoinConfirmation::JoinCallback join = [loading, showAgain, body](bool midJoin) {
        return sendJoin(loading, showAgain, body, midJoin);
    };
    QPointer<SpellingLogic> self(this);
    std::optional<ResponseEntity> response;
    try {
        QCoro::Task<std::optional<ResponseEntity>> running = flow.run(roomId, std::move(join));
        response = co_await running;
        // self is tested first after the suspension, since restoreJoinedRoom below needs a living
        // controller.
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
        RoomEntity room = RoomEntity::fromResponseData(response->data);
        loading->dismiss();
        restoreJoinedRoom(std::move(room), isJoinPage);
    } catch (...) {
        loading->dismiss();
        throw;
    }
    co_return true;
}

// Syncs with the server first, so the decision rests on the confirmed room. The task ends once the
// alert is requested, without awaiting the answer; its completion does not mean the device was
// switched.
QCoro::Task<void> SpellingLogic::activateJoinedRoomOnCurrentDevice(bool isJoinPage, std::function<void()> onActivated) {
    QPointer<SpellingLogic> self(this);
    QCoro::Task<ActiveRoomSyncResult> syncing = getNotOverRoom();
    const ActiveRoomSyncResult result = co_await syncing;
    if (!self) {
        co_return;
    }
    // A failed sync says nothing about the room, so it gets its own message and is not reported as
    // a finished race.
    if (result == ActiveRoomSyncResult::failed) {
        joinToast(QStringLiteral("暂时无法确认房间状态，请检查网络后重试"));
        co_return;
    }
    if (result == ActiveRoomSyncResult::none) {
        joinToast(QStringLiteral("房间已结束拼字"));
        co_return;
    }
    // Guards the dereference of the id further down, as the sync result alone does not prove that
    // a room with an id is held.
    if (!_notOverRoom || !_notOverRoom->id) {
        joinToast(QStringLiteral("暂时无法确认房间状态，请稍后重试"));
        co_return;
    }
    const RoomEntity room = *_notOverRoom;
    // Already on this device: no question and no join request, only a restore.
    if (isCurrentDeviceRoom(room)) {
        restoreJoinedRoom(room, isJoinPage);
        if (onActivated) {
            onActivated();
        }
        co_return;
    }
    // The name serves the question's text only; a missing member or an empty name falls back to a
    // generic wording.
    const RoomUserEntity* member = _memberOf(room);
    const QString deviceName = member ? member->deviceName.value_or(QString()) : QString();
    AlertRequest alert;
    alert.title = QStringLiteral("切换设备");
    alert.content = QStringLiteral("当前拼字房间正在「") + (deviceName.isEmpty() ? QStringLiteral("其他设备") : deviceName) +
                    QStringLiteral("」在线。切换后将使用当前设备继续拼字，是否确认切换？");
    alert.cancelText = QStringLiteral("取消");
    alert.confirmText = QStringLiteral("切换");
    alert.dismissible = false;
    const qint64 roomId = *room.id;
    const QString password = room.password.value_or(QString());
    // The captures are values and a guarded pointer because this coroutine's frame may be gone
    // when the user confirms. Cancelling never reaches onActivated.
    alert.onConfirm = [self, roomId, password, isJoinPage, onActivated] {
        ErrorZone::spawn(switchDeviceAndJoin(self, roomId, password, isJoinPage, onActivated));
    };
    AlertUtil::show(alert);
}
