#include "pages/learning/utils/learning_article_actions.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"

namespace {
void laaOpenLogin() {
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

QCoro::Task<void> handleLearningArticleTap(LearningArticleSummaryEntity summary, LearningArticleTapCallbacks callbacks) {
    if (!summary.id) {
        co_return;
    }
    if (summary.locked.value_or(false)) {
        if (Account::instance().isLogin()) {
            HUDUtil::showToast(QString::fromUtf8(LearningText::unlockUnavailable));
        } else {
            laaOpenLogin();
        }
        co_return;
    }
    const int session = Account::instance().sessionGeneration();
    const API api = API::getLearningArticle(QString::number(*summary.id));
    QCoro::Task<ResponseEntity> requesting = Http::request(api);
    const ResponseEntity reply = co_await std::move(requesting);
    if (Account::instance().sessionGeneration() != session) {
        co_return;
    }
    if (!reply.isSuccess() || !reply.data.is_object()) {
        const QString message = reply.message.trimmed();
        HUDUtil::showToast(message.isEmpty() || reply.isSuccess() ? QString::fromUtf8(LearningText::loadFailed)
                                                                  : message);
        co_return;
    }
    LearningArticleDetailEntity detail;
    try {
        detail = LearningArticleDetailEntity::fromJson(reply.data);
    } catch (const std::exception&) {
        HUDUtil::showToast(QString::fromUtf8(LearningText::loadFailed));
        co_return;
    }
    if (detail.canRead.value_or(false)) {
        if (callbacks.onOpen) {
            callbacks.onOpen(detail);
        }
        co_return;
    }
    if (!Account::instance().isLogin()) {
        laaOpenLogin();
    } else {
        HUDUtil::showToast(QString::fromUtf8(LearningText::unlockUnavailable));
    }
}
