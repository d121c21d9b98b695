/*
 * Holds the data records for what surrounds a room, each naming its JSON keys once in fields(),
 * where a visitor is handed a key together with the member it belongs to. Members are optional, so
 * a missing value stays distinct from 0, false or empty text. Two records have logic in the .cpp
 * file: the invitation handles its decoration map apart from fields() and works out its expiry,
 * and the entry notice builds its display text.
 */
#pragma once
// The smaller records around a writing room: the join preview, a friend's invitation, a friend
// who can be invited, a member's profile card, a chat line, a history row and the notice that
// a member entered.
#include "entity/circle/circle_author_entity.h"
#include "entity/user/decoration_item_entity.h"
#include "entity/user/user_entity.h"
#include "generated/json/json_fields.h"

#include <QDateTime>
#include <QList>

// Describes a room to someone who may join it; requiresConfirmation() and isWordRace() derive
// their answers from status, alreadyJoined and mode and store nothing.
class RoomJoinPreviewEntity : public JsonRecord<RoomJoinPreviewEntity> {
public:
    static constexpr const char* typeName = "RoomJoinPreviewEntity";

    std::optional<qint64> roomId;
    std::optional<QString> roomName;
    std::optional<QString> mode;   // the codes of RoomEntity
    std::optional<QString> status; // the codes of RoomEntity
    std::optional<qint64> target;
    std::optional<qint64> currentUserCount;
    std::optional<qint64> maxUserCount;
    std::optional<qint64> leadingWordCount;
    std::optional<qint64> serverTimeEpochMillis;
    std::optional<qint64> startedAtEpochMillis;
    std::optional<qint64> endsAtEpochMillis;
    // Null counts as not joined: status "2" with null or false here makes requiresConfirmation()
    // true, and only true turns it off.
    std::optional<bool> alreadyJoined;
    // requiresConfirmation() does not look at this, so a caller that needs both answers must test
    // both.
    std::optional<bool> canJoin;
    std::optional<QString> unavailableReason;
    // Tolerant: each element's text form, a bad value gives an empty list.
    std::optional<QList<QString>> notices;

    // Self may be const or not, so one key list can be walked both to fill a record and to write
    // it. A member left out here is not visited.
    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("roomId", s.roomId);
        v("roomName", s.roomName);
        v("mode", s.mode);
        v("status", s.status);
        v("target", s.target);
        v("currentUserCount", s.currentUserCount);
        v("maxUserCount", s.maxUserCount);
        v("leadingWordCount", s.leadingWordCount);
        v("serverTimeEpochMillis", s.serverTimeEpochMillis);
        v("startedAtEpochMillis", s.startedAtEpochMillis);
        v("endsAtEpochMillis", s.endsAtEpochMillis);
        v("alreadyJoined", s.alreadyJoined);
        v("canJoin", s.canJoin);
        v("unavailableReason", s.unavailableReason);
        v("notices", s.notices);
    }

    // A running race the user has not joined yet.
    bool requiresConfirmation() const { return status == QStringLiteral("2") && alreadyJoined != true; }
    // A null mode compares unequal to any text, so it gives false.
    bool isWordRace() const { return mode == QStringLiteral("1"); }
};

class RoomInvitationEntity : public JsonRecord<RoomInvitationEntity> {
public:
    static constexpr const char* typeName = "RoomInvitationEntity";

    std::optional<QString> inviteToken;
    std::optional<QString> inviteNo;
    std::optional<qint64> roomId;
    std::optional<qint64> inviterUserId;
    std::optional<QString> inviterNick;
    std::optional<QString> inviterAvatar;
    std::optional<bool> inviterAvatarAvailable;
    std::optional<QString> roomName;
    std::optional<QString> roomRemark;
    std::optional<QString> roomMode;
    std::optional<qint64> roomTarget;
    std::optional<qint64> currentUserCount;
    std::optional<qint64> maxUserCount;
    std::optional<bool> passwordProtected;
    std::optional<QString> expiresAt; // used only without expiresAtEpochMillis of 1 or more
    std::optional<qint64> expiresAtEpochMillis;
    // Empty when the key is absent or its value is not an object; entries in it that are not
    // objects are dropped.
    std::optional<DecorationMap> inviterDecorationMap;

