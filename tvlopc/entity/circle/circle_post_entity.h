/*
 * Holds a community post and its parts as plain value records that a visitor can walk by JSON key.
 * Single values are optional, so a missing value stays distinct from false, zero or an empty text,
 * while lists are plain and simply start empty. Each record names its keys and members in a static
 * fields() template, and CirclePostEntity nests the smaller records by value. Two of its flags,
 * pointsUnlock and canReadFull, decide how much text a reader gets, and both reading methods at
 * its end rest on them.
 */
#pragma once
// A community post and what is shown inside one: pictures, the first comment, a poll with its
// options, a points red packet, a topic and the supporters.
#include "entity/circle/circle_author_entity.h"
#include "generated/json/json_fields.h"

#include <QList>

// One picture of a post.
class CirclePostImageEntity : public JsonRecord<CirclePostImageEntity> {
public:
    static constexpr const char* typeName = "CirclePostImageEntity";

    std::optional<qint64> id;
    std::optional<qint64> postId;
    std::optional<qint64> userId;
    std::optional<QString> qiniuKey; // object-storage key; blank is not shown
    std::optional<QString> auditPreviewUrl;
    std::optional<qint64> sort;
    std::optional<qint64> width;
    std::optional<qint64> height;
    std::optional<qint64> sizeBytes;
    std::optional<bool> imageAvailable; // null counts as available

    // Self is deduced from the argument, so this one list serves const and mutable records alike.
    // The visitor reaches only what is listed: a new member needs a line here too. The strings are
    // the JSON keys, so a member can be renamed freely as long as its string stays the same.
    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("postId", s.postId);
        v("userId", s.userId);
        v("qiniuKey", s.qiniuKey);
        v("auditPreviewUrl", s.auditPreviewUrl);
        v("sort", s.sort);
        v("width", s.width);
        v("height", s.height);
        v("sizeBytes", s.sizeBytes);
        v("imageAvailable", s.imageAvailable);
    }
};

// The first comment shown under a post in lists.
class CirclePostFirstCommentEntity : public JsonRecord<CirclePostFirstCommentEntity> {
public:
    static constexpr const char* typeName = "CirclePostFirstCommentEntity";

    std::optional<qint64> id;
    std::optional<qint64> userId;
    std::optional<QString> authorNick;
    std::optional<QString> content;
    // Kept as text and not parsed here, unlike the numeric createdAt of CorrectionTaskEntity.
    std::optional<QString> createdAt;

    // The visitor comes in by const reference, so its call operator must be const and must accept
    // the type of every member listed.
    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("userId", s.userId);
        v("authorNick", s.authorNick);
        v("content", s.content);
        v("createdAt", s.createdAt);
    }
};

// One option of a poll.
class CirclePollOptionEntity : public JsonRecord<CirclePollOptionEntity> {
public:
    static constexpr const char* typeName = "CirclePollOptionEntity";

    std::optional<qint64> id;
    std::optional<QString> optionText;
    std::optional<qint64> voteCount;
    std::optional<qint64> sort;
    // Filled from its own key, apart from the poll's myOptionIds; code that changes one of them
    // locally has to update the other itself.
    std::optional<bool> selected;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("optionText", s.optionText);
        v("voteCount", s.voteCount);
        v("sort", s.sort);
        v("selected", s.selected);
    }
};

// A poll; a vote replaces the post's poll.
class CirclePollEntity : public JsonRecord<CirclePollEntity> {
public:
    static constexpr const char* typeName = "CirclePollEntity";

    std::optional<qint64> id;
    std::optional<QString> title;
    std::optional<bool> multipleChoice;
    // Carried as its own value and not summed from the options' voteCount, so a local change to an
    // option does not alter it.
    std::optional<qint64> totalVoteCount;
    std::optional<bool> voted;
    // Not optional, so an empty list is the only way to hold "none", whereas voted beside it can
    // also be null.
    QList<qint64> myOptionIds;
    QList<CirclePollOptionEntity> optionList;
    std::optional<QString> endAt;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("title", s.title);
        v("multipleChoice", s.multipleChoice);
        v("totalVoteCount", s.totalVoteCount);
        v("voted", s.voted);
        // Lists go through the visitor's three-argument form with strictList. The editor lists
        // that pass the same flag note that a bad element fails the whole reply, while the edits
        // of CorrectionResultEntity, passed without it, are emptied instead.
        v("myOptionIds", s.myOptionIds, JsonFields::strictList);
        v("optionList", s.optionList, JsonFields::strictList);
        v("endAt", s.endAt);
    }
};

