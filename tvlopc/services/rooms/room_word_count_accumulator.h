#pragma once
// The words typed in the joined room as the client counts them: the total it believes the
// user has, the part not yet sent as a delta, and at most one delta waiting for its
// acknowledgement. Counts are 64-bit: the server's ceiling (2^31) does not fit 32 bits.
#include <QtGlobal>
#include <optional>

class RoomWordCountAccumulator {
public:
    qint64 total() const { return _total; }
    qint64 pending() const { return _pending; }
    std::optional<qint64> inFlight() const { return _inFlight; }
    bool disconnectedInFlight() const { return _disconnectedInFlight; }

    // The change applied to the total (0 for a delta of 0 or less).
    qint64 addChange(qint64 delta);
    // The pending words as the next delta, unless one is in flight or its fate is unknown.
    std::optional<qint64> takePendingForSend();
    // The delta was not sent: its words are pending again.
    void restoreInFlight();
    void confirmInFlight();
    // The server refused the delta: its words leave the total and are not resent.
    void rejectInFlight();
    // The server's count decides: what it did not take is pending again.
    void reconcile(qint64 serverCount);
    void reset(qint64 value);
    // The connection dropped: a delta in flight may or may not have been counted.
    void markDisconnected();
    void syncServerSnapshotIfIdle(qint64 value);
    // Words left the device by another road (a report of the other protocol) whose fate is
    // unknown: nothing is sent until a reconcile has read the server's count.
    void holdUntilReconciled() { _disconnectedInFlight = true; }

private:
    qint64 _total = 0;
    qint64 _pending = 0;
    std::optional<qint64> _inFlight;
    bool _disconnectedInFlight = false;
};
