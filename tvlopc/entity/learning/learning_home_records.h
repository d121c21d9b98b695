/*
 * Holds the learning centre's reply records as plain data whose JSON mapping sits in a static
 * fields() template per class. That template hands a visitor the key and the member side by side,
 * so no class here parses or builds JSON itself. The records nest: the home holds banners,
 * sections and blocks of latest articles, a section holds its channels, and a block holds article
 * summaries from learning_records.h. Search hits and the unlock reply stand alone. No method
 * checks one field against another, so callers must handle combinations that do not agree.
 */
#pragma once
// The learning centre's home (banners, sections with their channels, the latest articles per
// section), its search hits and the reply to unlocking an article. Every field may be absent
// and starts absent; a missing list stays absent rather than empty.
#include "entity/learning/learning_records.h"
#include "generated/json/json_fields.h"

#include <QList>

// The base takes the record's own type as its argument, so a class made by copying this one must
// change the name in both places.
class LearningBannerEntity : public JsonRecord<LearningBannerEntity> {
public:
    // The text is separate from the class name, so renaming the class does not change it.
    static constexpr const char* typeName = "LearningBannerEntity";

    std::optional<qint64> id;
    std::optional<QString> title;
    std::optional<QString> imageUrl;
    std::optional<QString> targetType; // "article" or "book"
    // Means something only together with targetType: the number alone does not say whether it
    // names an article or a book.
    std::optional<qint64> targetId;
    std::optional<QString> targetUrl;
    std::optional<qint64> sort;

    // Self is deduced from the argument, const or not, so one listing can serve a visitor that
    // fills the members and one that only reads them. The visitor comes in as const, so its call
    // operator must be const too. A member left out of this list is never visited: adding a field
    // takes both the declaration and a line here.
    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("title", s.title);
        v("imageUrl", s.imageUrl);
        v("targetType", s.targetType);
        v("targetId", s.targetId);
        v("targetUrl", s.targetUrl);
        v("sort", s.sort);
    }
};

class LearningChannelEntity : public JsonRecord<LearningChannelEntity> {
public:
    static constexpr const char* typeName = "LearningChannelEntity";

    std::optional<qint64> id; // sent as channelId to filter a section's lists
    // Points back to the owning section; nothing here compares it with the id of the section whose
    // channels list holds this element.
    std::optional<qint64> sectionId;
    std::optional<QString> channelName;
    std::optional<QString> description;
    std::optional<qint64> sort;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("sectionId", s.sectionId);
        v("channelName", s.channelName);
        v("description", s.description);
        v("sort", s.sort);
    }
};

// Must stay below LearningChannelEntity, because the channels member names that type.
class LearningSectionEntity : public JsonRecord<LearningSectionEntity> {
public:
    static constexpr const char* typeName = "LearningSectionEntity";

    std::optional<qint64> id;
    std::optional<QString> sectionCode;
    std::optional<QString> sectionName;
    std::optional<QString> description;
    std::optional<QString> coverUrl;
    std::optional<QString> iconKey;    // the screen falls back to "book" for a name it lacks
    std::optional<QString> themeColor; // "#RRGGBB" or "#AARRGGBB", "#" optional
    std::optional<qint64> sort;
    // Three cases to tell apart: no value, a list with no elements, and a filled list. Test for
    // the value before calling a list method, since dereferencing an optional without a value is
    // undefined.
    std::optional<QList<LearningChannelEntity>> channels;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("sectionCode", s.sectionCode);
        v("sectionName", s.sectionName);
        v("description", s.description);
        v("coverUrl", s.coverUrl);
        v("iconKey", s.iconKey);
        v("themeColor", s.themeColor);
        v("sort", s.sort);
        // Lists go to the visitor with a third argument, strictList, as the other lists in this
        // file do, so a visitor used on these records must accept the call with two arguments and
        // with three.
        v("channels", s.channels, JsonFields::strictList);
    }
};

// One block of latest articles; sectionCode links it to its element of the home's sections.
class LearningSectionArticlesEntity : public JsonRecord<LearningSectionArticlesEntity> {
public:
    static constexpr const char* typeName = "LearningSectionArticlesEntity";

    std::optional<qint64> sectionId;
    std::optional<QString> sectionCode;
    std::optional<QString> sectionName;
    // The same type that article lists use, so an element can be handed to code written for
    // LearningArticleSummaryEntity without conversion.
    std::optional<QList<LearningArticleSummaryEntity>> articles;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("sectionId", s.sectionId);
        v("sectionCode", s.sectionCode);
        v("sectionName", s.sectionName);
        v("articles", s.articles, JsonFields::strictList);
    }
};