// The points red packet of a post.
class CircleRedPacketEntity : public JsonRecord<CircleRedPacketEntity> {
public:
    static constexpr const char* typeName = "CircleRedPacketEntity";

    std::optional<qint64> id;
    // The amounts and counts below are independent optionals and no remainder is stored. Code that
    // subtracts claimed from total must first settle what a null on either side means.
    std::optional<qint64> totalGold;
    std::optional<qint64> totalCount;
    std::optional<qint64> perUserGold;
    std::optional<qint64> claimedGold;
    std::optional<qint64> claimedCount;
    std::optional<qint64> refundedGold;
    std::optional<qint64> status;
    std::optional<bool> available; // null counts as ended
    std::optional<QString> expireAt;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("totalGold", s.totalGold);
        v("totalCount", s.totalCount);
        v("perUserGold", s.perUserGold);
        v("claimedGold", s.claimedGold);
        v("claimedCount", s.claimedCount);
        v("refundedGold", s.refundedGold);
        v("status", s.status);
        v("available", s.available);
        v("expireAt", s.expireAt);
    }
};

// A topic.
class CircleTopicEntity : public JsonRecord<CircleTopicEntity> {
public:
    static constexpr const char* typeName = "CircleTopicEntity";

    std::optional<qint64> id;
    std::optional<QString> name;
    std::optional<QString> description;
    std::optional<qint64> postCount;
    std::optional<qint64> heatValue;
    std::optional<qint64> rankHeatValue;
    std::optional<QString> rankTag;
    std::optional<QString> createdAt;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("name", s.name);
        v("description", s.description);
        v("postCount", s.postCount);
        v("heatValue", s.heatValue);
        v("rankHeatValue", s.rankHeatValue);
        v("rankTag", s.rankTag);
        v("createdAt", s.createdAt);
    }
};

// One user who supported the author with points.
class CircleSupporterEntity : public JsonRecord<CircleSupporterEntity> {
public:
    static constexpr const char* typeName = "CircleSupporterEntity";

    std::optional<qint64> id;
    // An optional holds its value inline, so the full CircleAuthorEntity type is needed here and a
    // forward declaration would not compile.
    std::optional<CircleAuthorEntity> user;
    std::optional<qint64> gold;
    std::optional<QString> createdAt;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("user", s.user);
        v("gold", s.gold);
        v("createdAt", s.createdAt);
    }
};

// A post.
class CirclePostEntity : public JsonRecord<CirclePostEntity> {
public:
    static constexpr const char* typeName = "CirclePostEntity";

