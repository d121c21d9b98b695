#include "data/account/account.h"

#include "data/account/account_session_state.h"
#include "utils/device_util.h"
#include "event/events.h"
#include "utils/app_lock_util.h"
#include "utils/pending_save_util.h"

#include <qcoro/qcorosignal.h>

namespace {
const QString kUnavailable = QStringLiteral("账号服务暂不可用");
const QString kNotSignedIn = QStringLiteral("您还未登陆");
}  // namespace

Account& Account::instance() {
    static Account* account = new Account();
    return *account;
}

QString Account::token() const {
    return AccountSessionState::instance().token();
}

int Account::sessionGeneration() const {
    return AccountSessionState::instance().generation();
}

bool Account::isLogin() const {
    return !token().isEmpty() && _user && _user->userId && *_user->userId != 0;
}

void Account::settle() {
    _sessionReady = true;
    _dataReady = true;
    eventBus().fire(AccountSessionReadyEvent(sessionGeneration()));
    eventBus().fire(UserInfoUpdatedEvent());
}

QCoro::Task<void> Account::loadCache() {
    // No stored session can be read without the account service: the session is settled as
    // signed out.
    beginCacheRestore();
    finishCacheRestore();
    co_return;
}

void Account::beginCacheRestore() {
    _cacheRestored = false;
}

void Account::finishCacheRestore() {
    if (!isLogin()) {
        settle();
    }
    _cacheRestored = true;
    Q_EMIT cacheRestored();
}

QCoro::Task<void> Account::whenCacheRestored() {
    if (!_cacheRestored) {
        co_await qCoro(this, &Account::cacheRestored);
    }
}

QCoro::Task<void> Account::clear() {
    if (_clearing) {
        while (_clearing) {
            co_await qCoro(this, &Account::clearFinished);
        }
        co_return;
    }
    _clearing = true;
    // Pending edits go into the database of the account that made them, so the flush runs
    // while that session is still current. When it fails nothing is signed out: the edits
    // would have nowhere left to go.
    try {
        co_await PendingSaveUtil::flushAll();
    } catch (...) {
        _clearing = false;
        Q_EMIT clearFinished();
        throw;
    }
    _sessionReady = false;
    _dataReady = false;
    AccountSessionState::instance().clear();
    eventBus().fire(AccountSessionChangedEvent());
    _user.reset();
    co_await AppLockUtil::clear();
    _clearing = false;
    settle();
    Q_EMIT clearFinished();
}

QCoro::Task<std::optional<QString>> Account::updateUserInfo() {
    if (!isLogin()) {
        co_return kNotSignedIn;
    }
    co_return kUnavailable;
}

QCoro::Task<std::optional<QString>> Account::checkDeviceStatus() {
    if (!isLogin()) {
        co_return kNotSignedIn;
    }
    const QString message = co_await DeviceUtil::checkDeviceStatus();
    if (message.isEmpty()) {
        co_return std::nullopt;
    }
    co_return message;
}

QCoro::Task<void> Account::signIn(UserEntity user, QString token) {
    co_await PendingSaveUtil::flushAll();
    setSignedIn(std::move(user), token);
}

void Account::setSignedIn(UserEntity user, const QString& token) {
    _sessionReady = false;
    _dataReady = false;
    _user = std::move(user);
    AccountSessionState::instance().beginSession(_user->userId.value_or(0), token);
    eventBus().fire(AccountSessionChangedEvent());
    settle();
}

void Account::resetForTesting() {
    _user.reset();
    _sessionReady = false;
    _dataReady = false;
    _cacheRestored = false;
    _clearing = false;
    AccountSessionState::instance().clear();
}
