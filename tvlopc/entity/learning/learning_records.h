/*
 * Defines the flat records for articles, books and favourites, with the JSON keys of a type listed
 * once in its static fields() template. Summary, detail, book and favourite are separate types
 * that share no members through a base shown here, so the same article may exist as several
 * objects at once. A change made in place on one of them does not reach the others, and the caller
 * has to update each copy it holds. A favourite refers to its article or book by targetType and
 * targetId rather than containing it.
 */
#pragma once
// The learning centre's records as the reference panel reads them. Every field may be absent
// and starts absent; the screens set locked, unlocked and favorited in place after an unlock
// or a favourite toggle.
#include "generated/json/json_fields.h"

// An article as lists show it.
class LearningArticleSummaryEntity : public JsonRecord<LearningArticleSummaryEntity> {
public:
    static constexpr const char* typeName = "LearningArticleSummaryEntity";

    std::optional<qint64> id;
    std::optional<qint64> sectionId;
    std::optional<QString> sectionName;
    std::optional<qint64> channelId;
    std::optional<QString> channelName;
    std::optional<qint64> bookId;
    std::optional<QString> bookTitle;
    std::optional<QString> title;
    std::optional<QString> summary;
    std::optional<qint64> unlockGold;
    // Has three states: absent, false and true. Compare with true or use value_or, since testing
    // the optional itself only tells whether a value is there. Nothing ties locked to unlocked, so
    // an in-place unlock has to set both: locked to false and unlocked to true.
    std::optional<bool> locked;
    std::optional<bool> unlocked;
    std::optional<bool> favorited;
    std::optional<qint64> viewCount;
    std::optional<qint64> favoriteCount;
    std::optional<QString> publishedAt;

    // Each key is paired with its member by hand, and several neighbours share a type, so swapping
    // two members such as viewCount and favoriteCount would still compile and silently exchange
    // their values. The key is text of its own: renaming a member leaves the JSON unchanged.
    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("sectionId", s.sectionId);
        v("sectionName", s.sectionName);
        v("channelId", s.channelId);
        v("channelName", s.channelName);
        v("bookId", s.bookId);
        v("bookTitle", s.bookTitle);
        v("title", s.title);
        v("summary", s.summary);
        v("unlockGold", s.unlockGold);
        v("locked", s.locked);
        v("unlocked", s.unlocked);
        v("favorited", s.favorited);
        v("viewCount", s.viewCount);
        v("favoriteCount", s.favoriteCount);
        v("publishedAt", s.publishedAt);
    }
};

// One article with its body: the summary's keys, then the body and whether it may be read.
class LearningArticleDetailEntity : public JsonRecord<LearningArticleDetailEntity> {
public:
    static constexpr const char* typeName = "LearningArticleDetailEntity";

    // The first sixteen members, id to publishedAt, repeat those of LearningArticleSummaryEntity
    // by hand. A key added to or renamed in one class must be carried over to the other, both in
    // the declarations and in fields().
    std::optional<qint64> id;
    std::optional<qint64> sectionId;
    std::optional<QString> sectionName;
    std::optional<qint64> channelId;
    std::optional<QString> channelName;
    std::optional<qint64> bookId;
    std::optional<QString> bookTitle;
    std::optional<QString> title;
    std::optional<QString> summary;
    std::optional<qint64> unlockGold;
    std::optional<bool> locked;
    std::optional<bool> unlocked;
    std::optional<bool> favorited;
    std::optional<qint64> viewCount;
    std::optional<qint64> favoriteCount;
    std::optional<QString> publishedAt;
    // Absent and present but empty are different: the first means no body was given, the second a
    // body without text.
    std::optional<QString> contentHtml;
    // Stands on its own: no code here derives it from locked or unlocked, so changing those in
    // place leaves it as it was.
    std::optional<bool> canRead;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("sectionId", s.sectionId);
        v("sectionName", s.sectionName);
        v("channelId", s.channelId);
        v("channelName", s.channelName);
        v("bookId", s.bookId);
        v("bookTitle", s.bookTitle);
        v("title", s.title);
        v("summary", s.summary);
        v("unlockGold", s.unlockGold);
        v("locked", s.locked);
        v("unlocked", s.unlocked);
        v("favorited", s.favorited);
        v("viewCount", s.viewCount);
        v("favoriteCount", s.favoriteCount);
        v("publishedAt", s.publishedAt);
        v("contentHtml", s.contentHtml);
        v("canRead", s.canRead);
    }
};

// A book of the learning centre.
class LearningBookSummaryEntity : public JsonRecord<LearningBookSummaryEntity> {
public:
    static constexpr const char* typeName = "LearningBookSummaryEntity";

    std::optional<qint64> id;
    std::optional<qint64> sectionId;
    std::optional<QString> sectionName;
    std::optional<qint64> channelId;
    std::optional<QString> channelName;
    std::optional<QString> title;
    std::optional<QString> summary;
    std::optional<QString> coverUrl;
    std::optional<qint64> articleCount;
    // The three counts are stored as given and never reconciled. A record with 10 articles, 4
    // locked and 5 unlocked is kept like that, so do not compute one count from the other two
    // without allowing for a mismatch or an absent value.
    std::optional<qint64> lockedArticleCount;
    std::optional<qint64> unlockedArticleCount;
    std::optional<qint64> remainingUnlockGold;
    // A book has this flag but no locked or unlocked of its own; its lock state shows only through
    // the counts and remainingUnlockGold.
    std::optional<bool> favorited;
    std::optional<qint64> viewCount;
    std::optional<qint64> favoriteCount;
    std::optional<QString> publishedAt;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("sectionId", s.sectionId);
        v("sectionName", s.sectionName);
        v("channelId", s.channelId);
        v("channelName", s.channelName);
        v("title", s.title);
        v("summary", s.summary);
        v("coverUrl", s.coverUrl);
        v("articleCount", s.articleCount);
        v("lockedArticleCount", s.lockedArticleCount);
        v("unlockedArticleCount", s.unlockedArticleCount);
        v("remainingUnlockGold", s.remainingUnlockGold);
        v("favorited", s.favorited);
        v("viewCount", s.viewCount);
        v("favoriteCount", s.favoriteCount);
        v("publishedAt", s.publishedAt);
    }
};

// One favourite of the user, an article or a book ("article" or "book" in targetType).
class LearningFavoriteEntity : public JsonRecord<LearningFavoriteEntity> {
public:
    static constexpr const char* typeName = "LearningFavoriteEntity";

    std::optional<qint64> id;
    std::optional<QString> targetType;
    // Use it together with targetType to find the article or book, since the number alone does not
    // tell the two kinds apart. The record's own id is a separate key.
    std::optional<qint64> targetId;
    std::optional<QString> title;
    std::optional<QString> summary;
    std::optional<QString> coverUrl;
    std::optional<qint64> sectionId;
    std::optional<QString> sectionName;
    std::optional<qint64> channelId;
    std::optional<QString> channelName;
    std::optional<qint64> unlockGold;
    // The only lock flag here: unlike the article records, a favourite has no unlocked and no
    // favorited member, so code that updates those flags in place needs its own branch for this
    // type.
    std::optional<bool> locked;
    std::optional<qint64> remainingUnlockGold;
    std::optional<QString> createdAt;

    // Visits unlockGold, as articles have it, and remainingUnlockGold, as books have it, whatever
    // targetType says; the choice between them is left to the reader of the record.
    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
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
