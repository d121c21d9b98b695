// The account session: tokens in the secret store, the user record across a restart, session
// generations and the orders of sign-in and sign-out.
#include "account_fixture.h"

#include "data/correction/correction_session.h"
#include "utils/app_lock_util.h"

#include <QStandardPaths>
#include <QThread>
#include <sys/stat.h>

using tvlo::test::runSync;

namespace {
// The settings store's file, as a restart would read it.
QByteArray settingsFileBytes() {
    QFile f(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
            QStringLiteral("/hive/settings.hive"));
    // An unreadable file gives an empty array, not an error.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns the nine permission bits, or -1 when the file cannot be examined, so a missing file
// never equals an expected mode.
int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Drops what the process holds in memory and leaves the files on disk. The settings store is
// closed first and opened again last. The account stays unloaded until the caller runs loadCache,
// because that is the step the tests want to observe.
void restart() {
    HiveUtil::closeForTesting();
    SecretStore::resetForTesting();
    Account::instance().resetForTesting();
    runSync(HiveUtil::init());
}
} // namespace

// Separates two cases that both keep the session: an empty token returns before the pending saves
// are flushed, while the held token still flushes once and is written again, without a new
// generation or any event.
TEST_F(AccountTest, SaveTokenWithTheHeldOrAnEmptyTokenChangesNoSession) {
    ASSERT_EQ(signIn("t1", 7), std::nullopt);
    int flushes = 0;
    PendingSaveUtil::registerCallback(QStringLiteral("test"), [&flushes]() -> QCoro::Task<void> {
        ++flushes;
        co_return;
    });
    const int generation = Account::instance().sessionGeneration();
    // The bus delivers queued: let the sign-in's own events arrive before the journal restarts.
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return journal.size() >= 3; }, 20'000));
    journal.clear();
    // Removes the token behind the account's back while it still holds "t1" in memory. Only a new
    // write by saveToken can make the last read of this test succeed.
    runSync(SecretStore::remove(QStringLiteral("token")));

    runSync(Account::instance().saveToken(QString()));
    EXPECT_EQ(flushes, 0) << "an empty token does nothing at all";
    runSync(Account::instance().saveToken("t1"));
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(Account::instance().sessionGeneration(), generation);
    // The bus delivers through posted events: once they are all delivered, anything the saves
    // fired has arrived.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(journal.isEmpty()) << journal.join(",").toStdString();
    EXPECT_TRUE(Account::instance().isLogin());
    EXPECT_EQ(runSync(SecretStore::read(QStringLiteral("token"))), "t1") << "stored again";
}

TEST_F(AccountTest, ASignInFetchesTheUserAndPublishesOncePerGeneration) {
    // The account is a process-wide singleton, so generations are compared with a starting value
    // and not with fixed numbers.
    const int start = Account::instance().sessionGeneration();
    ASSERT_EQ(signIn("t1", 7), std::nullopt);
    EXPECT_TRUE(Account::instance().isLogin());
    EXPECT_EQ(AccountSessionState::instance().userId(), 7);
    // Saving the token opens the one new generation; fetching the user belongs to it and adds
    // none.
    EXPECT_EQ(Account::instance().sessionGeneration(), start + 1);
    EXPECT_TRUE(Account::instance().sessionReady());
    EXPECT_FALSE(Account::instance().dataReady()) << "data-ready waits for the merge";
    // The realtime socket may already be knocking at /chat: look for the user request itself.
    std::optional<RecordedRequest> info;
    for (const RecordedRequest& r : peer().requests()) {
        if (r.path == "/app/user/info") {
            info = r;
        }
    }
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->header("Authorization").value_or(""), "Bearer t1");
    const QString ready = QStringLiteral("ready %1").arg(start + 1);
    // The bus delivers queued: under load the last events may still be on their way.
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return journal.size() >= 3; }, 20'000));
    EXPECT_EQ(journal, QStringList({"changed", ready, "user"}));

    // A page's refresh in the same generation publishes nothing again.
    EXPECT_EQ(runSync(Account::instance().updateUserInfo()), std::nullopt);
    EXPECT_EQ(journal, QStringList({"changed", ready, "user"}));
    EXPECT_EQ(Account::instance().user()->gold, 3);
}