    std::optional<qint64> id;
    std::optional<QString> title;
    std::optional<QString> content; // views show visibleContent()
    std::optional<QString> summary;
    std::optional<QString> coverImage;       // object-storage key
    // Null leans towards showing the picture, so test for an explicit false; value_or(false) would
    // turn a missing flag into a hidden cover.
    std::optional<bool> coverImageAvailable; // null counts as available
    std::optional<bool> aiGenerated;
    std::optional<bool> supportEnabled;
    std::optional<bool> commentClosed;
    // Only an explicit true can lock the text. Null and false both leave it fully readable,
    // because the reading methods compare with true.
    std::optional<bool> pointsUnlock;
    std::optional<qint64> unlockGold;
    // visibleContent() takes null as 25 and holds the value to 5..50, so 0 still shows 5 % and 100
    // shows only half of a locked text.
    std::optional<qint64> previewPercent; // readable share before the unlock
    // Only an explicit true lifts the lock; with null a points-unlock post stays cut to its
    // preview.
    std::optional<bool> canReadFull;
    // Separate from the size of imageList; nothing here keeps the two equal.
    std::optional<qint64> imageCount;
    std::optional<qint64> unlockCount;
    // A text of digits, whereas editStatus below is a number: a published post compares with "2",
    // a published edit with 2.
    std::optional<QString> status; // "1" review, "2" published, "3" rejected, "4" hidden, "5" deleted
    std::optional<QString> reviewReason;
    std::optional<bool> top;
    std::optional<bool> bottom;
    std::optional<bool> feedSelfOnly;
    std::optional<bool> essence;
    std::optional<bool> announcement;
    std::optional<bool> activity;
    std::optional<qint64> viewCount;
    std::optional<qint64> likeCount;
    std::optional<qint64> commentCount;
    std::optional<qint64> favoriteCount;
    std::optional<qint64> shareCount;
    std::optional<qint64> supportCount;
    std::optional<qint64> supportUserCount;
    std::optional<qint64> heatValue;
    std::optional<bool> liked;
    std::optional<bool> favorited;
    std::optional<bool> pendingEdit;
    std::optional<qint64> pendingEditId;
    std::optional<qint64> editId;
    std::optional<qint64> editStatus; // 2 published, 3 rejected
    std::optional<QString> editReviewReason;
    std::optional<QString> editCreatedAt;
    std::optional<QString> editReviewedAt;
    std::optional<QString> publishedAt;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;
    std::optional<CircleAuthorEntity> author;
    // These nested records are optional so that "no poll" differs from a poll with empty fields;
    // check for a value before reading into one. They are stored by value, which is why their
    // classes must be defined above this one.
    std::optional<CircleTopicEntity> topic;
    std::optional<CirclePostFirstCommentEntity> firstComment;
    std::optional<CirclePollEntity> poll;
    std::optional<CircleRedPacketEntity> redPacket;
    QList<CirclePostImageEntity> imageList;
    QList<CircleSupporterEntity> supporterList;

    // Keep this list in step with the members above: one left out here still compiles but is
    // passed over by the visitor.
    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("title", s.title);
        v("content", s.content);
        v("summary", s.summary);
        v("coverImage", s.coverImage);
        v("coverImageAvailable", s.coverImageAvailable);
        v("aiGenerated", s.aiGenerated);
        v("supportEnabled", s.supportEnabled);
        v("commentClosed", s.commentClosed);
        v("pointsUnlock", s.pointsUnlock);
        v("unlockGold", s.unlockGold);
        v("previewPercent", s.previewPercent);
        v("canReadFull", s.canReadFull);
        v("imageCount", s.imageCount);
        v("unlockCount", s.unlockCount);
        v("status", s.status);
        v("reviewReason", s.reviewReason);
        v("top", s.top);
        v("bottom", s.bottom);
        v("feedSelfOnly", s.feedSelfOnly);
        v("essence", s.essence);
        v("announcement", s.announcement);
        v("activity", s.activity);
        v("viewCount", s.viewCount);
        v("likeCount", s.likeCount);
        v("commentCount", s.commentCount);
        v("favoriteCount", s.favoriteCount);
        v("shareCount", s.shareCount);
        v("supportCount", s.supportCount);
        v("supportUserCount", s.supportUserCount);
        v("heatValue", s.heatValue);
        v("liked", s.liked);
        v("favorited", s.favorited);
        v("pendingEdit", s.pendingEdit);
        v("pendingEditId", s.pendingEditId);
        v("editId", s.editId);
        v("editStatus", s.editStatus);
        v("editReviewReason", s.editReviewReason);
        v("editCreatedAt", s.editCreatedAt);
        v("editReviewedAt", s.editReviewedAt);
        v("publishedAt", s.publishedAt);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
        v("author", s.author);
        v("topic", s.topic);
        v("firstComment", s.firstComment);
        v("poll", s.poll);
        v("redPacket", s.redPacket);
        v("imageList", s.imageList, JsonFields::strictList);
        v("supporterList", s.supporterList, JsonFields::strictList);
    }

    // The part of the text the current user may read: all of it unless a points-unlock post
    // is still locked, else the first previewPercent % of its code points and "…".
    QString visibleContent() const;
    // The negation of the lock test in visibleContent(); change both together. With pointsUnlock
    // true and canReadFull null this is false, and with pointsUnlock null it is true whatever
    // canReadFull holds. False does not prove that text was cut: visibleContent() still returns an
    // empty or one-code-point text whole.
    bool isFullContentReadable() const { return pointsUnlock != true || canReadFull == true; }
};
