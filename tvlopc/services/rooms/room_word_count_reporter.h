#pragma once
// The word race's report road: the words the chapter editor typed in the joined room reach the
// server exactly once. Version 1 sends deltas one at a time and, after a lost connection, reads
// the server's count before sending more; version 2 reports absolute targets with a sequence
// number per report session, and writes the report in flight to the settings file
// (RoomWordCountOutbox) before it goes out, so a restart resends it unchanged. Other changes of
// the outbox (keys, answers) are written within the outbox store's lazy window; the store syncs
// them to stable storage within a second.
//
// It sends its own frames on the realtime socket and is told of the replies, the login and the
// drops. The room it reports for is asked through its Room; what it learns of the room (a room
// read, a refresh needed, the user's challenge over) it says through its signals.
#include "entity/room/room_entity.h"
#include "extension/json_util.h"
#include "services/rooms/room_word_count_accumulator.h"
#include "services/rooms/room_word_count_outbox.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class ClockTimer;

class RoomWordCountReporter : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 reconciliationRetryMs = 10'000;
    static constexpr qint64 ackRetryMs = 15'000;
    // The server's ceiling of a member's count (2^31, as the server clamps it).
    static constexpr qint64 maxServerWordCount = 2147483648LL;

    // The joined room as the road sees it.
    struct Room {
        // The race runs in the joined room on this device, the user writes, and the user's own
        // challenge is not over. Asked for every key: it must be cheap.
        std::function<bool()> canReport;
        // The joined room's id; none without a room.
        std::function<std::optional<qint64>()> id;
    };

    explicit RoomWordCountReporter(Room room);
    ~RoomWordCountReporter() override;

    // The words one input of the chapter editor added. Without a race it costs a few tests; in a
    // race it counts and stores them, and the keys of one turn are reported once, after them.
    void syncChangedLength(qint64 count);
    // The joined room was replaced or read again; `count` is the user's count in it (the final
    // one once the challenge is over) and `challengeOver` says whether it is.
    void roomChanged(std::optional<qint64> previousRoomId, qint64 count, bool challengeOver);

    // ---- the socket ----
    void connectionLoggedIn();
    void connectionDropped();
    void deltaReplied(const Json& fields);
    void reportReplied(const Json& fields);

    const RoomWordCountAccumulator& accumulator() const { return _accumulator; }
    const std::optional<RoomWordCountOutbox>& outbox() const { return _outbox; }
    RoomWordCountOutboxRepository& outboxRepository() { return _outboxRepository; }
    qint64 serverWordCount() const { return _serverWordCount; }
    // Version-1 deltas acknowledged so far: a room read started before one may hold an older count.
    quint64 acknowledgedDeltas() const { return _wordCountAcks; }

Q_SIGNALS:
    // A version-1 reconcile read the joined room: it is the joined room's newest state.
    void roomRead(const RoomEntity& room);
    // The server refused a report for the device or the room's state: the room is read again.
    void roomRefreshWanted();
    // The server ended the user's own challenge with this result and count.
    void personalChallengeFinished(const std::optional<QString>& status, qint64 count);

private:
    void _reportTypedWords();
    bool _socketReady() const;
    bool _v2Ready() const;
    void _restoreWordCountOutbox(qint64 serverCount);
    RoomWordCountOutbox* _ensureWordCountOutbox();
    void _setOutbox(std::optional<RoomWordCountOutbox> outbox);
    // Saves the current outbox within the repository's lazy window (sooner when a report or a
    // flush follows).
    void _persistWordCountOutbox(HiveDurability durability = HiveDurability::synced);
    void _rebaseAccumulatorPreservingTarget(qint64 target, qint64 serverCount);
    void _syncOutboxTargetFromAccumulator(HiveDurability durability = HiveDurability::synced);
    void _flushWordCountForCurrentProtocol();
    QCoro::Task<void> _flushPendingWordCount();
    QCoro::Task<void> _reconcileWordCountAndFlush();
    void _scheduleWordCountReconciliation();
    QCoro::Task<void> _flushWordCountV2();
    QCoro::Task<void> _openWordCountSession();
    QCoro::Task<void> _reopenExpiredSession();
    void _scheduleWordCountV2AckRetry();
    void _finishPersonalChallenge(const Json& fields);
    void _prepareLegacyWordCountFallback();
    QCoro::Task<void> _reconcileLegacyAfterV2Fallback();
    QCoro::Task<void> _resumeLegacy();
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

    Room _room;
    RoomWordCountAccumulator _accumulator;
    RoomWordCountOutboxRepository _outboxRepository;
    std::optional<RoomWordCountOutbox> _outbox;
    quint64 _outboxGeneration = 0; // raised whenever _outbox is replaced
    qint64 _serverWordCount = 0;
    quint64 _wordCountAcks = 0; // version-1 deltas acknowledged so far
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
    bool _typedWordsPosted = false; // the turn's keys are reported after them
};
