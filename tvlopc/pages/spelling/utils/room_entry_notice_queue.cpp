/*
 * Holds entry notices between their arrival and their display. updateContext() binds the queue to
 * a room and a user, and until both are set add() refuses everything. add() filters a notice,
 * remembers its id, drops expired records and queues the rest, which takeFirst() hands out in
 * order of arrival. Ages are measured against the time the caller passes in, so the class reads no
 * clock itself.
 */
#include "pages/spelling/utils/room_entry_notice_queue.h"

#include <algorithm>

bool RoomEntryNoticeQueue::updateContext(std::optional<qint64> roomId, std::optional<qint64> userId) {
    if (roomId == _roomId && userId == _userId) {
        return false;
    }
    // The seen ids outlive a change of room, so an event already handled is not queued again when
    // the same user returns.
    if (userId != _userId) {
        _seen.clear();
        _seenOrder.clear();
    }
    _roomId = roomId;
    _userId = userId;
    _pending.clear();
    return true;
}

bool RoomEntryNoticeQueue::_markSeen(const QString& eventId) {
    if (_seen.contains(eventId)) {
        return false;
    }
    _seenOrder.push_back(eventId);
    _seen.insert(eventId, std::prev(_seenOrder.end()));
    while (static_cast<int>(_seenOrder.size()) > maxSeen) {
        _seen.remove(_seenOrder.front());
        _seenOrder.pop_front();
    }
    return true;
}

bool RoomEntryNoticeQueue::add(const RoomEntryNoticeEntity& notice, bool canDisplay, qint64 nowUs) {
    if (!_roomId || !_userId || notice.roomId != _roomId) {
        return false;
    }
    if (!notice.eventId || notice.eventId->isEmpty()) {
        return false;
    }
    const std::optional<qint64> sender = notice.fromUser ? notice.fromUser->userId : std::nullopt;
    if (!sender || *sender <= 0 || *sender == *_userId) {
        return false;
    }
    if (!notice.occurredAtEpochMillis || *notice.occurredAtEpochMillis <= 0) {
        return false;
    }
    // Seen before the display checks: a notice refused now is not shown later either.
    if (!_markSeen(*notice.eventId) || !canDisplay || _isStale(notice, nowUs)) {
        return false;
    }
    // Expired records go first so that they take none of the three places. When the queue is still
    // full, the new notice is refused and the waiting ones stay.
    std::erase_if(_pending, [&](const Pending& p) { return _expired(p, nowUs); });
    if (static_cast<int>(_pending.size()) >= maxPending) {
        return false;
    }
    _pending.push_back(Pending{notice, nowUs});
    return true;
}

std::optional<RoomEntryNoticeQueue::Pending> RoomEntryNoticeQueue::takeFirst() {
    if (_pending.empty()) {
        return std::nullopt;
    }
    Pending first = std::move(_pending.front());
    _pending.pop_front();
    return first;
}

bool RoomEntryNoticeQueue::_isStale(const RoomEntryNoticeEntity& notice, qint64 nowUs) const {
    // Milliseconds rounded down, also before the epoch.
    const qint64 nowMs = nowUs >= 0 ? nowUs / 1000 : -((-nowUs + 999) / 1000);
    return nowMs - notice.occurredAtEpochMillis.value_or(0) > staleAfterMs;
}

bool RoomEntryNoticeQueue::_expired(const Pending& record, qint64 nowUs) const {
    return nowUs - record.receivedAtUs > expireAfterUs || _isStale(record.notice, nowUs);
}
