#pragma once
// The learning centre's small display and state rules, shared by its screens and the
// reference panel beside the chapter editor.
#include "entity/learning/learning_home_records.h"
#include "entity/learning/learning_records.h"
#include "extension/json_util.h"

#include <QList>
#include <QString>
#include <optional>

// {targetType, targetId}: the body of a favourite toggle.
Json learningFavoriteTogglePayload(qint64 targetId, const QString& targetType);
// The trimmed summary, or "暂无简介~" when that is empty.
QString learningBookSummaryText(const std::optional<QString>& summary);
// Both texts trimmed: "独立文章" when both are empty, the other one when one is, else "a · b".
QString learningArticleMetaText(const std::optional<QString>& first, const std::optional<QString>& second);
// A book favourite's trimmed cover address; none for articles and blank addresses.
std::optional<QString> learningFavoriteCoverUrl(const LearningFavoriteEntity& favorite);
// A book favourite as its row shows it: id = targetId, only the favourite's own texts, price and
// cover; counts stay absent.
LearningBookSummaryEntity learningFavoriteAsBook(const LearningFavoriteEntity& favorite);
// Any other favourite as an article row: id = targetId, favourited, dated by createdAt.
LearningArticleSummaryEntity learningFavoriteAsArticle(const LearningFavoriteEntity& favorite);
// A search hit is a book only for targetType "book".
bool learningSearchResultIsBook(const LearningSearchResultEntity& result);
// The hit as a book or an article row, its id the targetId or, without one, the hit's id.
LearningBookSummaryEntity learningSearchResultAsBook(const LearningSearchResultEntity& result);
LearningArticleSummaryEntity learningSearchResultAsArticle(const LearningSearchResultEntity& result);
// Marks every article hit of the article (by targetId, else id) unlocked; true when one matched.
bool learningApplyArticleUnlockedStateInSearchResults(QList<LearningSearchResultEntity>& results, qint64 articleId);
// The typed page clamped to 1..pageCount; none for anything but an integer or without pages.
std::optional<int> learningPagerJumpTarget(const QString& text, qint64 pageCount);
// "<gold>积分" (0 when absent) for a locked article, none otherwise.
std::optional<QString> learningArticleUnlockTagText(bool locked, std::optional<qint64> unlockGold);
// "积分不足，还差 <price − balance> 积分" while the balance is below the price, else none.
std::optional<QString> learningArticleUnlockBalanceHint(qint64 price, qint64 balance);
// Marks one summary unlocked (locked false, unlocked true).
void learningApplyArticleUnlockedState(LearningArticleSummaryEntity& summary);
// Marks every summary of the article unlocked; true when one changed.
bool learningApplyArticleUnlockedStateInSummaries(QList<LearningArticleSummaryEntity>& summaries, qint64 articleId);
// Marks every article favourite of the article no longer locked; true when one changed.
bool learningApplyArticleUnlockedStateInFavorites(QList<LearningFavoriteEntity>& favorites, qint64 articleId);
// Marks the article in every latest-section list of the home; false for an absent home.
bool learningApplyArticleUnlockedStateInHome(std::optional<LearningHomeEntity>& home, qint64 articleId);
