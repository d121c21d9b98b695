// Online preview clips fetched from the test peer: the address rules, the size and time
// limits, the WAV check and the transport failures.
#include "data/speech/speech_preview.h"
#include "speech_clip_fixture.h"
#include "speech_voice_fixture.h"
#include "support/coro.h"
#include "support/http_test_peer.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

using namespace speechtest;
using tvlo::test::runSync;

namespace {

class SpeechPreviewTest : public ::testing::Test {
protected:
    void SetUp() override { HttpTestPeer::shared().reset(); }
    void TearDown() override { HttpTestPeer::shared().reset(); }
    static QString url(const QString& path = QStringLiteral("/p.wav")) { return HttpTestPeer::shared().baseUrl() + path; }
    static void serve(PeerResponse response) {
        HttpTestPeer::shared().setHandler([response](const RecordedRequest&) { return response; });
    }
    // The fetch's failure text without its kind's label, or the empty text.
    static QString failureOf(const QString& address, std::function<bool()> wanted = [] { return true; }) {
        try {
            runSync(SpeechPreview::fetch(address, std::move(wanted)));
        } catch (const SpeechError& e) {
            return e.message();
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }
    // A body of exactly n bytes that passes the WAV check.
    static QByteArray wavBody(qint64 n) { return clipOfBytes(n); }
};

TEST_F(SpeechPreviewTest, RefusesAddressesThatAreNotPlainHttpBeforeAnyRequest) {
    for (const QString& address : {QStringLiteral("ftp://127.0.0.1/p.wav"), QStringLiteral("https:///p.wav"),
                                   QStringLiteral("https://user:secret@127.0.0.1/p.wav"), QStringLiteral("file:///etc/passwd"),
                                   QStringLiteral("not a url")}) {
        SCOPED_TRACE(address.toStdString());
        EXPECT_EQ(failureOf(address), "试听地址无效");
    }
    EXPECT_EQ(HttpTestPeer::shared().requestCount(), 0);
}

TEST_F(SpeechPreviewTest, AcceptsABodyOfTwoMebibytesAndRefusesOneByteMore) {
    const QByteArray limit = wavBody(SpeechPreview::maxBytes);
    PeerResponse ok;
    ok.body = limit;
    ok.headers = {{"Content-Type", "audio/wav"}};
    serve(ok);
    EXPECT_EQ(runSync(SpeechPreview::fetch(url(), [] { return true; })), limit);

    PeerResponse over = ok;
    over.body = wavBody(SpeechPreview::maxBytes + 1);
    serve(over);
    EXPECT_EQ(failureOf(url()), "试听文件过大，请管理员使用2MB以内的短WAV");
}

TEST_F(SpeechPreviewTest, ABodyThatIsNotAWholeWavIsRefused) {
    QByteArray short43 = QByteArray("RIFF") + QByteArray(4, '\0') + QByteArray("WAVE");
    short43.append(QByteArray(43 - short43.size(), 'x'));
    for (const QByteArray& body : {short43, QByteArray("<html>not found</html>") + QByteArray(64, ' ')}) {
        PeerResponse r;
        r.body = body;
        serve(r);
        EXPECT_EQ(failureOf(url()), "试听文件必须是WAV音频");
    }
}

TEST_F(SpeechPreviewTest, TransportFailuresBecomeOneLoadingMessage) {
    PeerResponse error;
    error.status = 500;
    error.body = wavBody(100);
    serve(error);
    EXPECT_EQ(failureOf(url()), "试听加载失败，请稍后重试");
    const QString refused = QStringLiteral("http://127.0.0.1:%1/p.wav").arg(HttpTestPeer::refusedPort());
    EXPECT_EQ(failureOf(refused), "试听加载失败，请稍后重试");
}

TEST_F(SpeechPreviewTest, APreviewNoLongerWantedStopsWhileTheBodyArrives) {
    PeerResponse paced;
    paced.body = wavBody(64 * 1024);
    paced.paceBytes = 4096;
    paced.paceMs = 20;
    serve(paced);
    int chunks = 0;
    EXPECT_EQ(failureOf(url(), [&] { return ++chunks < 3; }), "试听已结束");
}

TEST_F(SpeechPreviewTest, ReceivingForMoreThanThirtySecondsCountsAsTooLarge) {
    ManualClock clock;
    PeerResponse trickle;
    trickle.body = wavBody(96 * 1024); // more pieces than seconds, should some arrive together
    trickle.paceBytes = 1024;
    trickle.paceMs = 50;
    serve(trickle);
    int pieces = 0;
    auto fetching = launch(SpeechPreview::fetch(url(), [&] { return ++pieces > 0; }));
    // Data keeps arriving, so no silence limit runs out; the clock passes 30 s of receiving,
    // a second after each piece.
    for (int second = 0; second < 31 && !fetching->done; ++second) {
        const int before = pieces;
        ASSERT_TRUE(tvlo::test::waitUntil([&] { return pieces > before || fetching->done; }));
        clock.advance(1000);
    }
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return fetching->done; }));
    ASSERT_TRUE(fetching->error);
    try {
        std::rethrow_exception(fetching->error);
    } catch (const SpeechError& e) {
        EXPECT_EQ(e.message(), "试听文件过大，请管理员使用2MB以内的短WAV");
    }
}

} // namespace
