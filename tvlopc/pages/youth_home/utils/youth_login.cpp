/*
 * Asks the account again after the dialog, because its closing does not tell whether the user
 * signed in; with no dialog bound, the answer is simply false.
 */
#include "pages/youth_home/utils/youth_login.h"

#include "data/account/account.h"

std::function<QCoro::Task<void>(QString tag)>& YouthLogin::loginDialog() {
    static std::function<QCoro::Task<void>(QString tag)> dialog;
    return dialog;
}

QCoro::Task<bool> requireYouthLogin(QString tag) {
    if (Account::instance().isLogin()) co_return true;
    if (const auto& dialog = YouthLogin::loginDialog()) {
        QCoro::Task<void> showing = dialog(tag);
        co_await std::move(showing);
    }
    co_return Account::instance().isLogin();
}
