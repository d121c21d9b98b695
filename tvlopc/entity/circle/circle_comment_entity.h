#pragma once
// A comment on a community post or a reply under one, with its checked rich form and pictures.
#include "entity/circle/circle_author_entity.h"
#include "generated/json/json_fields.h"

#include <QList>

// One typed part of a rich comment.
class CircleCommentPartEntity : public JsonRecord<CircleCommentPartEntity> {
public:
    static constexpr const char* typeName = "CircleCommentPartEntity";

    std::optional<QString> type; // "text", "emoji" or "mention"
    std::optional<QString> text;
    std::optional<QString> code;  // emoji: pack id + "/" + emoji id
    std::optional<qint64> userId; // mention: the user

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("type", s.type);
        v("text", s.text);
        v("code", s.code);
        v("userId", s.userId);
    }
};

// The rich form of a comment.
class CircleCommentRichContentEntity : public JsonRecord<CircleCommentRichContentEntity> {
public:
    static constexpr const char* typeName = "CircleCommentRichContentEntity";

    std::optional<qint64> version; // 1 is the only version accepted
    QList<CircleCommentPartEntity> parts;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("version", s.version);
        v("parts", s.parts, JsonFields::strictList);
    }
};

// One picture of a comment.
class CircleCommentImageEntity : public JsonRecord<CircleCommentImageEntity> {
public:
    static constexpr const char* typeName = "CircleCommentImageEntity";

    std::optional<qint64> id;
    std::optional<QString> resourceId;
    std::optional<QString> qiniuKey;
    std::optional<qint64> width;
    std::optional<qint64> height;
    std::optional<qint64> sizeBytes;
    std::optional<bool> imageAvailable; // null counts as available

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("resourceId", s.resourceId);
        v("qiniuKey", s.qiniuKey);
        v("width", s.width);
        v("height", s.height);
        v("sizeBytes", s.sizeBytes);
        v("imageAvailable", s.imageAvailable);
    }
};

// A comment or a reply. fromJson is the factory the registry runs, so replies and nested
// comments pass the same checks.
class CircleCommentEntity : public JsonRecord<CircleCommentEntity> {
public:
    static constexpr const char* typeName = "CircleCommentEntity";

    static constexpr qsizetype maxParts = 2000;
    static constexpr qsizetype maxImages = 9;

    std::optional<qint64> id;
    std::optional<qint64> postId;
    std::optional<qint64> parentId; // null or below 1: a comment on the post
    std::optional<qint64> rootId;
    std::optional<qint64> floorNo;
    std::optional<QString> content;
    // Set only by fromJson's check.
    std::optional<CircleCommentRichContentEntity> richContent;
    // At most nine, set only by fromJson.
    QList<CircleCommentImageEntity> images;
    std::optional<CircleAuthorEntity> author;
    std::optional<CircleAuthorEntity> replyToUser;
    std::optional<qint64> supportCount;
    std::optional<qint64> opposeCount;
    std::optional<qint64> myReaction; // 1 support, -1 oppose
    std::optional<bool> redPacketClaimed;
    std::optional<qint64> redPacketGold;
    std::optional<bool> deleted;
    QList<CircleCommentEntity> replies;
    std::optional<QString> createdAt;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("postId", s.postId);
        v("parentId", s.parentId);
        v("rootId", s.rootId);
        v("floorNo", s.floorNo);
        v("content", s.content);
        v("richContent", s.richContent, JsonFields::writeOnly);
        v("images", s.images, JsonFields::writeOnly);
        v("author", s.author);
        v("replyToUser", s.replyToUser);
        v("supportCount", s.supportCount);
        v("opposeCount", s.opposeCount);
        v("myReaction", s.myReaction);
        v("redPacketClaimed", s.redPacketClaimed);
        v("redPacketGold", s.redPacketGold);
        v("deleted", s.deleted);
        v("replies", s.replies, JsonFields::strictList);
        v("createdAt", s.createdAt);
    }

    // The generated fields, then the rich content only when it is well formed and the first
    // nine picture elements that read. Bad rich content or pictures never raise.
    static CircleCommentEntity fromJson(const Json& map);
};
