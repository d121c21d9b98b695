/*
 * Maps the community's profile, message and check-in data between JSON and typed records, without
 * any logic of its own. Each class names its JSON keys once in fields(), and nested records such
 * as the author are members of the larger ones. Single values are optional, so a missing one can
 * be told from 0 or false; lists have no such state, and an empty list doesn't say why it is
 * empty.
 */
#pragma once
// The community's people and the user's own community state: a member's profile, a
// notification of the message centre and the daily check-in records.
#include "entity/circle/circle_author_entity.h"
#include "generated/json/json_fields.h"

#include <QList>

// Joins a member's public details with counts and with flags for how the profile relates to the
// user. The author record has self and followedByMe flags of its own; nothing here keeps the two
// sets in step, so code that changes a flag must consider both.
class CircleUserProfileEntity : public JsonRecord<CircleUserProfileEntity> {
public:
    static constexpr const char* typeName = "CircleUserProfileEntity";

    std::optional<CircleAuthorEntity> user;
    std::optional<qint64> followingCount;
    std::optional<qint64> followerCount;
    std::optional<qint64> friendCount;
    std::optional<qint64> badgeCount;
    std::optional<qint64> postCount;
    std::optional<qint64> commentCount;
    std::optional<qint64> favoriteCount;
    std::optional<qint64> likedPostCount;
    std::optional<qint64> receivedLikeCount;
    std::optional<qint64> receivedFavoriteCount;
    std::optional<qint64> receivedCommentSupportCount;
    std::optional<qint64> receivedInteractionCount;
    std::optional<qint64> joinedDays;
    std::optional<bool> self;
    std::optional<bool> followed;
    std::optional<bool> blocked;

    // The quoted keys are the JSON names, so a member can be renamed freely but a changed key
    // breaks the exchange. Self can be const or not, which lets one list serve both reading and
    // writing.
    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("user", s.user);
        v("followingCount", s.followingCount);
        v("followerCount", s.followerCount);
        v("friendCount", s.friendCount);
        v("badgeCount", s.badgeCount);
        v("postCount", s.postCount);
        v("commentCount", s.commentCount);
        v("favoriteCount", s.favoriteCount);
        v("likedPostCount", s.likedPostCount);
        v("receivedLikeCount", s.receivedLikeCount);
        v("receivedFavoriteCount", s.receivedFavoriteCount);
        v("receivedCommentSupportCount", s.receivedCommentSupportCount);
        v("receivedInteractionCount", s.receivedInteractionCount);
        v("joinedDays", s.joinedDays);
        v("self", s.self);
        v("followed", s.followed);
        v("blocked", s.blocked);
    }
};

class CircleMessageEntity : public JsonRecord<CircleMessageEntity> {
public:
    static constexpr const char* typeName = "CircleMessageEntity";

    std::optional<qint64> id;
    // An empty value falls under interaction too, since 2 alone marks a system message.
    std::optional<qint64> messageType; // 2 system, else interaction
    std::optional<QString> actionType;
    std::optional<QString> title;
    std::optional<QString> content;
    std::optional<CircleAuthorEntity> actor;
    std::optional<QString> relatedType; // "post" is the one kind acted on
    // Has meaning only together with relatedType, which says what kind of thing the id belongs to.
    std::optional<qint64> relatedId;
    // Three states: a caller has to decide how an empty value is shown, as it is neither read nor
    // unread.
    std::optional<bool> read;
    std::optional<QString> createdAt;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("messageType", s.messageType);
        v("actionType", s.actionType);
        v("title", s.title);
        v("content", s.content);
        v("actor", s.actor);
        v("relatedType", s.relatedType);
        v("relatedId", s.relatedId);
        v("read", s.read);
        v("createdAt", s.createdAt);
    }
};

// Both values stay as text; the date isn't parsed here, so a caller that needs a calendar date
// must convert it and handle bad text.
class CircleCheckInRecordEntity : public JsonRecord<CircleCheckInRecordEntity> {
public:
    static constexpr const char* typeName = "CircleCheckInRecordEntity";

    std::optional<QString> date;
    std::optional<QString> type;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("date", s.date);
        v("type", s.type);
    }
};

// Holds the check-in state with its reward, day counts and make-up terms. checkedIn and rewarded
// are separate flags, so neither may be inferred from the other.
class CircleCheckInStatusEntity : public JsonRecord<CircleCheckInStatusEntity> {
public:
    static constexpr const char* typeName = "CircleCheckInStatusEntity";

    std::optional<bool> checkedIn;
    std::optional<bool> rewarded;
    std::optional<qint64> awardGold;
    std::optional<qint64> currentGold;
    std::optional<QString> taskName;
    std::optional<QString> message;
    std::optional<qint64> totalDays;
    std::optional<qint64> continuousDays;
    std::optional<qint64> maxContinuousDays;
    std::optional<qint64> rankNo;
    // The default isn't stored: the optional stays empty, and the reader of the field has to apply
    // the 10 itself, for instance with value_or(10).
    std::optional<qint64> makeupCostGold; // none reads as 10
    std::optional<qint64> makeupLimitDays;
    QList<QString> missedDates;
    QList<CircleCheckInRecordEntity> recentRecords;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("checkedIn", s.checkedIn);
        v("rewarded", s.rewarded);
        v("awardGold", s.awardGold);
        v("currentGold", s.currentGold);
        v("taskName", s.taskName);
        v("message", s.message);
        v("totalDays", s.totalDays);
        v("continuousDays", s.continuousDays);
        v("maxContinuousDays", s.maxContinuousDays);
        v("rankNo", s.rankNo);
        v("makeupCostGold", s.makeupCostGold);
        v("makeupLimitDays", s.makeupLimitDays);
        // Both lists use the strictList mode, as the ranking list below does; a new list field
        // should choose its mode deliberately.
        v("missedDates", s.missedDates, JsonFields::strictList);
        v("recentRecords", s.recentRecords, JsonFields::strictList);
    }
};

// One line of a ranking. It must be defined before CircleCheckInRankEntity, whose optional myRank
// needs the complete type.
class CircleCheckInRankItemEntity : public JsonRecord<CircleCheckInRankItemEntity> {
public:
    static constexpr const char* typeName = "CircleCheckInRankItemEntity";

    std::optional<qint64> rankNo;
    // Kept beside the optional user record, so the line can still be tied to a member when user is
    // empty.
    std::optional<qint64> userId;
    std::optional<qint64> totalDays;
    std::optional<qint64> continuousDays;
    std::optional<qint64> maxContinuousDays;
    std::optional<QString> lastCheckInDate;
    std::optional<CircleAuthorEntity> user;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("rankNo", s.rankNo);
        v("userId", s.userId);
        v("totalDays", s.totalDays);
        v("continuousDays", s.continuousDays);
        v("maxContinuousDays", s.maxContinuousDays);
        v("lastCheckInDate", s.lastCheckInDate);
        v("user", s.user);
    }
};

class CircleCheckInRankEntity : public JsonRecord<CircleCheckInRankEntity> {
public:
    static constexpr const char* typeName = "CircleCheckInRankEntity";

    std::optional<QString> rankType;
    QList<CircleCheckInRankItemEntity> list;
    // Separate from list, so the user's own rank can be present without appearing there; if it
    // appears in both, these are two independent copies.
    std::optional<CircleCheckInRankItemEntity> myRank;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("rankType", s.rankType);
        v("list", s.list, JsonFields::strictList);
        v("myRank", s.myRank);
    }
};
