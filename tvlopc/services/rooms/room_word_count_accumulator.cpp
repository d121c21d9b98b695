/*
 * Tracks a word total together with the part not yet sent and the part awaiting a reply. Words
 * enter through addChange, takePendingForSend moves them in flight, and confirming, restoring or
 * rejecting them settles that batch.
 */
#include "services/rooms/room_word_count_accumulator.h"

#include <algorithm>

qint64 RoomWordCountAccumulator::addChange(qint64 delta) {
    if (delta <= 0) {
        return 0;
    }
    const qint64 next = std::max<qint64>(_total + delta, 0);
    if (next == _total) {
        return 0;
    }
    const qint64 applied = next - _total;
    _total = next;
    _pending += applied;
    return applied;
}

std::optional<qint64> RoomWordCountAccumulator::takePendingForSend() {
    // One batch travels at a time; words typed meanwhile gather in _pending.
    if (_disconnectedInFlight || _inFlight || _pending == 0) {
        return std::nullopt;
    }
    _inFlight = _pending;
    _pending = 0;
    return _inFlight;
}

void RoomWordCountAccumulator::restoreInFlight() {
    if (!_inFlight) {
        return;
    }
    // The total stays as it is, since it already includes these words.
    _pending += *_inFlight;
    _inFlight.reset();
    _disconnectedInFlight = false;
}

void RoomWordCountAccumulator::confirmInFlight() {
    _inFlight.reset();
    _disconnectedInFlight = false;
}

void RoomWordCountAccumulator::rejectInFlight() {
    if (!_inFlight) {
        return;
    }
    // With 120 in total and 20 in flight, rejection leaves 100.
    _total = std::max<qint64>(_total - *_inFlight, 0);
    _inFlight.reset();
    _disconnectedInFlight = false;
}

void RoomWordCountAccumulator::reconcile(qint64 serverCount) {
    _inFlight.reset();
    const qint64 server = std::max<qint64>(serverCount, 0);
    _total = std::max(_total, server);
    // Total 130 against server 120 leaves 10 to send; server 150 raises the total to 150 and
    // leaves none.
    _pending = _total - server;
    _disconnectedInFlight = false;
}

void RoomWordCountAccumulator::reset(qint64 value) {
    _total = std::max<qint64>(value, 0);
    _pending = 0;
    _inFlight.reset();
    _disconnectedInFlight = false;
}

void RoomWordCountAccumulator::markDisconnected() {
    if (_inFlight) {
        _disconnectedInFlight = true;
    }
}

void RoomWordCountAccumulator::syncServerSnapshotIfIdle(qint64 value) {
    // Unlike reconcile, this may lower the total, so it waits until nothing is unsent or
    // unanswered.
    if (_pending == 0 && !_inFlight && !_disconnectedInFlight) {
        _total = std::max<qint64>(value, 0);
    }
}
