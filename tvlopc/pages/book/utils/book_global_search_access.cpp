/*
 * Lets the cross-book search start only for a signed-in account. request() hands out the session
 * generation, which isCurrentSession() can later compare to tell whether that session still holds.
 */
#include "pages/book/utils/book_global_search_access.h"

#include "data/account/account.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"

#include <QPointer>

bool BookGlobalSearchAccess::canSearch() {
    return Account::instance().isLogin();
}

bool BookGlobalSearchAccess::isCurrentSession(int sessionGeneration) {
    return sessionGeneration == Account::instance().sessionGeneration() && canSearch();
}

// Returned by reference so that start-up can assign it; until then it is empty and request() shows
// only the toast.
BookGlobalSearchAccess::LoginDialogHook& BookGlobalSearchAccess::loginDialog() {
    static LoginDialogHook hook;
    return hook;
}

QCoro::Task<std::optional<int>> BookGlobalSearchAccess::request(std::function<bool()> isActive, QString loginTag) {
    // An empty isActive counts as active.
    if (isActive && !isActive()) {
        co_return std::nullopt;
    }
    if (!canSearch()) {
        ErrorZone::spawn(HUDUtil::showToast(QString::fromUtf8(BookGlobalSearchText::signInFirst)));
        // The hook is copied, so replacing it while the dialog is open does not destroy the
        // callable in use.
        if (const LoginDialogHook hook = loginDialog()) {
            QCoro::Task<void> login = hook(loginTag);
            co_await std::move(login);
        }
        // Even a successful sign-in yields none here; the writer has to ask for the search again.
        co_return std::nullopt;
    }
    co_return Account::instance().sessionGeneration();
}
