/*
 * Receives friends' room invitations from the socket, keeps them in a queue and puts one dialog at
 * a time in front of the user. A push goes through _enqueue to _tryShowNext, which opens the
 * dialog; its answers run _accept or _decline, and _finish then closes it and starts a short timer
 * for the next one. While the user is busy the queue stays as it is and a one-shot timer looks
 * again. _current and _showing are set and emptied together, and the invitation number tells late
 * answers from current ones. Coroutines and callbacks hold the object through a QPointer, as it
 * may go while they wait.
 */
#include "pages/spelling/room_invitation_logic.h"

#include "data/account/account.h"
#include "data/http/device_util.h"
#include "data/http/http.h"
#include "event/events.h"
#include "extension/json_util.h"
#include "pages/spelling/spelling_invitation_dialog.h"
#include "pages/spelling/spelling_mid_join_dialog.h"
#include "pages/spelling/spelling_views.h"
#include "platform/overlay/overlay_manager.h"
#include "services/rooms/room_join_confirmation.h"
#include "services/rooms/room_json_number.h"
#include "services/rooms/spelling_logic.h"
#include "utils/log_util.h"

#include <QGuiApplication>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Widens the dialog's plain yes or no to the optional that the confirmation callback returns. This
// wrapper itself never gives an empty optional.
QCoro::Task<std::optional<bool>> confirmInvitedRace(RoomJoinPreviewEntity preview, RoomJoinReload reload,
                                                    std::function<bool()> relevant) {
    QCoro::Task<bool> asking = SpellingMidJoinDialog::show(std::move(preview), std::move(reload), std::move(relevant));
    const bool answer = co_await asking;
    co_return answer;
}

// Stands in for _accept and _decline when the logic object is already gone: both branches of the
// callbacks' conditional need the same task type. An empty result means there is no error text.
QCoro::Task<std::optional<QString>> nothingToShow() {
    co_return std::nullopt;
}

// The body is taken by value, so the coroutine frame owns it for as long as the request runs.
QCoro::Task<ResponseEntity> postInvitation(const API& api, Json body) {
    HttpRequestArgs args;
    args.data = std::move(body);
    QCoro::Task<ResponseEntity> request = Http::request(api, std::move(args));
    const ResponseEntity response = co_await request;
    co_return response;
}

} // namespace

RoomInvitationLogic::RoomInvitationLogic(SpellingLogic& spelling) : _spelling(spelling) {}

// Disconnects before the members are destroyed; QObject's own cleanup would come only in the base
// destructor, after them.
RoomInvitationLogic::~RoomInvitationLogic() {
    QObject::disconnect(_lifecycle);
}

// Returned by reference so that the program can assign the function. An unset one is read as "no
// lock" by _isFree.
std::function<bool()>& RoomInvitationLogic::appLockPending() {
    static std::function<bool()> pending;
    return pending;
}

void RoomInvitationLogic::onInit() {
    if (qGuiApp) {
        _lifecycle = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                             [this](Qt::ApplicationState state) { didChangeAppLifecycleState(state); });
    }
    _socketSubscription = eventBus().on<WebSocketReceivedDataEvent>(
        [this](const WebSocketReceivedDataEvent& e) { _handleSocketEvent(e.command, e.data); });
    _logoutSubscription = eventBus().on<LogoutSuccessEvent>([this](const LogoutSuccessEvent&) { clear(); });
}

void RoomInvitationLogic::onClose() {
    QObject::disconnect(_lifecycle);
    _socketSubscription = {};
    _logoutSubscription = {};
    _deferredCheck.reset();
    clear();
}

void RoomInvitationLogic::didChangeAppLifecycleState(Qt::ApplicationState state) {
    // Coming back to the foreground tries at once instead of waiting for the next deferred check.
    if (state == Qt::ApplicationActive) {
        _tryShowNext();
    }
}

void RoomInvitationLogic::clear() {
    _queue.clear();
    _deferredCheck.reset();
    _nextTimer.reset();
    // With the numbers forgotten, an invitation pushed again after the next login is shown again.
    _seenNumbers.clear();
    // Emptied before the close below: the dying card calls _dialogGone, which then finds no
    // current invitation and starts no timer. A running _accept also sees through this that it is
    // no longer relevant.
    _current.reset();
    _showing = false;
    OverlayManager::instance().close(QString::fromLatin1(dialogTag));
}

// An invitation without an expiration counts as dead, and so does one that expires exactly now.
bool RoomInvitationLogic::_isLive(const RoomInvitationEntity& invitation) {
    const std::optional<QDateTime> expiration = invitation.expiration();
    return expiration && expiration->toMSecsSinceEpoch() > Clock::instance().nowMs();
}

