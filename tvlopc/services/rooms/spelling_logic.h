#pragma once
// The process-wide controller of the writing rooms: the room the user joined on this device,
// its chat and system lines, the last active room the server confirmed, and the word race's
// reporting. It joins rooms, keeps the joined room in step with the server, runs the start
// countdown and the exit, and tells the views what changed through the event bus; the views
// themselves are reached through viewHooks().
//
// It composes three parts that know nothing of each other: the room's state (RoomState), the
// room commands of the realtime socket (RoomSocketCommands), and the word race's report road
// (RoomWordCountReporter). The parts' signals come here, and this controller answers them.
#include "entity/room/room_entity.h"
#include "entity/room/room_records.h"
#include "services/rooms/room_join_confirmation.h"
#include "services/rooms/room_socket_commands.h"
#include "services/rooms/room_state.h"
#include "services/rooms/room_word_count_reporter.h"
#include "utils/hud_util.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class ClockTimer;
class CompletionSignal;

enum class ActiveRoomSyncResult { none, active, failed };

// How SpellingLogic::joinRoom shows its progress and where it lands.
struct JoinRoomOptions {
    bool isJoinPage = true;                                // opens the live room view on success
    std::optional<HUDLoadingController> loadingController; // the caller's indicator, taken over
    QString password;
    bool showLoading = true;
};

class SpellingLogic : public QObject {
    Q_OBJECT
public:
    // The room views, bound by the program; each may be left unset.
    struct ViewHooks {
        std::function<void()> showRoomDialog;
        std::function<void(qint64 roomId)> showRankDialog;
        std::function<void(bool visible)> setGlobalEntryVisible;
        std::function<void()> startDanmaku;
        std::function<void()> clearDanmaku;
        std::function<void()> syncDanmakuRoomState;
        std::function<void(const RoomEntryNoticeEntity&)> handleEntryNotice;
        // Asks the user to join a running race (preview, reload, relevance check): true joins.
        std::function<QCoro::Task<bool>(RoomJoinPreviewEntity, RoomJoinReload, std::function<bool()>)>
            confirmMidJoin;
    };
    static ViewHooks& viewHooks();

    static constexpr int commandChat = RoomSocketCommands::commandChat;
    static constexpr int commandWordCountDelta = RoomSocketCommands::commandWordCountDelta;
    static constexpr int commandWordCountDeltaReply = RoomSocketCommands::commandWordCountDeltaReply;
    static constexpr int commandWordCountReport = RoomSocketCommands::commandWordCountReport;
    static constexpr int commandWordCountReportReply = RoomSocketCommands::commandWordCountReportReply;
    static constexpr int commandRoomUpdate = RoomSocketCommands::commandRoomUpdate;
    static constexpr int commandUrge = RoomSocketCommands::commandUrge;
    static constexpr int commandStart = RoomSocketCommands::commandStart;
    static constexpr int commandExit = RoomSocketCommands::commandExit;
    static constexpr int commandOwnerChanged = RoomSocketCommands::commandOwnerChanged;
    static constexpr int commandRoomListChanged = RoomSocketCommands::commandRoomListChanged;

    static constexpr qint64 countdownLeadMs = 250;
    static constexpr qint64 countdownStepMs = 1000;
    static constexpr int countdownSteps = 10;
    static constexpr qint64 exitNoticeDelayMs = 250;
    static constexpr qint64 reconciliationRetryMs = RoomWordCountReporter::reconciliationRetryMs;
    static constexpr qint64 ackRetryMs = RoomWordCountReporter::ackRetryMs;
    // The server's ceiling of a member's count (2^31, as the server clamps it).
    static constexpr qint64 maxServerWordCount = RoomWordCountReporter::maxServerWordCount;

    SpellingLogic();
    ~SpellingLogic() override;

    // Subscribes to the socket's frames and drops; the subscriptions live with the controller.
    void onInit();

    // ---- queries ----
    bool isInRoom() const { return _room.joinedRoom().has_value(); }
    const std::optional<RoomEntity>& joinedRoom() const { return _room.joinedRoom(); }
    const std::optional<RoomEntity>& notOverRoom() const { return _room.notOverRoom(); }
    const QList<RoomMessageEntity>& roomMessages() const { return _room.messages(); }
    bool isRoomViewOpen() const { return _room.isRoomViewOpen(); }
    void setRoomViewOpen(bool open) { _room.setRoomViewOpen(open); }
    bool isJoinInFlight() const { return _joinInFlight; }

    bool isRunning() const { return _room.isRunning(); }
    // The signed-in user owns the joined room.
    bool isRoomOwnerSelf() const { return _room.isRoomOwnerSelf(); }
    std::optional<RoomUserEntity> myRoomUser() const { return RoomState::myRoomUser(_room.joinedRoom()); }
    std::optional<RoomUserEntity> getMyRoomUser(const std::optional<RoomEntity>& room) const {
        return RoomState::myRoomUser(room);
    }
    bool isCurrentDeviceRoom(const RoomEntity& room) const { return RoomState::isCurrentDeviceRoom(room); }
    bool isJoinedCurrentDeviceRoom() const { return _room.isJoinedCurrentDeviceRoom(); }
    bool isRoomActiveForCurrentUser(const std::optional<RoomEntity>& room) const {
        return RoomState::isRoomActiveForCurrentUser(room);
    }
    bool isJoinedCurrentDeviceActiveRoom() const { return _room.isJoinedCurrentDeviceActiveRoom(); }
    // The race runs in the joined room on this device, the user is writing, and the user's
    // own challenge is not over.
    bool canReportWordCount() const { return _room.canReportWordCount(); }
    // The user's own challenge result in the joined room: the one remembered for it, else the
    // user's progress record there.
    std::optional<QString> personalChallengeStatus() const { return _room.personalChallengeStatus(); }

