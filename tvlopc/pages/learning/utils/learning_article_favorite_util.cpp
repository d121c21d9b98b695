/*
 * Toggles an article's favourite on the server and then brings the local detail into line with the
 * reply. The entity changes only after a successful reply for the same account, so there is
 * nothing to roll back on failure.
 */
#include "pages/learning/utils/learning_article_favorite_util.h"

#include "data/account/account_refresh_controller.h"
#include "data/http/http.h"
#include "pages/learning/utils/learning_article_actions.h"
#include "pages/learning/utils/learning_display_util.h"
#include "utils/hud_util.h"

#include <algorithm>

void applyLearningArticleFavoriteState(LearningArticleDetailEntity& article, bool favorited) {
    // A missing count starts at 0 and removal stops at 0. Each call shifts the count, so call it
    // once per confirmed toggle: 12 becomes 13, and a second call with true would make it 14.
    const qint64 count = article.favoriteCount.value_or(0);
    article.favorited = favorited;
    article.favoriteCount = favorited ? count + 1 : std::max<qint64>(0, count - 1);
}

// Shared ownership keeps the article alive across the wait. An empty result means that no toggle
// was applied.
QCoro::Task<std::optional<bool>> toggleLearningArticleDetailFavorite(std::shared_ptr<LearningArticleDetailEntity> article,
                                                                     std::function<void()> onChanged) {
    if (!article || !article->id) {
        co_return std::nullopt;
    }
    if (!ensureLearningLogin()) {
        co_return std::nullopt;
    }
    AccountRequestGuard guard;
    const std::function<bool()> current = guard.start();
    HttpRequestArgs args;
    args.data = learningFavoriteTogglePayload(*article->id, QStringLiteral("article"));
    QCoro::Task<ResponseEntity> requesting = Http::request(API::toggleLearningFavorite(), args);
    const ResponseEntity reply = co_await std::move(requesting);
    if (!current()) {
        co_return std::nullopt;
    }
    if (!reply.isSuccess()) {
        HUDUtil::showToast(reply.message);
        co_return std::nullopt;
    }
    const bool favorited = reply.data.is_boolean() && reply.data.get<bool>();
    applyLearningArticleFavoriteState(*article, favorited);
    HUDUtil::showToast(favorited ? QStringLiteral("已收藏") : QStringLiteral("已取消收藏"));
    if (onChanged) {
        onChanged();
    }
    co_return favorited;
}
