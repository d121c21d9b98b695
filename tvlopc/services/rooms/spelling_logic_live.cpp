// The live room's side of the controller: the member counters the seat caption and the race
// bar decide on, and sending to the room chat.
#include "services/rooms/spelling_logic.h"

#include "data/socket/packet.h"
#include "data/socket/socket.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"

namespace {

void liveRoomToast(const QString& text) {
    ErrorZone::spawn(HUDUtil::showToast(text));
}

} // namespace

// Gives 0 when no room is joined, so callers need no check of their own. The status is compared as
// a whole string, and a member whose status matches none of the counters below is in none of them.
int SpellingLogic::_countMembers(const QString& status) const {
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

int SpellingLogic::readyUserCount() const {
    return _countMembers(QStringLiteral("2"));
}

int SpellingLogic::unReadyCount() const {
    return _countMembers(QStringLiteral("1"));
}

int SpellingLogic::abstainUserCount() const {
    return _countMembers(QStringLiteral("6"));
}

int SpellingLogic::runningUserCount() const {
    return _countMembers(QStringLiteral("3"));
}

// Only a room whose maxUserCount is 1 can start with one member. Without a joined room the answer
// is 2, and since every counter is then 0, isPreparedAll is false.
int SpellingLogic::requiredStartUserCount() const {
    return _joinedRoom && _joinedRoom->maxUserCount == 1 ? 1 : 2;
}

// Statuses 2, 2 and 6 pass: two are ready, two are required and no member has status 1. Statuses
// 2, 2 and 1 fail on the second test.
bool SpellingLogic::isPreparedAll() const {
    return readyUserCount() >= requiredStartUserCount() && unReadyCount() == 0;
}

bool SpellingLogic::isPreparedSelf() const {
    const std::optional<RoomUserEntity> me = myRoomUser();
    return me && me->status == QLatin1String("2");
}

bool SpellingLogic::sendRoomMessage(const QString& text) {
    const QString content = text.trimmed();
    if (content.isEmpty()) {
        liveRoomToast(QStringLiteral("请输入要发送的内容"));
        return false;
    }
    // The id is optional and is dereferenced for the packet below, so a room without one has to
    // stop here.
    if (!_joinedRoom || !_joinedRoom->id) {
        liveRoomToast(QStringLiteral("您还未加入拼字房间"));
        return false;
    }
    if (!isRoomActiveForCurrentUser(_joinedRoom)) {
        _clearAfterServerConfirmation();
        liveRoomToast(QStringLiteral("房间已结束拼字"));
        return false;
    }
    if (!isCurrentDeviceRoom(*_joinedRoom)) {
        liveRoomToast(QStringLiteral("请先切换至当前设备"));
        return false;
    }
    Socket& socket = Socket::instance();
    if (socket.state() == ConnectionState::connected && socket.loggedIn()) {
        const Json body{{"roomId", *_joinedRoom->id}, {"content", content.toStdString()}};
        // The link can drop between the check and the send; the text is then kept.
        if (socket.sendPacket(Packet::createPacket(body, commandSendChat))) {
            return true;
        }
    } else {
        // The message is not queued for the new connection. Both this path and a refused send end
        // in the toast and false, which tells the caller that nothing was sent.
        socket.connectSocket();
    }
    liveRoomToast(QStringLiteral("正在连接房间，请稍后再试"));
    return false;
}
