#pragma once
// Shared by the account tests: a fresh data home with the settings store open, the secret
// store on its file, the shared peer as API server, a connected network, the account signed
// out, the events of the session counted in order, and SQL on the two writing files.
#include "data/account/account.h"
#include "data/account/account_session_state.h"
#include "data/http/network_state_util.h"
#include "data/local/writer_db.h"
#include "event/events.h"
#include "local_db/local_db_fixture.h"
#include "platform/secret_store/secret_store.h"
#include "support/coro.h"
#include "support/http_test_peer.h"
#include "utils/hive/hive_util.h"
#include "utils/pending_save_util.h"

#include <QFile>
#include <gtest/gtest.h>

class AccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        peer().reset();
        NetworkStateUtil::instance().detachSystemBackend();
        NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::wifi});
        SecretStore::resetForTesting();
        tvlo::test::runSync(HiveUtil::init());
        Account::instance().resetForTesting();
        subscriptions.push_back(eventBus().on<AccountSessionChangedEvent>(
            [this](const AccountSessionChangedEvent&) { record("changed"); }));
        subscriptions.push_back(
            eventBus().on<AccountSessionReadyEvent>([this](const AccountSessionReadyEvent& e) {
                record(QStringLiteral("ready %1").arg(e.generation));
            }));
        subscriptions.push_back(
            eventBus().on<UserInfoUpdatedEvent>([this](const UserInfoUpdatedEvent&) { record("user"); }));
        subscriptions.push_back(
            eventBus().on<LoginSuccessEvent>([this](const LoginSuccessEvent&) { record("login"); }));
    }
    void TearDown() override {
        subscriptions.clear();
        PendingSaveUtil::unregisterCallback(QStringLiteral("test"));
        tvlo::test::runSync(WriterDB::instance().closeOnlineDB());
        tvlo::test::runSync(WriterDB::instance().closeOfflineDB());
        Account::instance().resetForTesting();
        HiveUtil::closeForTesting();
        SecretStore::resetForTesting();
        peer().reset();
    }

public:
    static HttpTestPeer& peer() { return HttpTestPeer::shared(); }

    void record(const QString& what) { journal.push_back(what); }

    static UserEntity user(qint64 id, const char* nick = "作者") {
        UserEntity u;
        u.userId = id;
        u.nick = QString::fromUtf8(nick);
        return u;
    }
    // The server's user record for /app/user/info.
    void serveUser(qint64 id) {
        peer().respondJson({{"status", 200}, {"data", {{"id", id}, {"nick", "作者"}, {"gold", 3}}}});
    }
    // Signs in the way the sign-in dialogs do, without the merge.
    std::optional<QString> signIn(const QString& token, qint64 id) {
        serveUser(id);
        tvlo::test::runSync(Account::instance().saveToken(token));
        return tvlo::test::runSync(Account::instance().updateUserInfo(true));
    }

    // Runs the statements on the signed-out file (created on first use).
    static void offlineSql(const std::vector<std::string>& statements) {
        auto action = [statements](WriterDatabase db) -> QCoro::Task<void> {
            for (const std::string& sql : statements) {
                co_await db->executeBatch(sql);
            }
        };
        tvlo::test::runSync(WriterDB::instance().useOfflineDatabase(action));
    }
    // The same on the signed-in account's file.
    static void onlineSql(const std::vector<std::string>& statements) {
        auto action = [statements](WriterDatabase db) -> QCoro::Task<void> {
            for (const std::string& sql : statements) {
                co_await db->executeBatch(sql);
            }
        };
        tvlo::test::runSync(WriterDB::instance().useOnlineDatabase(action));
    }
    static tvlo::db::SqlRows rowsOf(qint64 userId, const std::string& sql) {
        return sqlRows(WriterDB::databasePath(userId), sql);
    }
    static QString text(const Json& value) {
        return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
    }

protected:
    TempAppSupport appSupport;
    QStringList journal;
    std::vector<EventSubscription> subscriptions;
};
