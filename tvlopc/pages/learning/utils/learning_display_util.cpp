/*
 * Converts favourites and search hits into the book and article rows the lists show, builds the
 * short texts beside them, and applies an unlock to records already in memory. The converters copy
 * field by field, so a field the source record lacks keeps its default in the row. The unlock
 * functions change the caller's lists in place and report a flag, which tells the caller whether
 * the list held something to update. The home version walks its sections and leaves the work to
 * the summaries version, which in turn uses the single-summary one.
 */
#include "pages/learning/utils/learning_display_util.h"

#include <algorithm>

Json learningFavoriteTogglePayload(qint64 targetId, const QString& targetType) {
    Json body = Json::object();
    body["targetType"] = JsonUtil::s(targetType);
    body["targetId"] = targetId;
    return body;
}

QString learningBookSummaryText(const std::optional<QString>& summary) {
    const QString text = summary.value_or(QString()).trimmed();
    return text.isEmpty() ? QStringLiteral("暂无简介~") : text;
}

QString learningArticleMetaText(const std::optional<QString>& first, const std::optional<QString>& second) {
    const QString a = first.value_or(QString()).trimmed();
    const QString b = second.value_or(QString()).trimmed();
    // Handles both-empty first, so each later branch can return the other text without checking
    // it, and the separator is added only between two texts that are present.
    if (a.isEmpty() && b.isEmpty()) {
        return QStringLiteral("独立文章");
    }
    if (a.isEmpty()) {
        return b;
    }
    if (b.isEmpty()) {
        return a;
    }
    return a + QStringLiteral(" · ") + b;
}

std::optional<QString> learningFavoriteCoverUrl(const LearningFavoriteEntity& favorite) {
    // An absent type reads as an empty string and therefore counts as not a book, so such a
    // favourite gets no cover even when an address is present.
    if (favorite.targetType.value_or(QString()) != QLatin1String("book")) {
        return std::nullopt;
    }
    const QString url = favorite.coverUrl.value_or(QString()).trimmed();
    if (url.isEmpty()) {
        return std::nullopt;
    }
    return url;
}

LearningBookSummaryEntity learningFavoriteAsBook(const LearningFavoriteEntity& favorite) {
    LearningBookSummaryEntity book;
    book.id = favorite.targetId;
    book.title = favorite.title;
    book.summary = favorite.summary;
    book.sectionName = favorite.sectionName;
    book.channelName = favorite.channelName;
    book.remainingUnlockGold = favorite.remainingUnlockGold;
    // Takes the cover through the helper rather than copying the field, so a blank address becomes
    // none and a favourite of another type passes on no cover.
    book.coverUrl = learningFavoriteCoverUrl(favorite);
    return book;
}

LearningArticleSummaryEntity learningFavoriteAsArticle(const LearningFavoriteEntity& favorite) {
    LearningArticleSummaryEntity article;
    article.id = favorite.targetId;
    article.title = favorite.title;
    article.summary = favorite.summary;
    article.sectionId = favorite.sectionId;
    article.sectionName = favorite.sectionName;
    article.channelId = favorite.channelId;
    article.channelName = favorite.channelName;
    article.unlockGold = favorite.unlockGold;
    article.locked = favorite.locked;
    // Set outright, because the source is itself a favourite; the record's own creation time then
    // stands in for the publishing time.
    article.favorited = true;
    article.publishedAt = favorite.createdAt;
    return article;
}

bool learningSearchResultIsBook(const LearningSearchResultEntity& result) {
    return result.targetType.value_or(QString()) == QLatin1String("book");
}

static std::optional<qint64> learningSearchResultTarget(const LearningSearchResultEntity& result) {
    // Both row converters and the unlock matching resolve the id here, so a row and the hit it
    // came from agree on which article they mean. The hit's own id is used only when the target id
    // is absent.
    return result.targetId ? result.targetId : result.id;
}

LearningBookSummaryEntity learningSearchResultAsBook(const LearningSearchResultEntity& result) {
    LearningBookSummaryEntity book;
    book.id = learningSearchResultTarget(result);
    book.sectionId = result.sectionId;
    book.sectionName = result.sectionName;
    book.channelId = result.channelId;
    book.channelName = result.channelName;
    book.title = result.title;
    book.summary = result.summary;
    book.coverUrl = result.coverUrl;
    book.articleCount = result.articleCount;
    book.lockedArticleCount = result.lockedArticleCount;
    book.unlockedArticleCount = result.unlockedArticleCount;
    book.remainingUnlockGold = result.remainingUnlockGold;
    book.favorited = result.favorited;
    book.viewCount = result.viewCount;
    book.favoriteCount = result.favoriteCount;
    book.publishedAt = result.publishedAt;
    return book;
}

