#pragma once
// The invitation page, its reward stages and the invited users (or the inviter) with the
// decorations they wear. Every field may be absent and starts absent, except the reward
// stages, which are always a list.
#include "entity/user/decoration_item_entity.h"
#include "generated/json/json_fields.h"

#include <QList>

class InviteUserEntity : public JsonRecord<InviteUserEntity> {
public:
    static constexpr const char* typeName = "InviteUserEntity";

    std::optional<qint64> userId;
    std::optional<QString> nick;
    std::optional<QString> avatar;
    std::optional<bool> avatarAvailable; // absent counts as true
    std::optional<QString> createdAt;
    std::optional<QString> bindAt;
    std::optional<DecorationMap> decorationMap;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("userId", s.userId);
        v("nick", s.nick);
        v("avatar", s.avatar);
        v("avatarAvailable", s.avatarAvailable);
        v("createdAt", s.createdAt);
        v("bindAt", s.bindAt);
    }

    // The generated fields, then "decorationMap" (DecorationItemEntity::parseMap).
    static InviteUserEntity fromJson(const Json& map);
    Json toJson() const;

    std::optional<DecorationItemEntity> avatarFrame() const {
        return DecorationItemEntity::slot(decorationMap, QStringLiteral("avatar_frame"));
    }
};

class InviteRewardStageEntity : public JsonRecord<InviteRewardStageEntity> {
public:
    static constexpr const char* typeName = "InviteRewardStageEntity";

    std::optional<QString> stageCode; // none: the stage cannot be claimed
    std::optional<QString> stageName;
    std::optional<qint64> requiredInviteCount;
    std::optional<qint64> awardGold;
    std::optional<QString> description;
    std::optional<qint64> sort;
    std::optional<QString> claimStatus; // "claimed", "available", anything else in progress
    std::optional<bool> canClaim;
    std::optional<QString> claimedAt;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("stageCode", s.stageCode);
        v("stageName", s.stageName);
        v("requiredInviteCount", s.requiredInviteCount);
        v("awardGold", s.awardGold);
        v("description", s.description);
        v("sort", s.sort);
        v("claimStatus", s.claimStatus);
        v("canClaim", s.canClaim);
        v("claimedAt", s.claimedAt);
    }

    // Independent of each other: a stage may be both, and the view asks isClaimed first.
    bool isClaimed() const { return claimStatus == QStringLiteral("claimed"); }
    bool isAvailable() const { return claimStatus == QStringLiteral("available") || canClaim == true; }
};

class InviteHomeEntity : public JsonRecord<InviteHomeEntity> {
public:
    static constexpr const char* typeName = "InviteHomeEntity";

    std::optional<QString> inviteCode;
    std::optional<QString> inviteUrl; // blank: the poster encodes the download page
    std::optional<qint64> invitedCount;
    std::optional<bool> canBindInviteCode;
    std::optional<InviteUserEntity> inviter;
    QList<InviteRewardStageEntity> rewardStages;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("inviteCode", s.inviteCode);
        v("inviteUrl", s.inviteUrl);
        v("invitedCount", s.invitedCount);
        v("canBindInviteCode", s.canBindInviteCode);
        v("inviter", s.inviter);
        v("rewardStages", s.rewardStages, JsonFields::strictList);
    }
};
