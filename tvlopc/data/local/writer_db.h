#pragma once
// The writing database of the current account session. Two files live in tvlo_db: the
// signed-in account's writer_database_<userId>.db and the signed-out writer_database_0.db.
// Each has its own gate; a file is opened on first use (once, however many operations ask at
// the same moment) and closed through its gate. An operation that outlives the session it
// was started in fails with WriterDatabaseSessionChangedException and touches no file.
#include "data/account/account_session_state.h"
#include "data/local/database_operation_gate.h"
#include "data/local/db_log.h"
#include "data/local/sqlite/sqlite_database.h"

#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

using WriterDatabase = std::shared_ptr<tvlo::db::SqliteDatabase>;

// Coroutine rule for this layer (g++ 12): never write a lambda inside a co_await expression,
// not even one converted to std::function; name it first and pass the variable. g++ 12
// destroys such a temporary twice. And never co_return a member or reference: QCoro 0.8
// moves from any non-const lvalue given to co_return; return a copy.

class WriterDB {
public:
    template <typename F>
    using ActionValue = typename tvlo::db::TaskValue<std::invoke_result_t<F&, WriterDatabase>>::type;

    static WriterDB& instance();

    // The action takes the open database and returns a QCoro::Task<T>. The file is chosen
    // when the call starts: the account's when signed in, else the signed-out one.
    template <typename F> QCoro::Task<ActionValue<F>> useCurrentDatabase(F action);
    // The signed-in account's file, bound to the user id current at the call.
    template <typename F> QCoro::Task<ActionValue<F>> useOnlineDatabase(F action);
    // writer_database_0.db, with no session check.
    template <typename F> QCoro::Task<ActionValue<F>> useOfflineDatabase(F action);

    // Never await these from inside an operation of the same file: they wait for it.
    QCoro::Task<void> closeOnlineDB();
    QCoro::Task<void> closeOfflineDB();
    // Closes the signed-out file and deletes it with its WAL companions.
    QCoro::Task<void> dropOfflineDB();

    static QString databaseFolder();
    static QString databaseFileName(qint64 userId);
    static QString databasePath(qint64 userId);

    // How many files this instance has started to open (diagnostics and tests).
    int openCount() const { return _openCount; }
    const DatabaseOperationGate& onlineGate() const { return _onlineGate; }
    const DatabaseOperationGate& offlineGate() const { return _offlineGate; }

private:
    WriterDB() = default;

    struct Opening {
        tvlo::db::AsyncCompletion<WriterDatabase> done;
    };

    template <typename T, typename F> QCoro::Task<T> _runOnline(qint64 userId, F action);
    template <typename T, typename F> QCoro::Task<T> _runOffline(F action);

    QCoro::Task<void> _closeOnlineDatabaseForOtherUser(qint64 userId);
    QCoro::Task<WriterDatabase> _getOnlineDatabase(qint64 userId);
    QCoro::Task<WriterDatabase> _getOfflineDatabase();
    QCoro::Task<WriterDatabase> _initDB(qint64 userId);
    QCoro::Task<void> _closeOnline();
    QCoro::Task<void> _closeOffline();
    QCoro::Task<void> _dropOffline();
    static bool isFileOf(const WriterDatabase& db, qint64 userId);

    WriterDatabase _offline;
    std::shared_ptr<Opening> _offlineOpening;
    DatabaseOperationGate _offlineGate;
    WriterDatabase _online;
    std::shared_ptr<Opening> _onlineOpening;
    std::optional<qint64> _onlineOpeningUser;
    DatabaseOperationGate _onlineGate;
    int _openCount = 0;
};

namespace WriterDBText {
inline constexpr const char* notSignedIn = "在线数据库初始化异常，用户未登录";
}

template <typename F> QCoro::Task<WriterDB::ActionValue<F>> WriterDB::useCurrentDatabase(F action) {
    if (AccountSessionState::instance().isLogin()) {
        co_return co_await useOnlineDatabase(std::move(action));
    }
    co_return co_await useOfflineDatabase(std::move(action));
}

template <typename F> QCoro::Task<WriterDB::ActionValue<F>> WriterDB::useOnlineDatabase(F action) {
    using T = ActionValue<F>;
    auto& session = AccountSessionState::instance();
    const qint64 userId = session.userId();
    if (!session.isLogin() || userId == 0) {
        DbLog::e(QString::fromUtf8(WriterDBText::notSignedIn));
        throw std::runtime_error(WriterDBText::notSignedIn);
    }
    co_await _closeOnlineDatabaseForOtherUser(userId);
    try {
        auto admitted = [this, userId, action]() { return _runOnline<T>(userId, action); };
        co_return co_await _onlineGate.run(std::move(admitted));
    } catch (const DatabaseOperationGateClosingException&) {
        throw WriterDatabaseSessionChangedException();
    }
}

template <typename F> QCoro::Task<WriterDB::ActionValue<F>> WriterDB::useOfflineDatabase(F action) {
    using T = ActionValue<F>;
    try {
        auto admitted = [this, action]() { return _runOffline<T>(action); };
        co_return co_await _offlineGate.run(std::move(admitted));
    } catch (const DatabaseOperationGateClosingException&) {
        throw WriterDatabaseSessionChangedException();
    }
}

template <typename T, typename F> QCoro::Task<T> WriterDB::_runOnline(qint64 userId, F action) {
    auto& session = AccountSessionState::instance();
    if (!session.isLogin() || session.userId() != userId) {
        throw WriterDatabaseSessionChangedException();
    }
    WriterDatabase db = co_await _getOnlineDatabase(userId);
    co_return co_await action(db);
}

template <typename T, typename F> QCoro::Task<T> WriterDB::_runOffline(F action) {
    WriterDatabase db = co_await _getOfflineDatabase();
    co_return co_await action(db);
}
