/*
 * Holds the joined room and answers questions about it by finding the signed-in user's seat among
 * its members. Room updates enter through setJoinedRoom, which replaces the whole room; a finished
 * personal challenge is therefore kept in separate fields and written back over each new copy.
 * Those fields count only while their room id matches the joined room. Chat lines are kept beside
 * a set of keys that filters repeats, and the two must change together.
 */
#include "services/rooms/room_state.h"

#include "data/account/account.h"
#include "data/http/device_util.h"
#include "services/rooms/room_member.h"

std::optional<qint64> RoomState::setJoinedRoom(std::optional<RoomEntity> room) {
    // Read before the move below overwrites the room, both for the comparison and for the return
    // value.
    const std::optional<qint64> previousRoomId = joinedRoomId();
    ++_version;
    _joinedRoom = std::move(room);
    // An update of room 7 by room 7 keeps the remembered result; moving to room 8 or to no room
    // drops it.
    if (joinedRoomId() != previousRoomId) {
        _finishedChallengeRoomId.reset();
        _challengeStatus.reset();
        _finishedChallengeWordCount.reset();
    }
    // This tests the version the incoming room carries. An update with version 1 or none does not
    // refresh the remembered result, but does not erase it for the same room either.
    if (_joinedRoom && _joinedRoom->settlementRuleVersion.value_or(1) > 1 && _joinedRoom->isChallengeMode()) {
        const std::optional<RoomChallengeProgressEntity> progress =
            _joinedRoom->challengeProgressFor(Account::instance().userId());
        if (progress && progress->isFinished()) {
            _finishedChallengeRoomId = _joinedRoom->id;
            _challengeStatus = progress->status;
            const RoomUserEntity* member = RoomMember::ofSignedInUser(*_joinedRoom);
            // The progress total is preferred; the seat's count is used without it, and with
            // neither the final count stays empty.
            _finishedChallengeWordCount = progress->totalWordCount
                                              ? progress->totalWordCount
                                              : (member ? member->wordCount : std::nullopt);
        }
    }
    // Must come last, when the remembered fields fit the new room. After a finish at 1200 words,
    // an update of the same room saying 1150 still shows 1200.
    _showFinishedChallengeCount();
    return previousRoomId;
}

bool RoomState::finishPersonalChallenge(std::optional<QString> status, qint64 count) {
    if (!_joinedRoom || !_joinedRoom->isChallengeMode()) {
        return false;
    }
    _finishedChallengeRoomId = _joinedRoom->id;
    _challengeStatus = std::move(status);
    _finishedChallengeWordCount = count;
    // Marks the local copy at once, so rules that depend on the version apply before the next room
    // update arrives.
    _joinedRoom->settlementRuleVersion = 2;
    if (RoomUserEntity* member = RoomMember::ofSignedInUser(*_joinedRoom)) {
        member->wordCount = count;
    }
    _showFinishedChallengeCount();
    return true;
}

bool RoomState::_challengeOver() const {
    // The explicit test of the remembered id matters: two empty optionals compare equal, so a
    // joined room without an id would otherwise count as finished.
    return _joinedRoom && _finishedChallengeRoomId && _finishedChallengeRoomId == _joinedRoom->id;
}

// Once the user's challenge is over the seat shows its final count, whatever a later room
// update says, and the room is settled by the version-2 rule.
void RoomState::_showFinishedChallengeCount() {
    if (!_challengeOver()) {
        return;
    }
    const ReportedCount reported = reportedCount();
    if (RoomUserEntity* member = RoomMember::ofSignedInUser(*_joinedRoom)) {
        member->wordCount = reported.count;
    }
    _joinedRoom->settlementRuleVersion = 2;
}

RoomState::ReportedCount RoomState::reportedCount() const {
    const RoomUserEntity* member = _joinedRoom ? RoomMember::ofSignedInUser(*_joinedRoom) : nullptr;
    // No seat or no count gives 0. With a seat at 1150 and a remembered final count of 1200, the
    // result is 1200 and challengeOver is true.
    ReportedCount reported{member ? member->wordCount.value_or(0) : 0, _challengeOver()};
    if (reported.challengeOver && _finishedChallengeWordCount) {
        reported.count = *_finishedChallengeWordCount;
    }
    return reported;
}

// ---- questions ----

bool RoomState::isRunning() const {
    return _joinedRoom && _joinedRoom->status == QLatin1String("2");
}

bool RoomState::isRoomOwnerSelf() const {
    return _joinedRoom && _joinedRoom->ownerUserId &&
           *_joinedRoom->ownerUserId == Account::instance().userId();
}

