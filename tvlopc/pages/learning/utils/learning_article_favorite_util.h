#pragma once
// The favourite toggle of an opened article. The record is shared so the toggle can change it
// in place even when the view that showed it closes meanwhile.
#include "entity/learning/learning_records.h"

#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// The new state, or none when nothing changed (no id, signed out, a refusal, another account).
QCoro::Task<std::optional<bool>> toggleLearningArticleDetailFavorite(std::shared_ptr<LearningArticleDetailEntity> article,
                                                                     std::function<void()> onChanged = {});
// Writes the state; the count follows by one, never below 0.
void applyLearningArticleFavoriteState(LearningArticleDetailEntity& article, bool favorited);