// Sections and their latest articles arrive as two separate lists, and nothing here joins them or
// keeps them the same length or order. Look a block up by sectionCode, not by position. Two
// optionals without a value compare equal, so check that the code is present first, or a section
// without a code would match a block without one.
class LearningHomeEntity : public JsonRecord<LearningHomeEntity> {
public:
    static constexpr const char* typeName = "LearningHomeEntity";

    std::optional<QList<LearningBannerEntity>> banners;
    std::optional<QList<LearningSectionEntity>> sections;
    std::optional<QList<LearningSectionArticlesEntity>> latestSections;
    std::optional<qint64> favoriteCount;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("banners", s.banners, JsonFields::strictList);
        v("sections", s.sections, JsonFields::strictList);
        v("latestSections", s.latestSections, JsonFields::strictList);
        v("favoriteCount", s.favoriteCount);
    }
};

// One search hit; every targetType but "book" is an article. The hit stands for targetId, or
// for id when targetId is absent.
class LearningSearchResultEntity : public JsonRecord<LearningSearchResultEntity> {
public:
    static constexpr const char* typeName = "LearningSearchResultEntity";

    std::optional<qint64> id;
    std::optional<QString> targetType;
    // The fallback to id depends on absence, not on the number: with id 7 and targetId 12 the hit
    // stands for 12, and with id 7 and no targetId it stands for 7.
    std::optional<qint64> targetId;
    std::optional<qint64> sectionId;
    std::optional<QString> sectionName;
    std::optional<qint64> channelId;
    std::optional<QString> channelName;
    std::optional<qint64> bookId;
    std::optional<QString> bookTitle;
    std::optional<QString> title;
    std::optional<QString> summary;
    std::optional<QString> coverUrl;
    std::optional<qint64> unlockGold;
    // A plain test such as if (locked) asks whether a value is present, and is true even for a
    // stored false; compare with true instead. The two flags are independent members, so code that
    // changes one must also change the other to keep them opposite.
    std::optional<bool> locked;
    std::optional<bool> unlocked;
    std::optional<bool> favorited;
    // One flat type covers both kinds of hit. These article counts and remainingUnlockGold also
    // appear in LearningBookSummaryEntity but not in the article summary, while unlockGold appears
    // in the article summary but not in the book's. Choose by targetType before relying on either
    // group.
    std::optional<qint64> articleCount;
    std::optional<qint64> lockedArticleCount;
    std::optional<qint64> unlockedArticleCount;
    std::optional<qint64> remainingUnlockGold;
    std::optional<qint64> viewCount;
    std::optional<qint64> favoriteCount;
    std::optional<QString> publishedAt;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("targetType", s.targetType);
        v("targetId", s.targetId);
        v("sectionId", s.sectionId);
        v("sectionName", s.sectionName);
        v("channelId", s.channelId);
        v("channelName", s.channelName);
        v("bookId", s.bookId);
        v("bookTitle", s.bookTitle);
        v("title", s.title);
        v("summary", s.summary);
        v("coverUrl", s.coverUrl);
        v("unlockGold", s.unlockGold);
        v("locked", s.locked);
        v("unlocked", s.unlocked);
        v("favorited", s.favorited);
        v("articleCount", s.articleCount);
        v("lockedArticleCount", s.lockedArticleCount);
        v("unlockedArticleCount", s.unlockedArticleCount);
        v("remainingUnlockGold", s.remainingUnlockGold);
        v("viewCount", s.viewCount);
        v("favoriteCount", s.favoriteCount);
        v("publishedAt", s.publishedAt);
    }
};

// Carries the outcome of the unlock only, with no article or book id, so the caller has to
// remember what it asked to unlock.
class LearningUnlockResultEntity : public JsonRecord<LearningUnlockResultEntity> {
public:
    static constexpr const char* typeName = "LearningUnlockResultEntity";

    std::optional<bool> unlocked;
    // A cost of 0 and a missing cost differ: costGold == 0 is false when no value is present,
    // whereas value_or(0) makes the two look the same.
    std::optional<qint64> costGold;
    std::optional<qint64> unlockedArticleCount;
    std::optional<qint64> currentGold;
    std::optional<QString> message; // blank: the screen shows its own success text

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("unlocked", s.unlocked);
        v("costGold", s.costGold);
        v("unlockedArticleCount", s.unlockedArticleCount);
        v("currentGold", s.currentGold);
        v("message", s.message);
    }
};