LearningArticleSummaryEntity learningSearchResultAsArticle(const LearningSearchResultEntity& result) {
    LearningArticleSummaryEntity article;
    article.id = learningSearchResultTarget(result);
    article.sectionId = result.sectionId;
    article.sectionName = result.sectionName;
    article.channelId = result.channelId;
    article.channelName = result.channelName;
    article.bookId = result.bookId;
    article.bookTitle = result.bookTitle;
    article.title = result.title;
    article.summary = result.summary;
    article.unlockGold = result.unlockGold;
    article.locked = result.locked;
    article.unlocked = result.unlocked;
    article.favorited = result.favorited;
    article.viewCount = result.viewCount;
    article.favoriteCount = result.favoriteCount;
    article.publishedAt = result.publishedAt;
    return article;
}

bool learningApplyArticleUnlockedStateInSearchResults(QList<LearningSearchResultEntity>& results, qint64 articleId) {
    bool matched = false;
    for (LearningSearchResultEntity& r : results) {
        // The type is checked along with the id, so a book whose id happens to equal the article's
        // stays untouched. A hit with neither id compares unequal to the article's id.
        if (r.targetType.value_or(QString()) != QLatin1String("article") || learningSearchResultTarget(r) != articleId) {
            continue;
        }
        r.locked = false;
        r.unlocked = true;
        // Set for a match even when the hit was already unlocked, unlike the summaries and
        // favourites versions, which report a real change.
        matched = true;
    }
    return matched;
}

std::optional<int> learningPagerJumpTarget(const QString& text, qint64 pageCount) {
    if (pageCount < 1) {
        return std::nullopt;
    }
    bool ok = false;
    // Fails for text that is no integer and also for one too large for 64 bits, so neither reaches
    // the clamp.
    const qint64 page = text.trimmed().toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    // With 12 pages, "0" and "-3" lead to page 1 and "99" leads to page 12.
    return int(std::clamp<qint64>(page, 1, pageCount));
}

std::optional<QString> learningArticleUnlockTagText(bool locked, std::optional<qint64> unlockGold) {
    if (!locked) {
        return std::nullopt;
    }
    return QString::number(unlockGold.value_or(0)) + QStringLiteral("积分");
}

std::optional<QString> learningArticleUnlockBalanceHint(qint64 price, qint64 balance) {
    if (balance >= price) {
        return std::nullopt;
    }
    // With a price of 50 and a balance of 20 the text names 30. The early return keeps this
    // difference above zero.
    return QStringLiteral("积分不足，还差 %1 积分").arg(price - balance);
}

void learningApplyArticleUnlockedState(LearningArticleSummaryEntity& summary) {
    summary.locked = false;
    summary.unlocked = true;
}

bool learningApplyArticleUnlockedStateInSummaries(QList<LearningArticleSummaryEntity>& summaries, qint64 articleId) {
    bool changed = false;
    for (LearningArticleSummaryEntity& s : summaries) {
        if (s.id != articleId) {
            continue;
        }
        // Compared before the write below, which would make the two states equal and hide the
        // change. An article already unlocked is written again but not reported.
        if (s.locked != false || s.unlocked != true) {
            changed = true;
        }
        learningApplyArticleUnlockedState(s);
    }
    return changed;
}

bool learningApplyArticleUnlockedStateInFavorites(QList<LearningFavoriteEntity>& favorites, qint64 articleId) {
    bool changed = false;
    for (LearningFavoriteEntity& f : favorites) {
        // Favourites of several types share one list, so the type must match as well as the id.
        if (f.targetType.value_or(QString()) != QLatin1String("article") || f.targetId != articleId) {
            continue;
        }
        if (f.locked != false) {
            changed = true;
        }
        f.locked = false;
    }
    return changed;
}

bool learningApplyArticleUnlockedStateInHome(std::optional<LearningHomeEntity>& home, qint64 articleId) {
    if (!home || !home->latestSections) {
        return false;
    }
    bool changed = false;
    // Goes on after a match, since the same article can stand in more than one section.
    for (LearningSectionArticlesEntity& section : *home->latestSections) {
        // The list is tested before it is dereferenced; a section without one is passed over.
        if (section.articles && learningApplyArticleUnlockedStateInSummaries(*section.articles, articleId)) {
            changed = true;
        }
    }
    return changed;
}