bool RoomInvitationLogic::_isFree() const {
    const auto& locked = appLockPending();
    return !(locked && locked()) && !_spelling.isJoinInFlight() && !_spelling.isJoinedCurrentDeviceActiveRoom() &&
           !_spelling.notOverRoom();
}

void RoomInvitationLogic::_handleSocketEvent(int command, const Json& fields) {
    if (command == commandInvitationAdded) {
        _enqueue(fields);
    } else if (command == commandInvitationWithdrawn) {
        // A payload that is not an object gives no number, and _closeByInviteNo then does nothing.
        _closeByInviteNo(fields.is_object() ? RoomJsonNumber::textOf(fields, "inviteNo") : std::nullopt);
    }
}

void RoomInvitationLogic::_enqueue(const Json& fields) {
    if (!Account::instance().isLogin()) {
        return;
    }
    try {
        const RoomInvitationEntity invitation = RoomInvitationEntity::fromJson(fields);
        const QString number = invitation.inviteNo.value_or(QString());
        if (number.isEmpty() || invitation.inviteToken.value_or(QString()).isEmpty() ||
            _seenNumbers.contains(number) || !_isLive(invitation)) {
            return;
        }
        // Marked as seen only after all the checks. A push turned down for a missing token or a
        // past expiration therefore does not block a later, complete push with the same number.
        _seenNumbers.insert(number);
        _queue.append(invitation);
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("解析拼字好友邀请失败: ") + QString::fromUtf8(e.what()));
        return;
    }
    _tryShowNext();
}

// Shows the oldest live invitation, if none is showing. The loop goes round again only to skip an
// expired one; every other path returns.
void RoomInvitationLogic::_tryShowNext() {
    while (true) {
        if (_showing || _current || _queue.isEmpty() || !Account::instance().isLogin()) {
            return;
        }
        // The queue is left untouched while the user is busy, so nothing is lost by waiting.
        if (!_isFree()) {
            _scheduleDeferredCheck();
            return;
        }
        const RoomInvitationEntity invitation = _queue.takeFirst();
        // Checked again here because the time may have run out while the invitation waited in the
        // queue.
        if (!_isLive(invitation)) {
            continue;
        }
        // Set before the overlay is built, so that a nested call stops at the guard at the top of
        // the loop.
        _current = invitation;
        _showing = true;
        OverlayOptions options = SpellingViews::dialogOptions(QString::fromLatin1(dialogTag), 0.25, false);
        options.permanent = true;
        QPointer<RoomInvitationLogic> self(this);
        OverlayManager::instance().show(
            [self, invitation] {
                QWidget* card = SpellingViews::dialogCard(380);
                card->setObjectName(QStringLiteral("globalRoomInvitationCard"));
                auto* layout = new QVBoxLayout(card);
                layout->setContentsMargins(0, 0, 0, 0);
                auto accept = [self, invitation]() -> QCoro::Task<std::optional<QString>> {
                    return self ? self->_accept(invitation) : nothingToShow();
                };
                auto decline = [self, invitation]() -> QCoro::Task<std::optional<QString>> {
                    return self ? self->_decline(invitation) : nothingToShow();
                };
                auto close = [self, invitation] {
                    if (self) {
                        self->_finish(invitation);
                    }
                };
                layout->addWidget(new SpellingInvitationDialog(invitation, accept, decline, close));
                // Torn down without being finished (the window went): the queue moves on.
                QObject::connect(card, &QObject::destroyed, [self, invitation] {
                    if (self) {
                        self->_dialogGone(invitation);
                    }
                });
                return card;
            },
            options);
        return;
    }
}

// Keeps at most one check pending; a non-null pointer means it is already running.
void RoomInvitationLogic::_scheduleDeferredCheck() {
    if (_deferredCheck) {
        return;
    }
    _deferredCheck = Clock::instance().singleShot(deferredCheckMs, [this] { _deferredTick(); });
}

void RoomInvitationLogic::_deferredTick() {
    // Released first, or _scheduleDeferredCheck would take the check for pending and the polling
    // would stop.
    _deferredCheck.reset();
    QList<RoomInvitationEntity> live;
    for (const RoomInvitationEntity& invitation : _queue) {
        if (_isLive(invitation)) {
            live.append(invitation);
        }
    }
    // Expired invitations are dropped even while the user is busy. With three waiting and two of
    // them expired, one stays, and if the user is still in a room the next check comes 1000 ms
    // later.
    _queue = live;
    if (_queue.isEmpty() || _showing) {
        return;
    }
    if (_isFree()) {
        _tryShowNext();
        return;
    }
    _scheduleDeferredCheck();
}

