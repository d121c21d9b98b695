#pragma once
// The process-wide account session: the bearer token (kept in the secret store) and the
// user record (kept in the settings store), both restored at start-up; a generation number
// per session that every asynchronous step compares against; the session-ready and
// data-ready flags and their events; sign-in (saveToken, updateUserInfo, mergeData) and
// sign-out (clear) in their fixed orders; and the move of the signed-out writing into the
// account's database at sign-in.
#include "data/local/sqlite/async_primitives.h"
#include "entity/user/user_entity.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

namespace tvlo::db {
class SqlExecutor;
class SqliteDatabase;
} // namespace tvlo::db

class Account : public QObject {
    Q_OBJECT
public:
    static Account& instance();

    QString token() const;
    bool isExistsToken() const { return !token().isEmpty(); }
    const std::optional<UserEntity>& user() const { return _user; }
    // The signed-in user's id; 0 while nobody is signed in.
    qint64 userId() const { return _user && _user->userId ? *_user->userId : 0; }
    int sessionGeneration() const;
    bool sessionReady() const { return _sessionReady; }
    bool dataReady() const { return _dataReady; }
    std::optional<int> publishedGeneration() const { return _publishedGeneration; }
    // A non-empty token and a user with an id.
    bool isLogin() const;

    // Restores the cached session; start-up does not await it. Readers that must see the
    // restored state (the app-lock gate) await whenCacheRestored. Fires nothing for a
    // restored signed-in session.
    QCoro::Task<void> loadCache();
    bool isCacheRestored() const { return _cacheRestored; }
    QCoro::Task<void> whenCacheRestored();

    // Installs a token after a sign-in. Pending edits are flushed first, into the session
    // that made them; a failed flush changes nothing and is rethrown. A new token starts a
    // new generation that is signed out until updateUserInfo has fetched its user.
    QCoro::Task<void> saveToken(QString token);
    // Fetches and stores the user. isLogin is true only for the call that completes a
    // sign-in; a failed fetch then signs out again. None on success, else the message.
    QCoro::Task<std::optional<QString>> updateUserInfo(bool isLogin = false);
    // Signs out once (concurrent calls share the run). Pending edits are flushed first; a
    // failed flush signs nothing out and is rethrown.
    QCoro::Task<void> clear();
    // Moves the signed-out writing into the account's database; never fails. A second call
    // for the same session while its run is queued or running shares that run.
    QCoro::Task<void> mergeData();
    // Puts the item under the slot, or removes the slot for an empty item, and stores the user.
    QCoro::Task<void> updateLocalEquippedDecoration(QString slot, std::optional<DecorationItemEntity> item);
    // The held user's points balance as the server last reported it; kept in memory only
    // (the next user fetch brings the stored record up to date). Nothing without a user.
    void setGoldInMemory(qint64 gold);
    QCoro::Task<std::optional<QString>> checkDeviceStatus();

    // The move of one merge run: fresh ids in the signed-out file, then one copy transaction
    // into the account's file. True when the copy committed (or a committed earlier copy was
    // found and nothing was left to move). isCurrent is asked between the steps; a false
    // answer fails with WriterDatabaseSessionChangedException.
    static QCoro::Task<bool> _moveOfflineData(std::shared_ptr<tvlo::db::SqliteDatabase> offline,
                                              std::shared_ptr<tvlo::db::SqliteDatabase> online, qint64 userId,
                                              std::function<bool()> isCurrent);
    static QCoro::Task<bool> _tableExists(tvlo::db::SqlExecutor& db, std::string table);
    static QCoro::Task<std::vector<Json>> _readTableIfExists(tvlo::db::SqlExecutor& db, std::string table);

    // A settled signed-in session at once, without flushing or fetching (tests). With the
    // token already held only the user changes (the generation stays, UserInfoUpdatedEvent
    // reports the record).
    void setSignedIn(UserEntity user, const QString& token);
    // Marks the cache restore as running (tests hold the gate with it).
    void beginCacheRestore();
    void finishCacheRestore();
    void resetForTesting();

Q_SIGNALS:
    void cacheRestored();

private:
    Account() = default;
    QCoro::Task<void> _saveUser(UserEntity user, int generation);
    void _setUser(std::optional<UserEntity> user);
    void _publishSessionReady();
    QCoro::Task<void> _clear();
    QCoro::Task<void> _runMerge(tvlo::db::AsyncCompletion<void> previous,
                                tvlo::db::AsyncCompletion<void> done, int generation, qint64 userId);
    QCoro::Task<void> _mergeDataForSession(int generation, qint64 userId);
    bool _isCurrentSession(int generation, qint64 userId) const;

    std::optional<UserEntity> _user;
    quint64 _userSerial = 0; // tells one stored user record from a later one
    bool _sessionReady = false;
    bool _dataReady = false;
    std::optional<int> _publishedGeneration;
    std::optional<tvlo::db::AsyncCompletion<void>> _clearInFlight;
    tvlo::db::AsyncCompletion<void> _mergeChain = completed();
    std::optional<int> _mergeGeneration;
    bool _cacheRestored = false;

    static tvlo::db::AsyncCompletion<void> completed();
};
