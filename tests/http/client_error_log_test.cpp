// The client error reporter against the local peer: records, merging, scopes, batches and the
// upload back-off under a manual clock.
#include "data/account/account_session_state.h"
#include "data/http/network_state_util.h"
#include "event/events.h"
#include "services/error_log/client_error_log_util.h"
#include "support/coro.h"
#include "support/http_test_peer.h"
#include "support/manual_clock.h"
#include "support/temp_app_support.h"
#include "utils/hive/hive_util.h"
#include "utils/log_util.h"

#include <gtest/gtest.h>

namespace {

using tvlo::test::runSync;
using tvlo::test::waitUntil;

// Accepts the whole batch by sending each fingerprint back. Reports f1 and f2 give
// {"status":200,"data":{"acceptedFingerprints":["f1","f2"]}}, and the records named there leave
// the pending list.
PeerResponse acceptAll(const RecordedRequest& request) {
    Json accepted = Json::array();
    const Json body = request.json();
    for (const Json& r : body["reports"]) {
        accepted.push_back(r["fingerprint"]);
    }
    return PeerResponse::json({{"status", 200}, {"data", {{"acceptedFingerprints", accepted}}}});
}

class ClientErrorLogTest : public AppSupportTest {
protected:
    // The store is opened first, because the reporter keeps its records there. The peer, session
    // and reporter are shared by the whole process, so each is put back before a test uses it.
    void SetUp() override {
        runSync(HiveUtil::init());
        peer().reset();
        NetworkStateUtil::instance().detachSystemBackend();
        // Wifi is reported by hand, so the tests do not depend on the network state of the machine
        // they run on.
        NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::wifi});
        AccountSessionState::instance().clear();
        reporter().resetForTesting();
    }
    void TearDown() override {
        // An upload still in flight must end before the reporter is reset and the store closed
        // beneath it.
        waitUntil([] { return !ClientErrorLogUtil::instance().isUploading(); });
        reporter().resetForTesting();
        AccountSessionState::instance().clear();
        HiveUtil::closeForTesting();
    }
    static HttpTestPeer& peer() { return HttpTestPeer::shared(); }
    static ClientErrorLogUtil& reporter() { return ClientErrorLogUtil::instance(); }
    // Runs one record call to its end. The stack text is the same for every call, so two records
    // differ only in what the test passes in.
    static void record(const QString& message, int severity = 2, const QString& type = "logged_error",
                       Json metadata = Json::object()) {
        runSync(
            reporter().record(type, message, std::move(metadata), severity, QStringLiteral("at a\nat b")));
    }
    // Lets a started upload finish.
    static void settle() {
        // The first pass lets a queued upload start; without it isUploading() could still be false
        // and the wait would end too early. The second pass delivers what the end of the upload
        // queued.
        QCoreApplication::processEvents();
        waitUntil([] { return !ClientErrorLogUtil::instance().isUploading(); });
        QCoreApplication::processEvents();
    }

    // Built with the fixture, before SetUp runs. Time moves only when a test calls advance().
    ManualClock clock;
};

} // namespace

TEST_F(ClientErrorLogTest, UploadsOneBatchOfReportsWithTheirKeysInOrder) {
    peer().setHandler(acceptAll);
    record("保存章节失败", 2, "logged error!", {{"bookId", "b1"}});
    record("另一个错误", 3);
    // Both records are pending before uploading is enabled, so init sends them in one request
    // rather than one each.
    runSync(reporter().init(true));
    settle();
    ASSERT_EQ(peer().requestCount(), 1);
    const RecordedRequest r = peer().lastRequest();
    EXPECT_EQ(r.path, "/app/clientErrorLog/reportBatch");
    EXPECT_FALSE(r.header("Authorization").has_value());
    const Json body = r.json();
    // The body holds nothing besides "reports".
    ASSERT_EQ(body.size(), 1u);
    ASSERT_EQ(body["reports"].size(), 2u);
    const Json& first = body["reports"][0];
    QStringList keys;
    for (auto it = first.begin(); it != first.end(); ++it) {
        keys.append(QString::fromStdString(it.key()));
    }
    // This order is not alphabetical, so a Json type that sorted its keys would fail here.
    EXPECT_EQ(keys, (QStringList{"fingerprint", "logType", "severity", "eventAt", "message", "stackTrace",
                                 "metadataJson", "count"}));
    // The space and the exclamation mark each become an underscore.
    EXPECT_EQ(first["logType"], "logged_error_");
    EXPECT_EQ(first["fingerprint"].get<std::string>().size(), 32u);
    EXPECT_EQ(first["message"], "保存章节失败");
    // metadataJson is a string that itself holds JSON, hence the second parse. buildMode comes
    // ahead of the caller's bookId.
    const Json metadata = Json::parse(first["metadataJson"].get<std::string>());
    EXPECT_EQ(metadata.begin().key(), "buildMode");
    EXPECT_EQ(metadata["buildMode"], "release");
    EXPECT_TRUE(reporter().pendingRecords().isEmpty());
}

