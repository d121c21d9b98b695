#pragma once
// The process-wide account session as the shell and the account-bound views read it: token,
// user, generation, the session-ready and data-ready flags, and the cache restore of
// start-up. Sign-in and the server calls belong to the account service; until it is built
// here, a restored session is always signed out and server calls report that the account
// service is unavailable. The device check goes to the server through DeviceUtil.
#include "entity/user/user_entity.h"

#include <QObject>
#include <optional>
#include <qcoro/qcorotask.h>

class Account : public QObject {
    Q_OBJECT
public:
    static Account& instance();

    QString token() const;
    const std::optional<UserEntity>& user() const { return _user; }
    int sessionGeneration() const;
    bool sessionReady() const { return _sessionReady; }
    bool dataReady() const { return _dataReady; }
    // A non-empty token and a user with an id.
    bool isLogin() const;

    // Restores the cached session; start-up does not await it. Readers that must see the
    // restored state (the app-lock gate) await whenCacheRestored.
    QCoro::Task<void> loadCache();
    bool isCacheRestored() const { return _cacheRestored; }
    QCoro::Task<void> whenCacheRestored();

    // Signs out once (concurrent calls share the run).
    QCoro::Task<void> clear();
    // None on success, else the message to show.
    QCoro::Task<std::optional<QString>> updateUserInfo();
    QCoro::Task<std::optional<QString>> checkDeviceStatus();

    // Stores a new session (another account or a new token) once the pending edits were
    // flushed into the current one; a failed flush switches nothing and is rethrown.
    QCoro::Task<void> signIn(UserEntity user, QString token);
    // A settled signed-in session at once, without flushing (tests, and the account service
    // where no editor can be open).
    void setSignedIn(UserEntity user, const QString& token);
    // Marks the cache restore as running (tests hold the gate with it).
    void beginCacheRestore();
    void finishCacheRestore();
    void resetForTesting();

Q_SIGNALS:
    void cacheRestored();
    void clearFinished();

private:
    Account() = default;
    void settle();

    std::optional<UserEntity> _user;
    bool _sessionReady = false;
    bool _dataReady = false;
    bool _cacheRestored = false;
    bool _clearing = false;
};