std::optional<RoomUserEntity> RoomState::myRoomUser(const std::optional<RoomEntity>& room) {
    if (!room) {
        return std::nullopt;
    }
    const RoomUserEntity* member = RoomMember::ofSignedInUser(*room);
    return member ? std::optional<RoomUserEntity>(*member) : std::nullopt;
}

bool RoomState::isCurrentDeviceRoom(const RoomEntity& room) {
    const RoomUserEntity* member = RoomMember::ofSignedInUser(room);
    // The seat names the device it was taken on, so the same account seated from another device
    // gives false.
    return member && member->deviceUuid == DeviceUtil::instance().deviceUuid;
}

bool RoomState::isJoinedCurrentDeviceRoom() const {
    return _joinedRoom && isCurrentDeviceRoom(*_joinedRoom);
}

bool RoomState::isRoomActiveForCurrentUser(const std::optional<RoomEntity>& room) {
    // An ended room is inactive whatever the seat says.
    if (!room || room->status == QLatin1String("3")) {
        return false;
    }
    const RoomUserEntity* member = RoomMember::ofSignedInUser(*room);
    if (!member || !member->status) {
        return false;
    }
    const QString& s = *member->status;
    // A seat with any other status, such as the "6" that ranking treats as abandoned, is not
    // active.
    return s == QLatin1String("1") || s == QLatin1String("2") || s == QLatin1String("3") ||
           s == QLatin1String("4");
}

bool RoomState::isJoinedCurrentDeviceActiveRoom() const {
    return isJoinedCurrentDeviceRoom() && isRoomActiveForCurrentUser(_joinedRoom);
}

bool RoomState::canReportWordCount() const {
    // Cheapest first: this runs for every key the writer types.
    if (!isRunning()) {
        // Passing this check also proves that a room is joined, which the dereference below relies
        // on.
        return false;
    }
    const RoomUserEntity* member = RoomMember::ofSignedInUser(*_joinedRoom);
    return member && member->status == QLatin1String("3") &&
           member->deviceUuid == DeviceUtil::instance().deviceUuid && !_challengeOver();
}

std::optional<QString> RoomState::personalChallengeStatus() const {
    if (!_joinedRoom) {
        return std::nullopt;
    }
    // The remembered result goes before the room's own progress, which may come from an update
    // that does not show the finish yet.
    if (_challengeStatus && _challengeOver()) {
        return _challengeStatus;
    }
    const std::optional<RoomChallengeProgressEntity> progress =
        _joinedRoom->challengeProgressFor(Account::instance().userId());
    return progress ? progress->status : std::nullopt;
}

int RoomState::countMembers(const QString& status) const {
    if (!_joinedRoom) {
        return 0;
    }
    int n = 0;
    for (const RoomUserEntity& member : _joinedRoom->roomUserList) {
        if (member.status == status) {
            ++n;
        }
    }
    return n;
}

int RoomState::requiredStartUserCount() const {
    // Two are required unless the joined room has a single seat; without a room the answer is also
    // 2.
    return _joinedRoom && _joinedRoom->maxUserCount == 1 ? 1 : 2;
}

// ---- the room's lines ----

QString RoomState::_messageKey(const RoomMessageEntity& m) {
    // The unit separator cannot be typed, so the four parts never run into each other; "~"
    // and "=" tell a missing value from an empty one.
    auto part = [](const std::optional<QString>& v) {
        return v ? QStringLiteral("=") + *v : QStringLiteral("~");
    };
    const std::optional<qint64> sender = m.fromUser ? m.fromUser->userId : std::nullopt;
    const QChar sep(0x1f);
    // Content "hi", type "1", no time and sender 5 give "=hi", "=1", "~" and "5", joined by the
    // separator.
    return part(m.content) + sep + part(m.type) + sep + part(m.time) + sep +
           (sender ? QString::number(*sender) : QStringLiteral("~"));
}

void RoomState::replaceMessages(QList<RoomMessageEntity> messages) {
    _messages = std::move(messages);
    // The keys are rebuilt from the new list, or addMessage would refuse lines that are no longer
    // shown. Repeats inside the given list stay in it and share one key.
    _messageKeys.clear();
    for (const RoomMessageEntity& m : _messages) {
        _messageKeys.insert(_messageKey(m));
    }
}

bool RoomState::addMessage(const RoomMessageEntity& message) {
    const QString key = _messageKey(message);
    if (_messageKeys.contains(key)) {
        return false;
    }
    _messageKeys.insert(key);
    _messages.append(message);
    return true;
}

void RoomState::clearMessages() {
    _messages.clear();
    // Without this, a cleared line could not be added again.
    _messageKeys.clear();
}
