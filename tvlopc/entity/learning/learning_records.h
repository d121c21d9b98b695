#pragma once
// The learning centre's records as the reference panel reads them. Every field may be absent
// and starts absent; the screens set locked, unlocked and favorited in place after an unlock
// or a favourite toggle.
#include "generated/json/json_fields.h"

class JsonConvertClassCollection;

class LearningArticleSummaryEntity : public JsonRecord<LearningArticleSummaryEntity> {
public:
    static constexpr const char* typeName = "LearningArticleSummaryEntity";

    std::optional<qint64> id;
    std::optional<qint64> sectionId;
    std::optional<QString> sectionName;
    std::optional<qint64> channelId;
    std::optional<QString> channelName;
    std::optional<QString> title;
    std::optional<QString> summary;
    std::optional<qint64> unlockGold;
    std::optional<bool> locked;
    std::optional<bool> unlocked;
    std::optional<bool> favorited;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("sectionId", s.sectionId);
        v("sectionName", s.sectionName);
        v("channelId", s.channelId);
        v("channelName", s.channelName);
        v("title", s.title);
        v("summary", s.summary);
        v("unlockGold", s.unlockGold);
        v("locked", s.locked);
        v("unlocked", s.unlocked);
        v("favorited", s.favorited);
    }
};

class LearningArticleDetailEntity : public JsonRecord<LearningArticleDetailEntity> {
public:
    static constexpr const char* typeName = "LearningArticleDetailEntity";

    std::optional<qint64> id;
    std::optional<QString> channelName;
    std::optional<QString> title;
    std::optional<QString> publishedAt;
    std::optional<QString> contentHtml;
    std::optional<bool> canRead;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("channelName", s.channelName);
        v("title", s.title);
        v("publishedAt", s.publishedAt);
        v("contentHtml", s.contentHtml);
        v("canRead", s.canRead);
    }
};

class LearningBookSummaryEntity : public JsonRecord<LearningBookSummaryEntity> {
public:
    static constexpr const char* typeName = "LearningBookSummaryEntity";

    std::optional<qint64> id;
    std::optional<QString> title;
    std::optional<QString> summary;
    std::optional<qint64> articleCount;
    std::optional<qint64> remainingUnlockGold;
    std::optional<bool> favorited;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("title", s.title);
        v("summary", s.summary);
        v("articleCount", s.articleCount);
        v("remainingUnlockGold", s.remainingUnlockGold);
        v("favorited", s.favorited);
    }
};

class LearningFavoriteEntity : public JsonRecord<LearningFavoriteEntity> {
public:
    static constexpr const char* typeName = "LearningFavoriteEntity";

    std::optional<QString> targetType; // "article" or "book"
    std::optional<qint64> targetId;
    std::optional<QString> title;
    std::optional<QString> summary;
    std::optional<QString> coverUrl;
    std::optional<qint64> sectionId;
    std::optional<QString> sectionName;
    std::optional<qint64> channelId;
    std::optional<QString> channelName;
    std::optional<qint64> unlockGold;
    std::optional<bool> locked;
    std::optional<qint64> remainingUnlockGold;
    std::optional<QString> createdAt;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("targetType", s.targetType);
        v("targetId", s.targetId);
        v("title", s.title);
        v("summary", s.summary);
        v("coverUrl", s.coverUrl);
        v("sectionId", s.sectionId);
        v("sectionName", s.sectionName);
        v("channelId", s.channelId);
        v("channelName", s.channelName);
        v("unlockGold", s.unlockGold);
        v("locked", s.locked);
        v("remainingUnlockGold", s.remainingUnlockGold);
        v("createdAt", s.createdAt);
    }
};

void registerLearningRecords(JsonConvertClassCollection& registry);
