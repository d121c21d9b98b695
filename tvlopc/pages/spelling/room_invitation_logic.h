#pragma once
// The queue of friends' invitations into writing rooms. The server pushes them over the
// realtime socket (2007) and withdraws them (2008); they are shown one at a time, above
// everything else, once the user is free to accept: signed in, past the start-up app lock,
// not joining and not in an active room. Accepting runs the join conversation through the
// invitation's own endpoint; declining tells the server.
#include "entity/room/room_records.h"
#include "event/event_bus.h"
#include "platform/clock/clock.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class SpellingLogic;

class RoomInvitationLogic : public QObject {
    Q_OBJECT
public:
    static constexpr int commandInvitationAdded = 2007;
    static constexpr int commandInvitationWithdrawn = 2008;
    static constexpr const char* dialogTag = "globalRoomInvitationDialog";
    static constexpr qint64 deferredCheckMs = 1000;
    static constexpr qint64 nextInvitationDelayMs = 120;

    explicit RoomInvitationLogic(SpellingLogic& spelling);
    ~RoomInvitationLogic() override;

    // Whether the start-up app lock still waits; bound by the program (false when unset).
    static std::function<bool()>& appLockPending();

    void onInit();
    void onClose();
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    // Forgets everything, the seen numbers included, and closes the dialog.
    void clear();

    int pendingCount() const { return static_cast<int>(_queue.size()); }
    bool isShowing() const { return _showing; }
    const std::optional<RoomInvitationEntity>& currentInvitation() const { return _current; }
    bool isDeferredCheckActive() const { return _deferredCheck != nullptr; }

private:
    void _handleSocketEvent(int command, const Json& fields);
    void _enqueue(const Json& fields);
    void _tryShowNext();
    void _scheduleDeferredCheck();
    void _deferredTick();
    QCoro::Task<std::optional<QString>> _accept(RoomInvitationEntity invitation);
    QCoro::Task<std::optional<QString>> _decline(RoomInvitationEntity invitation);
    void _finish(const RoomInvitationEntity& invitation);
    void _dialogGone(const RoomInvitationEntity& invitation);
    void _closeByInviteNo(const std::optional<QString>& inviteNo);
    bool _isFree() const;
    static bool _isLive(const RoomInvitationEntity& invitation);

    SpellingLogic& _spelling;
    QList<RoomInvitationEntity> _queue;
    QSet<QString> _seenNumbers;
    EventSubscription _socketSubscription;
    EventSubscription _logoutSubscription;
    std::unique_ptr<ClockTimer> _deferredCheck;
    std::unique_ptr<ClockTimer> _nextTimer;
    std::optional<RoomInvitationEntity> _current;
    bool _showing = false;
    QMetaObject::Connection _lifecycle;
};