// The fifty messages differ only in their number, 1000 to 1049, and still count as one error.
TEST_F(ClientErrorLogTest, RepeatsMergeIntoOneRecordAndBadRecordsAreDropped) {
    const qint64 start = clock.nowMs();
    for (int i = 0; i < 50; ++i) {
        record("同步失败 id=" + QString::number(1000 + i));
        clock.advance(1000);
    }
    // A blank message and the severities 0 and 4 are refused: the list below still has one record
    // with count 50.
    record("   ");
    record("坏的级别", 0);
    record("坏的级别", 4);
    const auto pending = reporter().pendingRecords();
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].count, 50);
    // The last repeat, i = 49, is recorded before its own advance. The merged record therefore
    // carries the time of the latest repeat, although the clock already stands at start + 50'000.
    EXPECT_EQ(pending[0].eventAt, start + 49'000);
}

// 81 records are made and 80 stay. The severe one is the oldest of all, so age alone does not
// decide which one goes.
TEST_F(ClientErrorLogTest, EvictionKeepsTheSevereAndTheRecent) {
    record("严重错误", 3);
    clock.advance(1);
    for (int i = 0; i < 80; ++i) {
        // Letters tell the messages apart, since a differing number alone would let them merge. i
        // = 0 ends in "Ax", i = 26 in "Axx" and i = 79 in "Bxxxx".
        record(QStringLiteral("错误类型%1").arg(QChar('A' + i % 26)) + QString(i / 26 + 1, QChar('x')), 2,
               QStringLiteral("t%1").arg(i));
        // One millisecond between records gives each its own time, so it is clear which is the
        // oldest.
        clock.advance(1);
    }
    const auto pending = reporter().pendingRecords();
    ASSERT_EQ(pending.size(), 80);
    EXPECT_EQ(pending[0].severity, 3);
    EXPECT_EQ(pending[1].logType, "t1"); // t0 was the oldest of the lowest severity
}

TEST_F(ClientErrorLogTest, LongMetadataIsReplacedByItsKeys) {
    Json metadata = Json::object();
    for (int i = 0; i < 40; ++i) {
        // 40 values of 200 characters make 8000 characters, more than the reporter stores as they
        // are.
        metadata["k" + std::to_string(i)] = std::string(200, 'v');
    }
    record("元数据过长", 2, "logged_error", metadata);
    const Json stored = Json::parse(JsonUtil::s(reporter().pendingRecords().first().metadataJson));
    EXPECT_EQ(stored["truncated"], true);
    // The 40 keys and buildMode make 41; the list is cut to 32 and the values are gone.
    ASSERT_EQ(stored["keys"].size(), 32u);
    EXPECT_EQ(stored["keys"][0], "buildMode");
}

