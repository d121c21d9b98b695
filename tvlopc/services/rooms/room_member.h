#pragma once
// The signed-in user's seat in a room, none when the user is not among its members.
#include "data/account/account.h"
#include "entity/room/room_entity.h"

namespace RoomMember {

inline const RoomUserEntity* ofSignedInUser(const RoomEntity& room) {
    const qint64 uid = Account::instance().userId();
    for (const RoomUserEntity& member : room.roomUserList) {
        if (member.userId && *member.userId == uid) {
            return &member;
        }
    }
    return nullptr;
}

inline RoomUserEntity* ofSignedInUser(RoomEntity& room) {
    return const_cast<RoomUserEntity*>(ofSignedInUser(static_cast<const RoomEntity&>(room)));
}

} // namespace RoomMember
