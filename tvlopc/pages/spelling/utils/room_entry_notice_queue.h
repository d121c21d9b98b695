#pragma once
// The entry notices waiting for their turn on screen: only fresh notices of other members in
// the joined room, each event once, at most three waiting. Times are the local clock's
// microseconds since the epoch.
#include "entity/room/room_records.h"

#include <QHash>
#include <QString>
#include <deque>
#include <list>
#include <optional>

class RoomEntryNoticeQueue {
public:
    static constexpr qint64 staleAfterMs = 10'000;
    static constexpr qint64 expireAfterUs = 10'000'000;
    static constexpr int maxPending = 3;
    static constexpr int maxSeen = 512;

    struct Pending {
        RoomEntryNoticeEntity notice;
        qint64 receivedAtUs = 0;
    };

    // False when both are the stored ones; otherwise stores them, empties pending (and the seen
    // ids when the user changed) and gives true.
    bool updateContext(std::optional<qint64> roomId, std::optional<qint64> userId);
    void clearPending() { _pending.clear(); }
    // True when the notice was queued for display.
    bool add(const RoomEntryNoticeEntity& notice, bool canDisplay, qint64 nowUs);
    // The next record, or none; the caller discards it or shows it.
    std::optional<Pending> takeFirst();

    bool _isStale(const RoomEntryNoticeEntity& notice, qint64 nowUs) const;
    bool _expired(const Pending& record, qint64 nowUs) const;

    const std::deque<Pending>& pending() const { return _pending; }
    int seenCount() const { return static_cast<int>(_seenOrder.size()); }
    std::optional<qint64> roomId() const { return _roomId; }
    std::optional<qint64> userId() const { return _userId; }

private:
    bool _markSeen(const QString& eventId);

    std::deque<Pending> _pending;
    std::list<QString> _seenOrder; // oldest first
    QHash<QString, std::list<QString>::iterator> _seen;
    std::optional<qint64> _roomId;
    std::optional<qint64> _userId;
};