TEST_F(ClientErrorLogTest, AReplyWithoutAcceptedFingerprintsBacksOffTwiceAsLongEachTime) {
    // Status 200 alone does not confirm a record. Without acceptedFingerprints it stays pending
    // and is tried again.
    peer().respondJson({{"status", 200}, {"data", Json::object()}});
    record("一直失败");
    const qint64 start = clock.nowMs();
    runSync(reporter().init(true));
    settle();
    // The 0 stands for the upload that init starts; the loop adds the later ones in seconds since
    // start.
    QList<qint64> sentAt = {0};
    // The clock moves in steps of 30 seconds, the shortest wait expected. Sixty steps reach 1800
    // seconds, enough for the seventh upload at 1410.
    for (int step = 0; step < 60 && sentAt.size() < 7; ++step) {
        const int before = peer().requestCount();
        clock.advance(30'000);
        settle();
        if (peer().requestCount() > before) {
            sentAt.append((clock.nowMs() - start) / 1000);
        }
    }
    // The gaps are 30, 60, 120, 240, 480 and 480 seconds: the wait doubles until it reaches 480
    // and then stays there.
    EXPECT_EQ(sentAt, (QList<qint64>{0, 30, 90, 210, 450, 930, 1410}));
    EXPECT_EQ(reporter().pendingRecords().size(), 1);
}

TEST_F(ClientErrorLogTest, NothingIsSentBeforeTheAgreementAndPendingRecordsSurviveARestart) {
    peer().setHandler(acceptAll);
    record("同意前的错误");
    runSync(reporter().init(false));
    // Two minutes is well past the first retry time of 30 seconds, so a timer that ignored the
    // switch would show up.
    clock.advance(120'000);
    settle();
    EXPECT_EQ(peer().requestCount(), 0);

    // A new process: the stored record comes back.
    reporter().resetForTesting();
    // The store stays open across the reset, and init reads the record from it. Uploading is still
    // off, so the record can be looked at before it is sent.
    runSync(reporter().init(false));
    ASSERT_EQ(reporter().pendingRecords().size(), 1);
    EXPECT_EQ(reporter().pendingRecords()[0].message, "同意前的错误");

    // Turning the switch on sends what is pending; no call of upload() is needed.
    runSync(reporter().setUploadEnabled(true));
    settle();
    EXPECT_EQ(peer().requestCount(), 1);
    EXPECT_TRUE(reporter().pendingRecords().isEmpty());
}

TEST_F(ClientErrorLogTest, RecordsTravelOnlyWithTheirOwnAccount) {
    peer().setHandler(acceptAll);
    AccountSessionState::instance().beginSession(7, QStringLiteral("token-7"));
    record("账号七的错误");
    // The record keeps the account it was made under. Signing out neither drops it nor makes it
    // anonymous.
    AccountSessionState::instance().clear();
    runSync(reporter().init(true));
    settle();
    EXPECT_EQ(peer().requestCount(), 0);

    AccountSessionState::instance().beginSession(8, QStringLiteral("token-8"));
    // Even an explicit upload leaves user 7's record alone while user 8 is signed in.
    runSync(reporter().upload());
    settle();
    EXPECT_EQ(peer().requestCount(), 0);

    // A record of user 8 goes at once, with user 8's token and alone.
    record("账号八的错误");
    settle();
    ASSERT_EQ(peer().requestCount(), 1);
    EXPECT_EQ(peer().lastRequest().header("Authorization"), "Bearer token-8");
    EXPECT_EQ(peer().lastRequest().json()["reports"].size(), 1u);
    EXPECT_EQ(peer().lastRequest().json()["reports"][0]["message"], "账号八的错误");

    AccountSessionState::instance().beginSession(7, QStringLiteral("token-7"));
    // Once user 7 is back, the record that waited through two other session states goes out with
    // that user's token.
    runSync(reporter().upload());
    settle();
    ASSERT_EQ(peer().requestCount(), 2);
    EXPECT_EQ(peer().lastRequest().header("Authorization"), "Bearer token-7");
    EXPECT_EQ(peer().lastRequest().json()["reports"][0]["message"], "账号七的错误");
    EXPECT_TRUE(reporter().pendingRecords().isEmpty());

    // An anonymous record is sent while signed in, without credentials.
    AccountSessionState::instance().clear();
    record("匿名错误");
    // The session begins after the record was made, so the record stays anonymous and the request
    // carries no token.
    AccountSessionState::instance().beginSession(7, QStringLiteral("token-7"));
    runSync(reporter().upload());
    settle();
    ASSERT_EQ(peer().requestCount(), 3);
    EXPECT_FALSE(peer().lastRequest().header("Authorization").has_value());
    EXPECT_EQ(peer().lastRequest().json()["reports"][0]["message"], "匿名错误");
}

TEST_F(ClientErrorLogTest, ErrorLinesOfTheLogFacadeAreRecorded) {
    // The switch is global to the process, so its old value is put back below.
    const bool wasEnabled = LogUtil::isEnabled();
    LogUtil::setEnabled(true);
    reporter();
    LogUtil::e(QStringLiteral("打开数据库失败"), QStringLiteral("#0 open\n#1 main"));
    // The last argument keeps this line away from the reporter, which is why one record is
    // expected and not two.
    LogUtil::e(QStringLiteral("不上报的错误"), std::nullopt, false);
    // LogUtil::e returns before the record is stored, unlike the record() helper, so the test has
    // to wait for it.
    waitUntil([] { return !ClientErrorLogUtil::instance().pendingRecords().isEmpty(); });
    // One more pass gives a wrongly reported second line the chance to arrive before the count is
    // checked.
    QCoreApplication::processEvents();
    LogUtil::setEnabled(wasEnabled);
    const auto pending = reporter().pendingRecords();
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].logType, "logged_error");
    EXPECT_EQ(pending[0].severity, 2);
    EXPECT_TRUE(pending[0].message.contains("打开数据库失败"));
    EXPECT_EQ(Json::parse(JsonUtil::s(pending[0].metadataJson))["source"], "LogUtil");
}
