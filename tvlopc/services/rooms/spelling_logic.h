#pragma once
// The process-wide controller of the writing rooms: the room the user joined on this device,
// its chat and system lines, the last active room the server confirmed, and the word race's
// reporting. It dispatches the room commands of the realtime socket, keeps the joined room in
// step with the server, runs the start countdown and the exit, and tells the views what
// changed through the event bus; the views themselves are reached through viewHooks().
//
// Word counts reach the server exactly once: version 1 sends deltas one at a time and, after
// a lost connection, reads the server's count before sending more; version 2 reports absolute
// targets with a sequence number per report session, and keeps the report in flight on disk
// (RoomWordCountOutbox) before it goes out, so a restart resends it unchanged.
#include "entity/room/room_entity.h"
#include "entity/room/room_records.h"
#include "event/event_bus.h"
#include "services/rooms/room_word_count_accumulator.h"
#include "services/rooms/room_join_confirmation.h"
#include "services/rooms/room_word_count_outbox.h"
#include "utils/hud_util.h"

#include <QList>
#include <QObject>
#include <QSet>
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
    bool isJoinPage = true;                            // opens the live room view on success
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

    static constexpr int commandChat = 1007;
    static constexpr int commandWordCountDelta = 1008;
    static constexpr int commandWordCountDeltaReply = 1009;
    static constexpr int commandWordCountReport = 1010;
    static constexpr int commandWordCountReportReply = 1011;
    static constexpr int commandRoomUpdate = 2000;
    static constexpr int commandUrge = 2001;
    static constexpr int commandStart = 2002;
    static constexpr int commandExit = 2003;
    static constexpr int commandOwnerChanged = 2004;
    static constexpr int commandRoomListChanged = 2006;

    static constexpr qint64 countdownLeadMs = 250;
    static constexpr qint64 countdownStepMs = 1000;
    static constexpr int countdownSteps = 10;
    static constexpr qint64 exitNoticeDelayMs = 250;
    static constexpr qint64 reconciliationRetryMs = 10'000;
    static constexpr qint64 ackRetryMs = 15'000;
    // The server's ceiling of a member's count (2^31, as the server clamps it).
    static constexpr qint64 maxServerWordCount = 2147483648LL;

    SpellingLogic();
    ~SpellingLogic() override;

    // Subscribes to the socket's frames and drops; the subscriptions live with the controller.
    void onInit();

    // ---- queries ----
    bool isInRoom() const { return _joinedRoom.has_value(); }
    const std::optional<RoomEntity>& joinedRoom() const { return _joinedRoom; }
    const std::optional<RoomEntity>& notOverRoom() const { return _notOverRoom; }
    const QList<RoomMessageEntity>& roomMessages() const { return _roomMessages; }
    bool isRoomViewOpen() const { return _roomViewOpen; }
    void setRoomViewOpen(bool open) { _roomViewOpen = open; }
    bool isJoinInFlight() const { return _joinInFlight; }

    bool isRunning() const;
    // The signed-in user owns the joined room.
    bool isRoomOwnerSelf() const;
    std::optional<RoomUserEntity> myRoomUser() const;
    std::optional<RoomUserEntity> getMyRoomUser(const std::optional<RoomEntity>& room) const;
    bool isCurrentDeviceRoom(const RoomEntity& room) const;
    bool isJoinedCurrentDeviceRoom() const;
    bool isRoomActiveForCurrentUser(const std::optional<RoomEntity>& room) const;
    bool isJoinedCurrentDeviceActiveRoom() const;
    // The race runs in the joined room on this device, the user is writing, and the user's
    // own challenge is not over.
    bool canReportWordCount() const;
    // The user's own challenge result in the joined room: the one remembered for it, else the
    // user's progress record there.
    std::optional<QString> personalChallengeStatus() const;

    // ---- the members of the joined room (0 without a room) ----
    int readyUserCount() const;   // status "2"
    int unReadyCount() const;     // status "1"
    int abstainUserCount() const; // status "6"
    int runningUserCount() const; // status "3"
    // A one-seat room starts with its owner alone; every other room needs two.
    int requiredStartUserCount() const;
    int waitingStartUserCount() const { return readyUserCount() + unReadyCount(); }
    bool isPreparedAll() const;
    bool isPreparedSelf() const;

    // ---- the room chat ----
    static constexpr int commandSendChat = 1006;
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
    void clearNotOverRoomInfo() { _notOverRoom.reset(); }
    void clearJoinedRoomAll();
    void updateSpellingGlobalEntry();

    // ---- joining ----
    // One join at a time: a second call for the room being joined shares its result, one for
    // another room gives false at once. True when the room is now the joined room.
    QCoro::Task<bool> joinRoom(qint64 roomId, JoinRoomOptions options = {});
    // Takes up the user's active room on this computer: restores it when it is already here,
    // otherwise asks to switch devices and joins it again from here.
    QCoro::Task<void> activateJoinedRoomOnCurrentDevice(bool isJoinPage = true, std::function<void()> onActivated = {});

    // ---- the word race ----
    // The words one input of the chapter editor added. Without a race it costs a few tests.
    virtual void syncChangedLength(qint64 count);

    const RoomWordCountAccumulator& wordCountAccumulator() const { return _accumulator; }
    const std::optional<RoomWordCountOutbox>& wordCountOutbox() const { return _outbox; }
    RoomWordCountOutboxRepository& wordCountOutboxRepository() { return _outboxRepository; }
    qint64 serverWordCount() const { return _serverWordCount; }
    std::optional<qint64> finishedChallengeRoomId() const { return _finishedChallengeRoomId; }
    std::optional<QString> challengeStatus() const { return _challengeStatus; }
    std::optional<qint64> finishedChallengeWordCount() const { return _finishedChallengeWordCount; }