// The returned string is the error text for the dialog; an empty optional means there is none. The
// invitation is a copy, so it outlasts _current being reset during a wait.
QCoro::Task<std::optional<QString>> RoomInvitationLogic::_accept(RoomInvitationEntity invitation) {
    if (!invitation.roomId) {
        co_return QStringLiteral("邀请中的房间信息不完整");
    }
    QPointer<RoomInvitationLogic> self(this);
    const QString number = invitation.inviteNo.value_or(QString());
    // Turns false after a logout, a withdrawal or a change of the current invitation, since each
    // wait may let one of these happen.
    std::function<bool()> stillRelevant = [self, number] {
        return self && Account::instance().isLogin() && self->_current && self->_current->inviteNo == number;
    };
    const RoomJoinConfirmation flow(
        RoomJoinConfirmation::defaultPreviewLoader(),
        [stillRelevant](RoomJoinPreviewEntity preview, RoomJoinReload reload) {
            return confirmInvitedRace(std::move(preview), std::move(reload), stillRelevant);
        },
        stillRelevant);
    const QString token = invitation.inviteToken.value_or(QString());
    // Captures just the token, so the request does not depend on this object still being there.
    RoomJoinConfirmation::JoinCallback join = [token](bool midJoin) {
        return postInvitation(API::acceptRoomInvitation(),
                              Json{{"inviteToken", JsonUtil::s(token)},
                                   {"deviceUuid", JsonUtil::s(DeviceUtil::instance().deviceUuid)},
                                   {"midJoinConfirmed", midJoin}});
    };
    QCoro::Task<std::optional<ResponseEntity>> running = flow.run(*invitation.roomId, std::move(join));
    const std::optional<ResponseEntity> response = co_await running;
    if (!response) {
        co_return std::nullopt;
    }
    if (response->status != 200) {
        co_return response->message;
    }
    if (!self) {
        co_return std::nullopt;
    }
    try {
        const Json data = response->data;
        // Parsed before _finish: a malformed reply throws here, the invitation stays current and
        // its dialog can show the error text.
        RoomEntity room = RoomEntity::fromResponseData(data);
        self->_finish(invitation);
        self->_spelling.restoreJoinedRoom(std::move(room), true);
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("处理拼字邀请加入结果失败: ") + QString::fromUtf8(e.what()));
        co_return QStringLiteral("房间数据异常，请刷新后重试");
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> RoomInvitationLogic::_decline(RoomInvitationEntity invitation) {
    QPointer<RoomInvitationLogic> self(this);
    QCoro::Task<ResponseEntity> request = postInvitation(
        API::declineRoomInvitation(), Json{{"inviteToken", JsonUtil::s(invitation.inviteToken.value_or(QString()))}});
    const ResponseEntity response = co_await request;
    // A refused request leaves the invitation current, so the user can answer again; it is
    // finished only after a 200.
    if (response.status != 200) {
        co_return response.message;
    }
    if (self) {
        self->_finish(invitation);
    }
    co_return std::nullopt;
}

// The number must match: an answer that arrives after its invitation was withdrawn must not close
// the dialog of the next one.
void RoomInvitationLogic::_finish(const RoomInvitationEntity& invitation) {
    if (!_current || _current->inviteNo != invitation.inviteNo) {
        return;
    }
    _current.reset();
    _showing = false;
    QPointer<RoomInvitationLogic> self(this);
    // The next invitation waits for the close to end and then another 120 ms, so two dialogs do
    // not overlap.
    OverlayManager::instance().close(QString::fromLatin1(dialogTag), [self] {
        if (self) {
            self->_nextTimer = Clock::instance().singleShot(nextInvitationDelayMs, [self] {
                if (self) {
                    self->_tryShowNext();
                }
            });
        }
    });
}

// Handles a card destroyed without an answer. After _finish or clear the current invitation is
// already empty, so the guard makes this a no-op and no second timer starts.
void RoomInvitationLogic::_dialogGone(const RoomInvitationEntity& invitation) {
    if (!_current || _current->inviteNo != invitation.inviteNo) {
        return;
    }
    _current.reset();
    _showing = false;
    QPointer<RoomInvitationLogic> self(this);
    _nextTimer = Clock::instance().singleShot(nextInvitationDelayMs, [self] {
        if (self) {
            self->_tryShowNext();
        }
    });
}

void RoomInvitationLogic::_closeByInviteNo(const std::optional<QString>& inviteNo) {
    if (!inviteNo || inviteNo->isEmpty()) {
        return;
    }
    // Recorded even when the number was never queued: if the withdrawal overtakes its invitation,
    // the late push is ignored.
    _seenNumbers.insert(*inviteNo);
    _queue.removeIf([&](const RoomInvitationEntity& i) { return i.inviteNo == *inviteNo; });
    if (_current && _current->inviteNo == *inviteNo) {
        // Copied because _finish resets _current, and a reference into it would then be dangling.
        const RoomInvitationEntity current = *_current;
        _finish(current);
    }
}
