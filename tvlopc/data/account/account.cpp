/*
 * Carries the signed-in account through restore, sign-in, refresh and sign-out. The token and the
 * session generation live in AccountSessionState, while the user record and the readiness flags
 * are kept here; the token is persisted in the secret store and the record in the settings store.
 * A sign-in stores its token with saveToken(), then updateUserInfo() fetches and saves the record,
 * publishes the session and connects the socket. These steps are coroutines, so the session can
 * change at a co_await; code that resumes compares the generation it noted earlier before acting
 * on its result.
 */
#include "data/account/account.h"

#include "data/account/account_session_state.h"
#include "data/correction/correction_session.h"
#include "data/http/device_util.h"
#include "data/http/http.h"
#include "data/local/writer_db.h"
#include "data/socket/socket.h"
#include "event/events.h"
#include "platform/secret_store/secret_store.h"
#include "utils/app_lock_util.h"
#include "utils/hive/hive_util.h"
#include "utils/log_util.h"
#include "utils/pending_save_util.h"

#include <qcoro/qcorosignal.h>

namespace {
const QString kNotSignedIn = QStringLiteral("您还未登陆");
const QString kUpdating = QStringLiteral("登录状态正在更新");
const QString kChanged = QStringLiteral("登录状态已变更");
const QString kTokenKey = QStringLiteral("token");
const QString kUserKey = QStringLiteral("user");

// The stored user record, when the text is a JSON object.
std::optional<UserEntity> decodeStoredUser(const QString& text) {
    std::optional<Json> json = JsonUtil::tryParse(text);
    if (!json || !json->is_object()) {
        return std::nullopt;
    }
    // A record whose fields cannot be converted is treated like an absent one, so loadCache() goes
    // on signed out instead of failing.
    try {
        return UserEntity::fromJson(*json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A text stored under the key; another kind of value reads as none.
QString storedText(const QString& key) {
    const HiveValue value = HiveUtil().get(key);
    return value.type() == HiveValue::Type::text ? value.toText() : QString();
}
} // namespace

Account& Account::instance() {
    // Created on first use and never deleted, so it stays valid while other static objects are
    // destroyed at exit.
    static Account* account = [] {
        LogUtil::d(QStringLiteral("初始化Account"));
        return new Account();
    }();
    return *account;
}

// An already finished completion, used as the starting value of a chain that has nothing to wait
// for.
tvlo::db::AsyncCompletion<void> Account::completed() {
    tvlo::db::AsyncCompletion<void> done;
    done.complete();
    return done;
}

QString Account::token() const {
    return AccountSessionState::instance().token();
}

int Account::sessionGeneration() const {
    return AccountSessionState::instance().generation();
}

bool Account::isLogin() const {
    // A token alone is not enough: between saveToken() and the arrival of the user record this is
    // false, as it is for a user id of 0.
    return isExistsToken() && _user && _user->userId && *_user->userId != 0;
}

void Account::_setUser(std::optional<UserEntity> user) {
    _user = std::move(user);
    // Counts each replacement of the record, which lets _saveUser() notice that another one took
    // place while it was writing.
    ++_userSerial;
}

void Account::_publishSessionReady() {
    _sessionReady = true;
    if (!isLogin()) {
        _dataReady = true; // a signed-out session has no data to wait for
    }
    const int generation = sessionGeneration();
    // The events go out once per generation; a repeated call, such as after a page's refresh, only
    // updates the flags.
    if (_publishedGeneration == generation) {
        return;
    }
    // Noted before firing, so a handler that leads back here finds this generation already
    // published.
    _publishedGeneration = generation;
    eventBus().fire(AccountSessionReadyEvent(generation));
    eventBus().fire(UserInfoUpdatedEvent());
}

QCoro::Task<void> Account::loadCache() {
    beginCacheRestore();
    QString token = co_await SecretStore::read(kTokenKey);
    // Earlier builds kept the token in the settings store: it moves to the secret store once.
    const QString legacy = storedText(kTokenKey);
    if (!legacy.isEmpty()) {
        if (token.isEmpty()) {
            token = legacy;
            // Written to the secret store before the old copy is removed, so an interruption
            // between the two steps loses no token. If both stores hold one, the secret store's
            // wins.
            co_await SecretStore::write(kTokenKey, token);
        }
        co_await HiveUtil().remove(kTokenKey);
        co_await HiveUtil().compact(); // the old frame would keep the token in the file
    }
    const QString userText = storedText(kUserKey);
    // Both parts are needed; a token without a readable record leaves the session signed out.
    if (!token.isEmpty() && !userText.isEmpty()) {
        if (std::optional<UserEntity> user = decodeStoredUser(userText)) {
            _setUser(std::move(user));
            AccountSessionState::instance().restore(_user->userId.value_or(0), token);
            // A restored session counts as ready until a refresh says otherwise.
            _sessionReady = true;
            _dataReady = true;
        }
    }
    finishCacheRestore();
}

void Account::beginCacheRestore() {
    _cacheRestored = false;
}

void Account::finishCacheRestore() {
    // A restored sign-in fires no events here: its generation is published later, when
    // updateUserInfo() succeeds. A signed-out start has nothing to fetch and is published at once.
    if (!isLogin()) {
        _publishSessionReady();
    }
    // Set before the signal, so a later call of whenCacheRestored() returns at once instead of
    // waiting for a signal that has already passed.
    _cacheRestored = true;
    Q_EMIT cacheRestored();
}

QCoro::Task<void> Account::whenCacheRestored() {
    if (!_cacheRestored) {
        co_await qCoro(this, &Account::cacheRestored);
    }
}

QCoro::Task<void> Account::saveToken(QString token) {
    if (token.isEmpty()) {
        co_return;
    }
    // The edits of the session that made them are written first; when that fails the
    // session is left as it is.
    co_await PendingSaveUtil::flushAll();
    // Compared after the flush, during which the session may have changed. The same token again
    // keeps the session and its record and is merely written once more.
    const bool changed = token != this->token();
    if (changed) {
        AccountSessionState::instance().beginToken(token);
        // Both flags drop before the event, so its handlers do not see the new session as ready.
        _sessionReady = false;
        _dataReady = false;
        eventBus().fire(AccountSessionChangedEvent());
        co_await CorrectionSession::instance().clearForAccountChange();
        Socket::instance().closeSocket();
        _setUser(std::nullopt);
        co_await HiveUtil().remove(kUserKey);
    }
    co_await SecretStore::write(kTokenKey, token);
}

QCoro::Task<std::optional<QString>> Account::updateUserInfo(bool isLogin) {
    // A page's refresh while a sign-in or sign-out is under way waits for its end; a settled
    // signed-out session has nothing to refresh.
    if (!isLogin && !_sessionReady) {
        co_return kUpdating;
    }
    if (!isLogin && !this->isLogin()) {
        co_return kNotSignedIn;
    }
    const int generation = sessionGeneration();
    const QString token = this->token();
    const API api = API::getUserInfo();
    HttpRequestArgs args;
    const ResponseEntity reply = co_await Http::request(api, std::move(args));
    // The token and generation noted before the request are compared with the current ones, to
    // tell whether the reply still belongs to this session.
    const bool sameSession = generation == sessionGeneration() && this->token() == token;
    if (reply.status != 200 || !reply.data.is_object()) {
        // A failed page refresh leaves the session alone, and a late failure of an old sign-in
        // does not sign out the session that followed it.
        if (isLogin && !_sessionReady && sameSession) {
            co_await clear(); // a sign-in whose user cannot be fetched is undone
        }
        if (reply.status == 200) {
            co_return QStringLiteral("用户信息读取失败");
        }
        co_return reply.message;
    }
    if (!sameSession || token.isEmpty()) {
        LogUtil::i(QStringLiteral("忽略过期用户信息响应，sessionGeneration=%1, current=%2")
                       .arg(generation)
                       .arg(sessionGeneration()));
        co_return kChanged;
    }
    UserEntity user = UserEntity::fromJson(reply.data);
    co_await _saveUser(user, generation);
    // Checked a second time because _saveUser() suspends while writing; a session that ended
    // meanwhile must not be published or connected.
    if (generation == sessionGeneration() && this->token() == token && !token.isEmpty()) {
        _publishSessionReady();
        Socket::instance().connectSocket();
        co_return std::nullopt;
    }
    LogUtil::i(QStringLiteral("用户信息写入后会话已变更，跳过建立连接"));
    co_return kChanged;
}

QCoro::Task<void> Account::_saveUser(UserEntity user, int generation) {
    if (generation != sessionGeneration()) {
        LogUtil::i(QStringLiteral("忽略过期用户信息，sessionGeneration=%1, current=%2")
                       .arg(generation)
                       .arg(sessionGeneration()));
        co_return;
    }
    // The socket is closed only when both ids are known and differ; a refresh of the same user
    // keeps the connection.
    if (_user && _user->userId && user.userId && *_user->userId != *user.userId) {
        Socket::instance().closeSocket();
    }
    _setUser(user);
    // Taken after _setUser(), so it identifies this very record. If the serial has moved on after
    // the write, someone else has replaced the record and the cleanup below leaves it alone.
    const quint64 serial = _userSerial;
    AccountSessionState::instance().setUserId(user.userId.value_or(0));
    const HiveValue stored(JsonUtil::dumpQ(user.toJson()));
    co_await HiveUtil().setBool(kUserKey, stored);
    if (generation != sessionGeneration() && _userSerial == serial) {
        // The session ended while the record was written: it must not outlive it.
        _setUser(std::nullopt);
        // With a token present, the stored record may already belong to a newer session, so it is
        // not removed.
        if (!isExistsToken()) {
            co_await HiveUtil().remove(kUserKey);
        }
    }
}

// Changes neither the store nor the serial; the amount is persisted when the record is next saved
// from memory, as updateLocalEquippedDecoration() does.
void Account::setGoldInMemory(qint64 gold) {
    if (_user) {
        _user->gold = gold;
    }
}

QCoro::Task<void> Account::updateLocalEquippedDecoration(QString slot,
                                                         std::optional<DecorationItemEntity> item) {
    if (!_user || slot.isEmpty()) {
        co_return;
    }
    // Works on copies and leaves the change of _user to _saveUser(), so memory and store get the
    // same record. No item means the slot is emptied.
    DecorationMap slots = _user->decorationMap.value_or(DecorationMap());
    if (item) {
        slots.insert(slot, *item);
    } else {
        slots.remove(slot);
    }
    UserEntity user = *_user;
    user.decorationMap = slots;
    const int generation = sessionGeneration();
    co_await _saveUser(user, generation);
}

QCoro::Task<void> Account::clear() {
    // A call during a running sign-out waits for that one and shares its outcome instead of
    // starting a second.
    if (_clearInFlight) {
        const tvlo::db::AsyncCompletion<void> running = *_clearInFlight;
        co_await running;
        co_return;
    }
    tvlo::db::AsyncCompletion<void> done;
    _clearInFlight = done;
    try {
        co_await _clear();
    } catch (...) {
        // Reset before waiters are told of the failure, so one that retries starts a new sign-out
        // rather than waiting on the finished one.
        _clearInFlight.reset();
        done.fail(std::current_exception());
        throw;
    }
    _clearInFlight.reset();
    done.complete();
}

QCoro::Task<void> Account::_clear() {
    // Pending edits go into the database of the account that made them, so the flush runs
    // while that session is still current. When it fails nothing is signed out: the edits
    // would have nowhere left to go.
    co_await PendingSaveUtil::flushAll();
    AccountSessionState::instance().clear();
    _sessionReady = false;
    _dataReady = false;
    eventBus().fire(AccountSessionChangedEvent());
    co_await CorrectionSession::instance().clearForAccountChange();
    Socket::instance().closeSocket();
    _setUser(std::nullopt);
    co_await SecretStore::remove(kTokenKey);
    co_await HiveUtil().remove(kUserKey);
    co_await WriterDB::instance().closeOnlineDB();
    co_await AppLockUtil::clear();
    // Comes last, so the signed-out session is announced after the token, the record, the database
    // and the app lock have been dealt with. With no user left, it also sets _dataReady.
    _publishSessionReady();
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

// Sets the session in memory without writing either store. A different token begins a new session,
// while the same token only updates the user id.
void Account::setSignedIn(UserEntity user, const QString& token) {
    const qint64 userId = user.userId.value_or(0);
    _setUser(std::move(user));
    if (token != this->token()) {
        _sessionReady = false;
        _dataReady = false;
        AccountSessionState::instance().beginSession(userId, token);
        eventBus().fire(AccountSessionChangedEvent());
    } else {
        AccountSessionState::instance().setUserId(userId);
    }
    // Read before publishing, which would make it true in any case; otherwise a new session would
    // fire UserInfoUpdatedEvent twice.
    const bool published = _publishedGeneration == sessionGeneration();
    _publishSessionReady();
    _dataReady = true;
    if (published) {
        eventBus().fire(UserInfoUpdatedEvent()); // the same session with a changed record
    }
}

void Account::resetForTesting() {
    _setUser(std::nullopt);
    _sessionReady = false;
    _dataReady = false;
    // Without this, a generation number equal to the last published one would fire no events.
    _publishedGeneration.reset();
    _cacheRestored = false;
    _clearInFlight.reset();
    _mergeChain = completed();
    _mergeGeneration.reset();
    AccountSessionState::instance().clear();
}