    // Leaves out inviterDecorationMap; a new member needs its key here, or handling in both
    // fromJson and toJson like that map.
    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("inviteToken", s.inviteToken);
        v("inviteNo", s.inviteNo);
        v("roomId", s.roomId);
        v("inviterUserId", s.inviterUserId);
        v("inviterNick", s.inviterNick);
        v("inviterAvatar", s.inviterAvatar);
        v("inviterAvatarAvailable", s.inviterAvatarAvailable);
        v("roomName", s.roomName);
        v("roomRemark", s.roomRemark);
        v("roomMode", s.roomMode);
        v("roomTarget", s.roomTarget);
        v("currentUserCount", s.currentUserCount);
        v("maxUserCount", s.maxUserCount);
        v("passwordProtected", s.passwordProtected);
        v("expiresAt", s.expiresAt);
        v("expiresAtEpochMillis", s.expiresAtEpochMillis);
    }

    // The generated fields, then "inviterDecorationMap" (DecorationItemEntity::parseMap).
    static RoomInvitationEntity fromJson(const Json& map);
    Json toJson() const;

    // Returns a copy, none when the map or that slot is missing.
    std::optional<DecorationItemEntity> inviterAvatarFrame() const {
        return DecorationItemEntity::slot(inviterDecorationMap, QStringLiteral("avatar_frame"));
    }
    // When the invitation expires: the epoch milliseconds when 1 or more, else the expiresAt
    // text; none when neither gives a representable time.
    std::optional<QDateTime> expiration() const;
};

class RoomInvitationFriendEntity : public JsonRecord<RoomInvitationFriendEntity> {
public:
    static constexpr const char* typeName = "RoomInvitationFriendEntity";

    std::optional<CircleAuthorEntity> user;
    // Nothing here limits the text to these three, so callers need a branch for other values and
    // for null.
    std::optional<QString> availability; // "AVAILABLE", "IN_ROOM", "OFFLINE"

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("user", s.user);
        v("availability", s.availability);
    }
};

// Combines a user's card with two status texts and two flags; a null owner or canKick is left for
// the caller to settle.
class RoomMemberProfileEntity : public JsonRecord<RoomMemberProfileEntity> {
public:
    static constexpr const char* typeName = "RoomMemberProfileEntity";

    std::optional<CircleAuthorEntity> user;
    std::optional<QString> roomStatus;
    std::optional<QString> roomUserStatus;
    std::optional<bool> owner;
    std::optional<bool> canKick;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("user", s.user);
        v("roomStatus", s.roomStatus);
        v("roomUserStatus", s.roomUserStatus);
        v("owner", s.owner);
        v("canKick", s.canKick);
    }
};

// A line whose meaning hangs on type; fromUser can be empty, so test it before reading a nick.
class RoomMessageEntity : public JsonRecord<RoomMessageEntity> {
public:
    static constexpr const char* typeName = "RoomMessageEntity";

    std::optional<QString> content;
    std::optional<UserEntity> fromUser; // none for the room's own messages
    std::optional<QString> type;        // "1" chat, "2" room message, else a notice line
    std::optional<QString> time;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("content", s.content);
        v("fromUser", s.fromUser);
        v("type", s.type);
        v("time", s.time);
    }
};

// A history row. participate and progress are text, not numbers, so they need converting before
// any arithmetic.
class RoomPkRecordEntity : public JsonRecord<RoomPkRecordEntity> {
public:
    static constexpr const char* typeName = "RoomPkRecordEntity";

    std::optional<qint64> id;
    std::optional<qint64> userId;
    std::optional<QString> participate;
    std::optional<QString> progress;
    std::optional<QString> roomMode; // "1" words, "2" minutes, "3" challenge
    // A different code set from RoomChallengeProgressEntity, where "1" is under way, "2" passed
    // and "4" abandoned. Its isFinished() test must not be copied here: "2" would count an
    // abandoned row as finished.
    std::optional<QString> status;   // "1" completed, "2" abandoned, "3" failed
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("userId", s.userId);
        v("participate", s.participate);
        v("progress", s.progress);
        v("roomMode", s.roomMode);
        v("status", s.status);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
    }
};

// Announces that a member entered; content() uses only the nick of fromUser, and the ids and the
// time do not influence the text.
class RoomEntryNoticeEntity : public JsonRecord<RoomEntryNoticeEntity> {
public:
    static constexpr const char* typeName = "RoomEntryNoticeEntity";

    std::optional<QString> eventId;
    std::optional<qint64> roomId;
    std::optional<qint64> occurredAtEpochMillis;
    std::optional<UserEntity> fromUser;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("eventId", s.eventId);
        v("roomId", s.roomId);
        v("occurredAtEpochMillis", s.occurredAtEpochMillis);
        v("fromUser", s.fromUser);
    }

    // "尊贵的" + the entrant's nickname on one line + "进入了拼字房间"; "会员" without one.
    QString content() const;
};
