#pragma once
// Opening a learning article from any list: the tap rule (open, sign in or unlock with
// points), the article request, whose answer has the last word on readability, and what
// follows from it.
#include "entity/learning/learning_records.h"

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

namespace LearningText {
inline constexpr const char* loadFailed = "加载失败，请稍后重试";
} // namespace LearningText

enum class LearningArticleTapAction { open, login, unlock };

struct LearningArticleTapCallbacks {
    std::function<void()> onChanged;
    std::function<void(const LearningArticleDetailEntity&)> onOpen;
    std::function<void(const LearningArticleSummaryEntity&)> onUnlocked;
};

class LearningArticleActions {
public:
    // The sign-in dialog, bound at start-up (tests count its openings).
    static std::function<QCoro::Task<void>()>& loginDialog();
};

// True when signed in; otherwise opens the sign-in dialog and answers false.
bool ensureLearningLogin();

// What a tap on the summary does: none without an id; a locked one unlocks when signed in and
// asks for sign-in otherwise; anything else opens.
std::optional<LearningArticleTapAction> learningArticleTapAction(const LearningArticleSummaryEntity& summary,
                                                                 bool signedIn);

// Runs the tap rule. An unlock made here marks the summary, reports it through onUnlocked and
// onChanged, then opens the article. An opened readable article goes to onOpen, or to the
// article detail dialog without one. Replies of an earlier account are dropped.
QCoro::Task<void> handleLearningArticleTap(LearningArticleSummaryEntity summary, LearningArticleTapCallbacks callbacks);

// Loads one article and shows it (onOpen or the detail dialog); an unreadable answer asks for
// sign-in or offers the unlock, after which the article is loaded again.
QCoro::Task<void> learningOpenArticle(qint64 articleId, std::function<void()> onChanged,
                                      std::function<void(const LearningArticleDetailEntity&)> onOpen);
