// The speech server client against the test peer: the catalogue's query, order reports whose
// order number stays one path segment, the account guards and the failure texts.
#include "data/speech/speech_api.h"
#include "speech_voice_fixture.h"
#include "utils/package_util.h"

#include <gtest/gtest.h>

using namespace speechtest;
using tvlo::test::runSync;

namespace {

// The base fixture supplies the signed-in account that the calls need; a test that wants another
// state changes it in its own body.
class SpeechApiTest : public SignedInSpeechTest {
protected:
    template <class T>
    static QString failureOf(QCoro::Task<T>&& task) {
        // A failure inside the coroutine comes out when the task is awaited, so the wait has to be
        // inside the try block.
        try {
            runSync(std::move(task));
        } catch (const std::exception& e) {
            // The prefix is removed so that the tests compare just the message itself.
            return QString::fromUtf8(e.what()).remove(QStringLiteral("Bad state: "));
        }
        // A fixed text makes a call that wrongly succeeds show up as a readable mismatch.
        return QStringLiteral("no failure");
    }
    SpeechApi api;
};

TEST_F(SpeechApiTest, TheCatalogueIsAGetWithItsParametersInTheQuery) {
    HttpTestPeer::shared().respondJson(
        {{"status", 200}, {"data", {{"userId", 7}, {"gold", 12}, {"packages", Json::array()}}}});
    const SpeechCatalogEntity catalog = runSync(api.catalog());
    EXPECT_EQ(catalog.userId, 7);
    EXPECT_EQ(catalog.gold, 12);
    const RecordedRequest r = HttpTestPeer::shared().lastRequest();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/app/speech/catalog");
    EXPECT_TRUE(r.body.isEmpty());
    const QString query = QString::fromUtf8(r.query);
    EXPECT_TRUE(query.contains(QStringLiteral("platform=macos"))) << query.toStdString();
    EXPECT_TRUE(query.contains(QStringLiteral("clientVersion=") + PackageUtil::runningVersion()))
        << query.toStdString();

    // A data that is no object gives the defaults.
    HttpTestPeer::shared().respondJson({{"status", 200}, {"data", Json::array({1, 2})}});
    // The status is still 200, so the odd data must not turn into a failure: the call returns an
    // entity with a zero id and no packages.
    const SpeechCatalogEntity empty = runSync(api.catalog());
    EXPECT_EQ(empty.userId, 0);
    EXPECT_TRUE(empty.packages.isEmpty());
}

TEST_F(SpeechApiTest, OrderReportsSendOnlyWhatTheyHaveAndKeepTheOrderNumberOneSegment) {
    // No checksum is passed here. The body is compared as a whole object, so an empty "sha256"
    // entry would fail the test.
    runSync(api.task(QStringLiteral("A1"), QStringLiteral("failure"), QStringLiteral("inst-1")));
    RecordedRequest r = HttpTestPeer::shared().lastRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/app/speech/downloads/A1/failure");
    EXPECT_EQ(r.json(), Json({{"installationId", "inst-1"}}));

    // Unescaped, the slashes and dots would lead out of the downloads path, and "?x=1" would
    // become a query. The expected path has %2F, %3F and %3D in their place, and the empty query
    // confirms it.
    runSync(api.task(QStringLiteral("../../user/info?x=1"), QStringLiteral("complete"), QStringLiteral("inst-1"),
                     QStringLiteral("ab12")));
    r = HttpTestPeer::shared().lastRequest();
    EXPECT_EQ(r.path, "/app/speech/downloads/..%2F..%2Fuser%2Finfo%3Fx%3D1/complete");
    EXPECT_TRUE(r.query.isEmpty());
    EXPECT_EQ(r.json(), Json({{"installationId", "inst-1"}, {"sha256", "ab12"}}));

    runSync(api.create(Json{{"packageId", 3}, {"requestNo", "r-1"}}));
    r = HttpTestPeer::shared().lastRequest();
    EXPECT_EQ(r.path, "/app/speech/downloads");
    EXPECT_EQ(r.json(), Json({{"packageId", 3}, {"requestNo", "r-1"}}));
}

TEST_F(SpeechApiTest, FailuresAndAccountChangesGiveTheWritersTexts) {
    HttpTestPeer::shared().respondJson({{"status", 500}, {"message", "余额不足"}});
    EXPECT_EQ(failureOf(api.catalog()), "余额不足");
    // Without a message from the server, the client falls back on its own text.
    HttpTestPeer::shared().respondJson({{"status", 500}});
    EXPECT_EQ(failureOf(api.catalog()), "语音服务暂不可用");

    // A 200 that arrives after the account signed out and in again is thrown away.
    ReplyHold held;
    // The held reply is a success, so only the change of account can make this call fail.
    HttpTestPeer::shared().setHandler([hold = held.state()](const RecordedRequest&) {
        PeerResponse p = PeerResponse::json({{"status", 200}, {"data", {{"userId", 7}}}});
        p.hold = hold;
        return p;
    });
    // The task is kept and not awaited yet, because the account has to change between the request
    // and its reply.
    QCoro::Task<SpeechCatalogEntity> late = api.catalog();
    // Signing in before the peer holds the request could let it go out under the new account, and
    // the late reply would then not be tested.
    ASSERT_TRUE(held.waitUntilWaiting());
    signIn(QStringLiteral("token-b"));
    held.release();
    EXPECT_EQ(failureOf(std::move(late)), "账号已变更，请重新打开语音朗读");

    Account::instance().resetForTesting();
    // The count is taken after the reset and before the call, so equality proves that the refusal
    // comes before any network use.
    const int before = HttpTestPeer::shared().requestCount();
    EXPECT_EQ(failureOf(api.catalog()), "请先登录后使用语音朗读");
    EXPECT_EQ(HttpTestPeer::shared().requestCount(), before) << "nothing is sent while signed out";
}

} // namespace