// The signIn helper is not used here because it would queue a good user reply.
TEST_F(AccountTest, ASignInWhoseUserCannotBeFetchedEndsSignedOut) {
    const int start = Account::instance().sessionGeneration();
    peer().respondJson({{"status", 500}, {"message", "服务器开小差了"}});
    runSync(Account::instance().saveToken("t1"));
    EXPECT_EQ(runSync(Account::instance().updateUserInfo(true)), "服务器开小差了");
    EXPECT_FALSE(Account::instance().isExistsToken());
    EXPECT_FALSE(Account::instance().isLogin());
    // Two steps: saving the token opens start + 1, and the failed fetch signs out again, which
    // opens start + 2.
    EXPECT_EQ(Account::instance().sessionGeneration(), start + 2);
    EXPECT_EQ(runSync(SecretStore::read(QStringLiteral("token"))), "");
    EXPECT_TRUE(Account::instance().sessionReady());
}

// Neither refusal reaches the server. A settled signed-out session answers that nobody is signed
// in; a saved token whose user has not been fetched yet answers that the sign-in is still in
// progress.
TEST_F(AccountTest, APageRefreshWaitsForASignInAndASignedOutOneHasNothingToRefresh) {
    runSync(Account::instance().loadCache()); // settled, signed out
    EXPECT_EQ(runSync(Account::instance().updateUserInfo()), "您还未登陆");
    runSync(Account::instance().saveToken("t1"));
    EXPECT_EQ(runSync(Account::instance().updateUserInfo()), "登录状态正在更新");
    EXPECT_EQ(peer().requestCount(), 0);
}

// A reply belongs to the generation that asked for it. If the session changes while the request is
// under way, the reply is logged and dropped, and the caller gets a message instead of success.
TEST_F(AccountTest, AnOlderGenerationsReplyChangesNothing) {
    ASSERT_EQ(signIn("t1", 7), std::nullopt);
    LogCatcher logs;
    ReplyHold onItsWay;
    peer().setHandler([&onItsWay](const RecordedRequest&) {
        // The stale reply carries id 8, not 7, so it would be visible if it were taken over.
        return PeerResponse::json({{"status", 200}, {"data", {{"id", 8}, {"nick", "旧"}}}}).heldBy(onItsWay);
    });
    const int generation = Account::instance().sessionGeneration();
    auto refresh = Account::instance().updateUserInfo();
    // The request must have reached the peer before the token changes; otherwise it might be sent
    // under the new session and the test would prove nothing.
    ASSERT_TRUE(onItsWay.waitUntilWaiting());
    runSync(Account::instance().saveToken("t2")); // a new session while the reply is on its way
    onItsWay.release();
    EXPECT_EQ(runSync(std::move(refresh)), "登录状态已变更");
    EXPECT_TRUE(logs.contains(QStringLiteral("忽略过期用户信息响应，sessionGeneration=%1, current=%2")
                                  .arg(generation)
                                  .arg(generation + 1)));
    // The new session has no user yet: the one of "t1" is gone and that of "t2" has not been
    // fetched.
    EXPECT_FALSE(Account::instance().user().has_value());
    EXPECT_EQ(Account::instance().token(), "t2");
}

// Prepares one trace in each place that a sign-out has to clear: the correction task and the user
// in the settings store, the gesture lock, the token, and the open account file.
TEST_F(AccountTest, SignOutRunsInItsOrderAndOnceForConcurrentCallers) {
    ASSERT_EQ(signIn("t1", 7), std::nullopt);
    onlineSql({"INSERT INTO book(id,name) VALUES('b7','七')"}); // the account's file is open
    runSync(HiveUtil().setBool(CorrectionSession::currentTaskKey, "{\"userId\":7}"));
    runSync(AppLockUtil::setGesturePassword({0, 1, 2, 5, 8}));
    PendingSaveUtil::registerCallback(QStringLiteral("test"), [this]() -> QCoro::Task<void> {
        // Records the login state at the moment of the flush, which shows that pending writing is
        // saved while the account is still signed in.
        record(QStringLiteral("flush %1").arg(Account::instance().isLogin() ? "signed-in" : "signed-out"));
        co_return;
    });
    const int generation = Account::instance().sessionGeneration();
    // The bus delivers queued: let the sign-in's own events arrive before the journal restarts.
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return journal.size() >= 3; }, 20'000));
    journal.clear();

    // Both sign-outs are started before either is awaited. The second joins the first: one flush,
    // one set of events and one new generation.
    auto first = Account::instance().clear();
    auto second = Account::instance().clear();
    runSync(std::move(first));
    runSync(std::move(second));
    const QString ready = QStringLiteral("ready %1").arg(generation + 1);
    EXPECT_EQ(journal, QStringList({"flush signed-in", "changed", ready, "user"}));
    EXPECT_EQ(Account::instance().sessionGeneration(), generation + 1);
    EXPECT_FALSE(HiveUtil().containsKey(CorrectionSession::currentTaskKey));
    EXPECT_FALSE(HiveUtil().containsKey(QStringLiteral("user")));
    EXPECT_EQ(runSync(SecretStore::read(QStringLiteral("token"))), "");
    EXPECT_EQ(AppLockUtil::type(), AppLockType::none);
    // SQLite removes the write-ahead file when the last connection to a database closes normally.
    EXPECT_FALSE(QFile::exists(WriterDB::databasePath(7) + "-wal")) << "the account's file was closed";
    EXPECT_TRUE(Account::instance().sessionReady());
    // Signed out there is no merge to wait for, so data-ready holds at once, unlike after a
    // sign-in.
    EXPECT_TRUE(Account::instance().dataReady());
}

