/*
 * Turns a tap on an article summary into a sign-in prompt, an unlock dialog or a load of the
 * article. handleLearningArticleTap picks the branch from the summary and the sign-in state, but
 * learningOpenArticle decides again from the loaded detail, so an outdated list entry can still
 * end in sign-in or unlock. Both unlock dialogs get a callback that starts learningOpenArticle
 * afresh, so an unlocked article is read from a new reply. Sign-in goes through one shared hook,
 * and the tap is not resumed after it.
 */
#include "pages/learning/utils/learning_article_actions.h"

#include "data/account/account.h"
#include "data/account/account_refresh_controller.h"
#include "data/http/http.h"
#include "pages/learning/dialogs/learning_article_detail_dialog.h"
#include "pages/learning/dialogs/learning_article_unlock_dialog.h"
#include "pages/learning/utils/learning_display_util.h"
#include "pages/learning/widgets/learning_buttons.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"

namespace {
void laaOpenLogin() {
    // With no hook set nothing opens, yet ensureLearningLogin still answers false, so its callers
    // stop either way.
    auto& dialog = LearningArticleActions::loginDialog();
    if (dialog) {
        ErrorZone::spawn(dialog());
    }
}
} // namespace

std::function<QCoro::Task<void>()>& LearningArticleActions::loginDialog() {
    static std::function<QCoro::Task<void>()> hook;
    return hook;
}

bool ensureLearningLogin() {
    if (Account::instance().isLogin()) {
        return true;
    }
    laaOpenLogin();
    return false;
}

std::optional<LearningArticleTapAction> learningArticleTapAction(const LearningArticleSummaryEntity& summary,
                                                                 bool signedIn) {
    if (!summary.id) {
        return std::nullopt;
    }
    // A missing flag counts as not locked: the article is then requested and the reply's canRead
    // decides.
    if (summary.locked.value_or(false)) {
        return signedIn ? LearningArticleTapAction::unlock : LearningArticleTapAction::login;
    }
    return LearningArticleTapAction::open;
}

// Both parameters are taken by value because the coroutine suspends while the article loads, and a
// caller's objects could be gone by then.
QCoro::Task<void> handleLearningArticleTap(LearningArticleSummaryEntity summary, LearningArticleTapCallbacks callbacks) {
    const std::optional<LearningArticleTapAction> action =
        learningArticleTapAction(summary, Account::instance().isLogin());
    if (!action) {
        co_return;
    }
    const qint64 id = *summary.id;
    switch (*action) {
    case LearningArticleTapAction::open: {
        QCoro::Task<void> opening = learningOpenArticle(id, callbacks.onChanged, callbacks.onOpen);
        co_await std::move(opening);
        co_return;
    }
    case LearningArticleTapAction::login:
        ensureLearningLogin();
        co_return;
    case LearningArticleTapAction::unlock: {
        // The callback may run after this coroutine has ended, so it shares ownership of a copy.
        // The caller's own summary stays as it was and learns of the unlock through onUnlocked.
        auto tapped = std::make_shared<LearningArticleSummaryEntity>(summary);
        LearningArticleUnlockDialog(id, summary.title.value_or(QString()), summary.unlockGold.value_or(0),
                                    [tapped, callbacks, id] {
                                        // Marked first, so that onUnlocked receives the summary in
                                        // its unlocked state.
                                        learningApplyArticleUnlockedState(*tapped);
                                        if (callbacks.onUnlocked) callbacks.onUnlocked(*tapped);
                                        if (callbacks.onChanged) callbacks.onChanged();
                                        ErrorZone::spawn(learningOpenArticle(id, callbacks.onChanged, callbacks.onOpen));
                                    })
            .show();
        co_return;
    }
    }
}

QCoro::Task<void> learningOpenArticle(qint64 articleId, std::function<void()> onChanged,
                                      std::function<void(const LearningArticleDetailEntity&)> onOpen) {
    // The guard starts before the request, so that the check after the wait covers the whole time
    // the reply was under way.
    AccountRequestGuard guard;
    const std::function<bool()> current = guard.start();
    const API api = API::getLearningArticle(QString::number(articleId));
    QCoro::Task<ResponseEntity> requesting = Http::request(api);
    const ResponseEntity reply = co_await std::move(requesting);
    if (!current()) {
        co_return;
    }
    if (!reply.isSuccess()) {
        const QString message = reply.message.trimmed().isEmpty() ? QString::fromUtf8(LearningText::loadFailed)
                                                                  : reply.message;
        HUDUtil::showToast(message);
        co_return;
    }
    if (!reply.data.is_object()) {
        co_return;
    }
    LearningArticleDetailEntity detail;
    try {
        detail = LearningArticleDetailEntity::fromJson(reply.data);
    } catch (const std::exception&) {
        co_return;
    }
    // A missing canRead counts as unreadable and leads on to sign-in or unlock.
    if (detail.canRead.value_or(false)) {
        if (onOpen) {
            onOpen(detail);
        } else {
            LearningArticleDetailDialog(detail, onChanged).show();
        }
        co_return;
    }
    if (!ensureLearningLogin()) {
        co_return;
    }
    LearningArticleUnlockDialog(articleId, detail.title.value_or(QString()), detail.unlockGold.value_or(0),
                                [articleId, onChanged, onOpen] {
                                    if (onChanged) onChanged();
                                    ErrorZone::spawn(learningOpenArticle(articleId, onChanged, onOpen));
                                })
        .show();
}
