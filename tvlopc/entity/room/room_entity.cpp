/*
 * Turns JSON into room records and back. A room response goes through
 * RoomEntity::fromResponseData, which reads the room object first and then fills in members,
 * organizer level, challenge progress, ranking and rule version from the response's top level. The
 * helpers in the unnamed namespace fetch top-level values and check lists and objects, so a wrong
 * shape raises JsonConvertError and no partly filled room is returned. Members pass through
 * RoomUserEntity::fromJson, which adds the decoration map that fields() leaves out.
 */
#include "entity/room/room_entity.h"

RoomUserEntity RoomUserEntity::fromJson(const Json& map) {
    RoomUserEntity member = JsonFields::read<RoomUserEntity>(map);
    member.decorationMap = DecorationItemEntity::readMap(map, "decorationMap");
    return member;
}

Json RoomUserEntity::toJson() const {
    Json out = JsonFields::write(*this);
    // With no map this writes null, so the key is present in the output either way.
    out["decorationMap"] = DecorationItemEntity::writeMap(decorationMap);
    return out;
}

namespace {

// Gives a shared null for an absent key, so callers treat absent and null alike; otherwise the
// result refers into the response, which must outlive it.
const Json& responseValue(const Json& response, const char* key) {
    static const Json null;
    auto it = response.find(key);
    return it == response.end() ? null : *it;
}

const Json& responseArray(const Json& value, const char* key) {
    if (!value.is_array()) {
        throw JsonConvertError(QStringLiteral("房间响应的 ") + QLatin1String(key) +
                               QStringLiteral(" 不是列表"));
    }
    return value;
}

const Json& responseObject(const Json& value, const char* key) {
    if (!value.is_object()) {
        throw JsonConvertError(QStringLiteral("房间响应的 ") + QLatin1String(key) +
                               QStringLiteral(" 不是对象"));
    }
    return value;
}

// An integer number as it is; any other value's text form (null as "") by the integer grammar.
std::optional<qint64> integerOf(const Json& value) {
    if (value.is_number_integer()) {
        if (auto same = jsonConvert().convert<qint64>(value)) {
            return same;
        }
    }
    return JsonConvert::parseIntegerText(value.is_null() ? QString() : JsonConvert::textForm(value));
}

} // namespace

RoomEntity RoomEntity::fromResponseData(const Json& response) {
    RoomEntity room = JsonFields::read<RoomEntity>(responseObject(responseValue(response, "room"), "room"));

    // Required: an absent or null list fails the array check, unlike challengeProgressList below.
    for (const Json& element : responseArray(responseValue(response, "roomUserList"), "roomUserList")) {
        room.roomUserList.append(RoomUserEntity::fromJson(responseObject(element, "roomUserList")));
    }

    // The top level's values replace the room's own, absent ones included.
    room.ownerOrganizerLevel = integerOf(responseValue(response, "ownerOrganizerLevel"));
    const Json& levelName = responseValue(response, "ownerOrganizerLevelName");
    room.ownerOrganizerLevelName =
        levelName.is_null() ? std::nullopt : std::optional<QString>(JsonConvert::textForm(levelName));

    const Json& progress = responseValue(response, "challengeProgressList");
    if (!progress.is_null()) {
        for (const Json& element : responseArray(progress, "challengeProgressList")) {
            room.challengeProgressList.append(JsonFields::read<RoomChallengeProgressEntity>(
                responseObject(element, "challengeProgressList")));
        }
    }

    const Json& ranking = responseValue(response, "rankingUserIds");
    // Null leaves the ranking unset, while an empty list sets an empty one.
    if (!ranking.is_null()) {
        QList<qint64> ids;
        for (const Json& element : responseArray(ranking, "rankingUserIds")) {
            std::optional<qint64> id = JsonConvert::parseIntegerText(JsonConvert::textForm(element));
            if (!id) {
                throw JsonConvertError(QStringLiteral("房间排名中的用户 ID 不是整数: ") +
                                       JsonConvert::textForm(element).left(64));
            }
            ids.append(*id);
        }
        room.rankingUserIds = ids;
    }

    const Json& version = responseValue(response, "settlementRuleVersion");
    // Absent or null counts as version 1.
    room.settlementRuleVersion = JsonConvert::parseIntegerText(
        version.is_null() ? QStringLiteral("1") : JsonConvert::textForm(version));
    return room;
}

std::optional<RoomChallengeProgressEntity>
RoomEntity::challengeProgressFor(std::optional<qint64> userId) const {
    // Needed because two empty optionals compare equal: without it a record lacking a userId would
    // match a null argument.
    if (!userId) {
        return std::nullopt;
    }
    for (const RoomChallengeProgressEntity& p : challengeProgressList) {
        if (p.userId == userId) {
            return p;
        }
    }
    return std::nullopt;
}