// The flush comes before any change of the session, so an exception from it leaves token, user and
// generation as they were. This holds for a sign-out and for a switch to another token.
TEST_F(AccountTest, AFailedFlushSignsNothingOut) {
    ASSERT_EQ(signIn("t1", 7), std::nullopt);
    PendingSaveUtil::registerCallback(QStringLiteral("test"), []() -> QCoro::Task<void> {
        throw std::runtime_error("章节保存未完成");
        // Never reached, but it makes the lambda a coroutine. The exception is then kept in the
        // task and thrown when the task is awaited, not at the call.
        co_return;
    });
    const int generation = Account::instance().sessionGeneration();
    EXPECT_THROW(runSync(Account::instance().clear()), std::runtime_error);
    EXPECT_THROW(runSync(Account::instance().saveToken("t2")), std::runtime_error);
    EXPECT_TRUE(Account::instance().isLogin());
    EXPECT_EQ(Account::instance().token(), "t1");
    EXPECT_EQ(Account::instance().sessionGeneration(), generation);
    PendingSaveUtil::unregisterCallback(QStringLiteral("test"));
    runSync(Account::instance().clear()); // a failed run does not block the next one
    EXPECT_FALSE(Account::instance().isLogin());
}

TEST_F(AccountTest, TheTokenLivesInTheSecretStoreAndTheSessionSurvivesARestart) {
    // Set up before the sign-in, so the check below covers the log lines of the whole token
    // handling.
    LogCatcher logs;
    ASSERT_EQ(signIn("secret-token-1", 7), std::nullopt);
    EXPECT_EQ(SecretStore::backend(), SecretStore::Backend::file);
    // Only the owner may read and write the file.
    EXPECT_EQ(modeOf(SecretStore::filePath()), 0600);
    EXPECT_FALSE(settingsFileBytes().contains("secret-token-1"));
    for (const QString& line : logs.take()) {
        EXPECT_FALSE(line.contains("secret-token-1")) << line.toStdString();
    }

    restart();
    // The token comes back from the secret store and the user from the settings store; a signed-in
    // session needs both.
    runSync(Account::instance().loadCache());
    EXPECT_TRUE(Account::instance().isLogin());
    EXPECT_EQ(Account::instance().token(), "secret-token-1");
    EXPECT_EQ(AccountSessionState::instance().userId(), 7);
    EXPECT_TRUE(Account::instance().sessionReady());
}