    // ---- the members of the joined room (0 without a room) ----
    int readyUserCount() const { return _room.countMembers(QStringLiteral("2")); }
    int unReadyCount() const { return _room.countMembers(QStringLiteral("1")); }
    int abstainUserCount() const { return _room.countMembers(QStringLiteral("6")); }
    int runningUserCount() const { return _room.countMembers(QStringLiteral("3")); }
    // A one-seat room starts with its owner alone; every other room needs two.
    int requiredStartUserCount() const { return _room.requiredStartUserCount(); }
    int waitingStartUserCount() const { return readyUserCount() + unReadyCount(); }
    bool isPreparedAll() const { return readyUserCount() >= requiredStartUserCount() && unReadyCount() == 0; }
    bool isPreparedSelf() const;

    // ---- the room chat ----
    static constexpr int commandSendChat = RoomSocketCommands::commandSendChat;
    // Hands the trimmed text to the socket as a chat message; false (with a toast saying why)
    // when it was not sent, the connection dropping at the last moment included.
    bool sendRoomMessage(const QString& text);
    bool sendQuickRoomMessage(const QString& text) { return sendRoomMessage(text); }

    // ---- the joined room ----
    QCoro::Task<ActiveRoomSyncResult> getNotOverRoom();
    QCoro::Task<std::optional<RoomEntity>> getRoomInfo(qint64 roomId);
    QCoro::Task<void> refreshJoinedRoomInfo();
    void updateRoomInfo(std::optional<RoomEntity> room);
    void restoreJoinedRoom(RoomEntity room, bool isJoinPage = true);
    QCoro::Task<void> getRoomMessages(std::optional<qint64> roomId = std::nullopt);
    void replaceRoomMessages(QList<RoomMessageEntity> messages);
    void addRoomMessage(RoomMessageEntity message);
    void clearRoomMessage();
    void clearRoomInfo();
    void clearNotOverRoomInfo() { _room.clearNotOverRoom(); }
    void clearJoinedRoomAll();
    void updateSpellingGlobalEntry();

    // ---- joining ----
    // One join at a time: a second call for the room being joined shares its result, one for
    // another room gives false at once. True when the room is now the joined room.
    QCoro::Task<bool> joinRoom(qint64 roomId, JoinRoomOptions options = {});
    // Takes up the user's active room on this computer: restores it when it is already here,
    // otherwise asks to switch devices and joins it again from here.
    QCoro::Task<void> activateJoinedRoomOnCurrentDevice(bool isJoinPage = true,
                                                        std::function<void()> onActivated = {});

    // ---- the word race ----
    // The words one input of the chapter editor added. Without a race it costs a few tests.
    virtual void syncChangedLength(qint64 count);

    const RoomWordCountAccumulator& wordCountAccumulator() const { return _reporter.accumulator(); }
    const std::optional<RoomWordCountOutbox>& wordCountOutbox() const { return _reporter.outbox(); }
    RoomWordCountOutboxRepository& wordCountOutboxRepository() { return _reporter.outboxRepository(); }
    qint64 serverWordCount() const { return _reporter.serverWordCount(); }
    std::optional<qint64> finishedChallengeRoomId() const { return _room.finishedChallengeRoomId(); }
    std::optional<QString> challengeStatus() const { return _room.challengeStatus(); }
    std::optional<qint64> finishedChallengeWordCount() const { return _room.finishedChallengeWordCount(); }

private:
    struct ActiveRoomSync;
    struct JoinFlight;

    void _connectParts();
    QCoro::Task<bool> _join(qint64 roomId, JoinRoomOptions options);

    // ---- the socket's frames ----
    void _onConnectionDropped();
    bool _matchesJoinedRoom(const Json& fields) const;
    void _handleRoomUpdate(const Json& fields);
    void _handleStart(const Json& fields);
    void _handleRoomListChanged();
    void _startCountdown();
    void _countdownStep(qint64 roomId, int n);
    void _handleExit(const QString& reason);
    void _addSystemLine(const QString& text, const QString& type);

    // ---- active-room sync ----
    QCoro::Task<void> _startActiveRoomSync();
    QCoro::Task<ActiveRoomSyncResult> _syncActiveRoom(bool retryOnStateChange);
    void _applyActiveRoom(const RoomEntity& room);
    void _keepAcknowledgedWordCount(RoomEntity& room, quint64 acksBefore) const;
    void _clearAfterServerConfirmation();

    // ---- the word race ----
    void _syncReporterWithRoom(std::optional<qint64> previousRoomId);
    void _finishPersonalChallenge(const std::optional<QString>& status, qint64 count);

    // ---- parts ----
    RoomState _room;
    RoomSocketCommands _commands;
    RoomWordCountReporter _reporter;

    // ---- flows in progress ----
    std::shared_ptr<ActiveRoomSync> _activeRoomSync;
    bool _joinInFlight = false;
    std::shared_ptr<JoinFlight> _joinFlight;
    std::optional<qint64> _joiningRoomId;
    std::unique_ptr<ClockTimer> _countdownTimer;
    std::unique_ptr<ClockTimer> _exitNoticeTimer;
};
