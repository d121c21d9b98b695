#pragma once
// Texts about a room's outcome that several room views share.
#include "entity/room/room_entity.h"

#include "entity/room/room_records.h"

#include <QList>
#include <QString>
#include <optional>

class RoomResultPresentation {
public:
    // The warning before leaving, from a freshly read room and the user's own challenge
    // result ("2" passed, "3" failed) in it.
    static QString exitMessage(const RoomEntity& room, const std::optional<QString>& personalChallengeStatus);

    // The members to rank, best first: the server's ranking when it sent one, else the
    // writing and finished members by words, then the abandoned ones by words.
    static QList<RoomUserEntity> rankedMembers(const RoomEntity& room);
    static QString targetLabel(const RoomEntity& room);
    static QString scoreLabel(const RoomEntity& room, const RoomUserEntity& member);
    // The rank shown at a position (from 0) of the ranked list: "弃", "—" or the place.
    static QString rankLabel(const RoomEntity& room, const RoomUserEntity& member, int index);
    // The result of a past contest.
    static QString recordStatus(const std::optional<QString>& status, const std::optional<QString>& roomMode);
};