// Each case lacks one half of a session or has an unreadable one. loadCache must then end signed
// out with user id 0 and not with a partial session.
TEST_F(AccountTest, CachedSessionsThatCannotBeRestored) {
    struct Case {
        const char* name;
        const char* token;    // in the secret store
        const char* userText; // in the settings store, none when null
    };
    const Case cases[] = {
        {"a token without a user", "t1", nullptr},
        {"a user that is not a JSON object", "t1", "[1,2]"},
        {"a user without a token", "", "{\"id\":7}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the memory of the case before, so that only the stores decide the result.
        restart();
        runSync(SecretStore::write(QStringLiteral("token"), QString::fromUtf8(c.token)));
        if (c.userText) {
            runSync(HiveUtil().setBool(QStringLiteral("user"), QString::fromUtf8(c.userText)));
        }
        runSync(Account::instance().loadCache());
        EXPECT_FALSE(Account::instance().isLogin());
        EXPECT_EQ(AccountSessionState::instance().userId(), 0);
        // A restart keeps the files, so both entries are removed here or they would leak into the
        // next case.
        runSync(SecretStore::remove(QStringLiteral("token")));
        runSync(HiveUtil().remove(QStringLiteral("user")));
    }
}

// loadCache does the move itself: it signs in with the token found in the settings store, writes
// it to the secret store and removes the old entry.
TEST_F(AccountTest, ATokenLeftInTheSettingsStoreMovesToTheSecretStoreOnce) {
    runSync(HiveUtil().setBool(QStringLiteral("token"), "old-token"));
    runSync(HiveUtil().setBool(QStringLiteral("user"), "{\"id\":7,\"nick\":\"作者\"}"));
    runSync(Account::instance().loadCache());
    EXPECT_TRUE(Account::instance().isLogin());
    EXPECT_FALSE(HiveUtil().containsKey(QStringLiteral("token")));
    EXPECT_EQ(runSync(SecretStore::read(QStringLiteral("token"))), "old-token");
    // A missing key is not enough; the old value must also have left the bytes of the file.
    EXPECT_FALSE(settingsFileBytes().contains("old-token"));
}

TEST_F(AccountTest, TheUserRecordKeepsOnlyDecorationsThatAreMaps) {
    const UserEntity u = UserEntity::fromJson(JsonUtil::parse(QStringLiteral(
        R"({"id":7,"decorationMap":{"avatar_frame":{"itemCode":"f1","resourceUrl":" https://x/f.png "},"badge":5}})")));
    ASSERT_TRUE(u.decorationMap.has_value());
    // "badge" holds the number 5 and is dropped; the object under "avatar_frame" stays.
    EXPECT_EQ(u.decorationMap->keys(), QStringList({"avatar_frame"}));
    // The stored address has a space on each side, and displayUrl returns it without them.
    EXPECT_EQ(u.avatarFrame()->displayUrl(), "https://x/f.png");
    EXPECT_EQ(UserEntity::fromJson(u.toJson()).toJson(), u.toJson());
    EXPECT_TRUE(UserEntity::fromJson(JsonUtil::parse(QStringLiteral(R"({"id":7})")))
                    .toJson()["decorationMap"]
                    .is_null());
}

// The peer sends only three user fields, yet the stored record has all 19 keys, with null for
// values such as birthday that were not sent.
TEST_F(AccountTest, TheStoredUserReadsBackWithEveryKeyOfItsFrame) {
    ASSERT_EQ(signIn("t1", 7), std::nullopt);
    const Json item = JsonUtil::parse(QStringLiteral(
        R"({"id":11,"itemCode":"f1","itemName":"金框","itemType":"avatar_frame","assetFormat":"png","renderMode":"image","iconUrl":"i","previewUrl":"p","resourceUrl":"r","configJson":"{}","description":"d","owned":true,"equipped":true,"expired":false,"expireAt":null})"));
    runSync(Account::instance().updateLocalEquippedDecoration("avatar_frame", DecorationItemEntity::fromJson(item)));

    // The settings file holds every key of the table, then the map; reading it back gives the
    // same slot with all fifteen item keys.
    const Json stored = JsonUtil::parse(HiveUtil().getString(QStringLiteral("user")));
    EXPECT_EQ(stored.size(), 19u);
    EXPECT_TRUE(stored["birthday"].is_null());
    EXPECT_EQ(stored["decorationMap"]["avatar_frame"], item);
    // Forgets the user in memory while the settings store stays open, so loadCache has to build it
    // from the stored text.
    Account::instance().resetForTesting();
    runSync(Account::instance().loadCache());
    ASSERT_TRUE(Account::instance().user());
    EXPECT_EQ(Account::instance().user()->decorationMap->keys(), QStringList({"avatar_frame"}));
    EXPECT_EQ(Account::instance().user()->avatarFrame()->toJson(), item);
}

// Covers three inputs in turn: an empty item with nobody signed in, a real item, and no item at
// all. The last removes the slot but leaves an empty map, not a missing one.
TEST_F(AccountTest, AnEquippedDecorationIsStoredAndAnEmptyItemRemovesTheSlot) {
    runSync(Account::instance().updateLocalEquippedDecoration("badge", DecorationItemEntity()));
    EXPECT_FALSE(HiveUtil().containsKey(QStringLiteral("user"))) << "no user: nothing";
    ASSERT_EQ(signIn("t1", 7), std::nullopt);
    DecorationItemEntity badge;
    badge.itemCode = QStringLiteral("b1");
    runSync(Account::instance().updateLocalEquippedDecoration("badge", badge));
    // Reads the settings store and not the account, so the change must have been saved and not
    // only held in memory.
    EXPECT_TRUE(HiveUtil().getString(QStringLiteral("user")).contains("\"b1\""));
    runSync(Account::instance().updateLocalEquippedDecoration("badge", std::nullopt));
    EXPECT_TRUE(Account::instance().user()->decorationMap->isEmpty());
}
