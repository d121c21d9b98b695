#pragma once
// Texts about a room's outcome that several room views share.
#include "entity/room/room_entity.h"

#include <QString>
#include <optional>

class RoomResultPresentation {
public:
    // The warning before leaving, from a freshly read room and the user's own challenge
    // result ("2" passed, "3" failed) in it.
    static QString exitMessage(const RoomEntity& room, const std::optional<QString>& personalChallengeStatus);
};
