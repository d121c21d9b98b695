#pragma once
// A writing room with its members and, in memory, the rest of a room response.
#include "entity/user/decoration_item_entity.h"
#include "generated/json/json_fields.h"

#include <QList>

// One member of a room.
class RoomUserEntity : public JsonRecord<RoomUserEntity> {
public:
    static constexpr const char* typeName = "RoomUserEntity";

    std::optional<qint64> id;
    std::optional<qint64> roomId;
    std::optional<qint64> userId;
    std::optional<QString> userNick;
    std::optional<QString> userAvatar;
    std::optional<bool> userAvatarAvailable; // only false hides the avatar
    std::optional<qint64> deviceId;
    std::optional<QString> deviceName;
    std::optional<QString> deviceUuid;
    std::optional<qint64> wordCount;
    std::optional<QString> status; // "1" waiting, "2" ready, "3" writing, "4" finished, "6" abandoned
    std::optional<qint64> joinIndex;
    std::optional<QString> lastWriteAt;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;
    std::optional<DecorationMap> decorationMap;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("roomId", s.roomId);
        v("userId", s.userId);
        v("userNick", s.userNick);
        v("userAvatar", s.userAvatar);
        v("userAvatarAvailable", s.userAvatarAvailable);
        v("deviceId", s.deviceId);
        v("deviceName", s.deviceName);
        v("deviceUuid", s.deviceUuid);
        v("wordCount", s.wordCount);
        v("status", s.status);
        v("joinIndex", s.joinIndex);
        v("lastWriteAt", s.lastWriteAt);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
    }

    // The generated fields, then "decorationMap" (DecorationItemEntity::parseMap).
    static RoomUserEntity fromJson(const Json& map);
    Json toJson() const;

    std::optional<DecorationItemEntity> avatarFrame() const {
        return DecorationItemEntity::slot(decorationMap, QStringLiteral("avatar_frame"));
    }
};

// One member's progress in a challenge room.
class RoomChallengeProgressEntity : public JsonRecord<RoomChallengeProgressEntity> {
public:
    static constexpr const char* typeName = "RoomChallengeProgressEntity";

    std::optional<qint64> id;
    std::optional<qint64> roomId;
    std::optional<qint64> userId;
    std::optional<qint64> currentStageNo;
    std::optional<qint64> currentStageWordCount;
    std::optional<qint64> totalWordCount;
    std::optional<qint64> completedStageCount;
    std::optional<QString> status; // "1" under way, "2" passed, "3" failed, "4" abandoned
    std::optional<QString> currentStageStartedAt;
    std::optional<QString> completedAt;
    std::optional<QString> failedAt;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("roomId", s.roomId);
        v("userId", s.userId);
        v("currentStageNo", s.currentStageNo);
        v("currentStageWordCount", s.currentStageWordCount);
        v("totalWordCount", s.totalWordCount);
        v("completedStageCount", s.completedStageCount);
        v("status", s.status);
        v("currentStageStartedAt", s.currentStageStartedAt);
        v("completedAt", s.completedAt);
        v("failedAt", s.failedAt);
    }

    // Passed or failed; abandoned is not finished by this test.
    bool isFinished() const { return status == QStringLiteral("2") || status == QStringLiteral("3"); }
};

class RoomEntity : public JsonRecord<RoomEntity> {
public:
    static constexpr const char* typeName = "RoomEntity";

    std::optional<qint64> id;
    std::optional<qint64> ownerUserId;
    std::optional<QString> name;
    std::optional<QString> remark;
    std::optional<qint64> maxUserCount;
    std::optional<QString> mode; // "1" words, "2" minutes, "3" challenge
    std::optional<qint64> target;
    std::optional<QString> password;
    std::optional<QString> status; // "1" waiting, "2" started, "3" closed
    std::optional<qint64> autoStart;
    std::optional<bool> allowMidJoin;
    std::optional<qint64> challengeDifficulty;
    std::optional<QString> challengeConfig; // the stage plan as JSON text
    std::optional<QString> startedAt;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;
    std::optional<qint64> ownerOrganizerLevel;
    std::optional<QString> ownerOrganizerLevelName;

    // In memory: the rest of a room response, filled by fromResponseData, never written.
    QList<RoomUserEntity> roomUserList;
    QList<RoomChallengeProgressEntity> challengeProgressList;
    std::optional<QList<qint64>> rankingUserIds;
    std::optional<qint64> settlementRuleVersion;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("ownerUserId", s.ownerUserId);
        v("name", s.name);
        v("remark", s.remark);
        v("maxUserCount", s.maxUserCount);
        v("mode", s.mode);
        v("target", s.target);
        v("password", s.password);
        v("status", s.status);
        v("autoStart", s.autoStart);
        v("allowMidJoin", s.allowMidJoin);
        v("challengeDifficulty", s.challengeDifficulty);
        v("challengeConfig", s.challengeConfig);
        v("startedAt", s.startedAt);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
        v("ownerOrganizerLevel", s.ownerOrganizerLevel);
        v("ownerOrganizerLevelName", s.ownerOrganizerLevelName);
    }

    // The room of a room response with its members, challenge progress, ranking and
    // settlement rule version. A malformed response raises JsonConvertError; nothing is
    // caught inside.
    static RoomEntity fromResponseData(const Json& response);

    bool isChallengeMode() const { return mode == QStringLiteral("3"); }
    // The first progress record of the user; none for a null user id.
    std::optional<RoomChallengeProgressEntity> challengeProgressFor(std::optional<qint64> userId) const;
};
