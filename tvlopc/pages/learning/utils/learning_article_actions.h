#pragma once
// Opening a learning article from any list: signed-in checks, the article request and what
// follows from its answer. Unlocking with points is not offered yet ("解锁暂不可用").
#include "entity/learning/learning_records.h"

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

namespace LearningText {
inline constexpr const char* unlockUnavailable = "解锁暂不可用";
inline constexpr const char* loadFailed = "加载失败，请稍后重试";
} // namespace LearningText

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

// Nothing without an id. A locked article asks for sign-in, or tells that unlocking is not
// available; an unlocked one is fetched and handed to onOpen when it can be read. A reply of
// an earlier account session is dropped; a failure shows its message.
QCoro::Task<void> handleLearningArticleTap(LearningArticleSummaryEntity summary, LearningArticleTapCallbacks callbacks);
