#pragma once
// The word-count report state of one user in one room on one device, kept in the settings
// store so that words typed before a crash or restart still reach the server, and its store.
#include "extension/json_util.h"
#include "utils/hive/hive_util.h"

#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

class CompletionSignal;

// A stored outbox that cannot be used.
class RoomWordCountOutboxFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RoomWordCountOutbox {
public:
    static constexpr int schemaVersion = 1;

    RoomWordCountOutbox(QString deviceUuid, qint64 roomId, qint64 targetWordCount, qint64 userId);

    qint64 userId = 0;
    qint64 roomId = 0;
    QString deviceUuid;
    qint64 targetWordCount = 0;
    // False only for outboxes of the older, delta-based form.
    bool cumulativeInput = true;
    std::optional<QString> reportSessionId;
    qint64 lastIssuedSequence = 0;
    qint64 lastAckedSequence = 0;
    std::optional<qint64> inFlightSequence;
    std::optional<qint64> inFlightTargetWordCount;
    qint64 updatedAt = 0; // ms since the epoch of the last save

    // The stored form, keys in a fixed order, null for none.
    Json toJson() const;
    // The stored form as the settings store keeps it (the compact text of toJson), written
    // directly: a race writes it twice per key.
    QString toText() const;
    // Throws RoomWordCountOutboxFormatError.
    static RoomWordCountOutbox fromJson(const Json& json);

    bool matches(const QString& device, qint64 room, qint64 user) const {
        return userId == user && roomId == room && deviceUuid == device;
    }
    void migrateToCumulativeInput(qint64 serverWordCount);
    // Forgets the report session with its sequences and the report in flight.
    void dropSession();
};

// When a save is handed to the settings store.
enum class OutboxSaveTiming {
    // At the end of the event-loop turn it was asked in: a report waits for it before it goes out.
    endOfTurn,
    // Within RoomWordCountOutboxRepository::lazyWriteMs, or sooner with a save of the turn, a
    // flush, a deletion, the repository's end or the program's pending saves (exit, sign-out).
    // A state whose loss in a crash the protocol recovers from, or that loses at most the words
    // typed in that window.
    soon,
};

// One stored outbox per user under "roomWordCountOutboxV2:<userId>". Reads are immediate;
// writes and deletions finish strictly in the order they were asked for. Saves of one key asked
// for before the store is handed them become one write of the last of them, which the waiters
// of each share: a turn's saves, and the saves of a lazy window (a race writes on every key and
// every acknowledgement).
class RoomWordCountOutboxRepository {
public:
    RoomWordCountOutboxRepository();
    // Hands a save still waiting to the store.
    ~RoomWordCountOutboxRepository();
    RoomWordCountOutboxRepository(const RoomWordCountOutboxRepository&) = delete;
    RoomWordCountOutboxRepository& operator=(const RoomWordCountOutboxRepository&) = delete;

    static QString keyFor(qint64 userId);

    static constexpr qint64 lazyWriteMs = 250;

    // Stamps updatedAt and keeps a copy; the last copy is encoded and written when the first of
    // the saves it merged asks for (timing), and the task ends with that write (failing with its
    // error). The write is synced when any of those saves asked for that.
    QCoro::Task<void> save(RoomWordCountOutbox& outbox, HiveDurability durability = HiveDurability::synced,
                           OutboxSaveTiming timing = OutboxSaveTiming::endOfTurn);
    // None when nothing is stored; an unreadable entry is logged, its deletion queued, none.
    std::optional<RoomWordCountOutbox> load(qint64 userId);
    QCoro::Task<void> remove(qint64 userId);
    // Hands a waiting save to the store; ends when everything asked for so far has ended (their
    // errors are not passed on).
    QCoro::Task<void> flush();
    // Writes and deletions handed to the store so far (what typing costs the settings store).
    qint64 operationCount() const;

    struct State;

private:
    std::shared_ptr<State> _state;
};