private:
    struct ActiveRoomSync;
    struct JoinFlight;

    QCoro::Task<bool> _join(qint64 roomId, JoinRoomOptions options);

    // ---- dispatch ----
    void _onSocketData(int command, const Json& fields);
    void _onSocketDisconnected();
    bool _matchesJoinedRoom(const Json& fields) const;
    void _handleRoomUpdate(const Json& fields);
    void _handleStart(const Json& fields);
    void _startCountdown();
    void _countdownStep(qint64 roomId, int n);
    void _handleExit(const QString& reason);
    void _addSystemLine(const QString& text, const QString& type);
    static RoomMessageEntity _messageFromFields(const Json& fields);
    static QString _messageKey(const RoomMessageEntity& message);

    // ---- active-room sync ----
    QCoro::Task<void> _startActiveRoomSync();
    QCoro::Task<ActiveRoomSyncResult> _syncActiveRoom(bool retryOnStateChange);
    void _applyActiveRoom(const RoomEntity& room);
    void _keepAcknowledgedWordCount(RoomEntity& room, quint64 acksBefore) const;
    void _clearAfterServerConfirmation();
    const RoomUserEntity* _memberOf(const RoomEntity& room) const;

    // ---- word-count reporting ----
    bool _socketReady() const;
    bool _v2Ready() const;
    void _syncWordCountAccumulator(std::optional<qint64> previousRoomId);
    void _restoreWordCountOutbox(qint64 serverCount);
    RoomWordCountOutbox* _ensureWordCountOutbox();
    void _setOutbox(std::optional<RoomWordCountOutbox> outbox);
    void _persistWordCountOutbox(HiveDurability durability = HiveDurability::synced);
    void _rebaseAccumulatorPreservingTarget(qint64 target, qint64 serverCount);
    void _syncOutboxTargetFromAccumulator();
    void _flushWordCountForCurrentProtocol();
    QCoro::Task<void> _flushPendingWordCount();
    void _handleWordCountResponse(const Json& fields);
    QCoro::Task<void> _reconcileWordCountAndFlush();
    void _scheduleWordCountReconciliation();
    QCoro::Task<void> _flushWordCountV2();
    QCoro::Task<void> _openWordCountSession();
    void _handleWordCountV2Response(const Json& fields);
    QCoro::Task<void> _reopenExpiredSession();
    void _scheduleWordCountV2AckRetry();
    void _finishPersonalChallenge(const Json& fields);
    void _prepareLegacyWordCountFallback();
    QCoro::Task<void> _reconcileLegacyAfterV2Fallback();
    QCoro::Task<void> _resumeLegacy();
    void _handleWebSocketLoggedIn();
    // The version-2 report in flight in the current outbox, none without one.
    struct ReportInFlight {
        quint64 outboxGeneration = 0;
        QString session;
        qint64 sequence = 0;
        qint64 target = 0;
        bool operator==(const ReportInFlight&) const = default;
    };
    std::optional<ReportInFlight> _reportInFlight() const;
    void _endReportSend();

    // ---- state ----
    std::optional<RoomEntity> _notOverRoom;
    bool _roomViewOpen = false;
    std::optional<RoomEntity> _joinedRoom;
    QList<RoomMessageEntity> _roomMessages;
    QSet<QString> _roomMessageKeys; // content, type, time and sender of every message
    std::shared_ptr<ActiveRoomSync> _activeRoomSync;
    bool _joinInFlight = false;
    std::shared_ptr<JoinFlight> _joinFlight;
    std::optional<qint64> _joiningRoomId;
    int _roomStateVersion = 0;
    int _countMembers(const QString& status) const;

    RoomWordCountAccumulator _accumulator;
    RoomWordCountOutboxRepository _outboxRepository;
    std::optional<RoomWordCountOutbox> _outbox;
    quint64 _outboxGeneration = 0; // raised whenever _outbox is replaced
    qint64 _serverWordCount = 0;
    quint64 _wordCountAcks = 0; // version-1 deltas acknowledged so far
    std::optional<qint64> _finishedChallengeRoomId;
    std::optional<QString> _challengeStatus;
    std::optional<qint64> _finishedChallengeWordCount;
    std::unique_ptr<ClockTimer> _reconciliationTimer;
    std::unique_ptr<ClockTimer> _ackRetryTimer;
    bool _reconciling = false;
    bool _sendingDelta = false;
    bool _sendingReport = false;
    bool _openingSession = false;
    // A resend of the report in flight is needless while its copy is on this connection and
    // unanswered (the acknowledgement or the retry timer moves on), and writes nothing once it
    // is on disk.
    std::optional<ReportInFlight> _reportOnConnection;
    std::optional<ReportInFlight> _reportStored;
    bool _reportFlushOwed = false; // a version-2 flush found the send busy: it runs when that ends

    std::unique_ptr<ClockTimer> _countdownTimer;
    std::unique_ptr<ClockTimer> _exitNoticeTimer;
    EventSubscription _dataSubscription;
    EventSubscription _disconnectSubscription;
};
