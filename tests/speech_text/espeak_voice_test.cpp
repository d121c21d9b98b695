// The real espeak-ng engine: its Mandarin voice synthesises into 16-bit chunks, and the
// read-aloud session reads a chapter with it through the private audio server's null sink.
#include "data/account/account.h"
#include "data/account/account_session_state.h"
#include "data/speech/speech_session.h"
#include "pages/book/logics/speech_session_backend.h"
#include "platform/espeak_voices/espeak_engine.h"
#include "platform/espeak_voices/espeak_tts_service.h"
#include "speech_voice_fixture.h"
#include "support/http_test_peer.h"
#include "support/prerequisite.h"
#include "support/private_pulse_audio.h"
#include "utils/hive/hive_util.h"
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <gtest/gtest.h>

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

TEST(EspeakEngineTest, TheMandarinVoiceIsListedAndSynthesisesAudibleChunks) {
    // The outer optional tells whether the callback has come, the inner one whether the engine
    // could give a list at all. Only the second depends on what is installed.
    std::optional<std::optional<QList<EspeakVoiceInfo>>> listed;
    QObject context;
    EspeakEngine::instance().listVoices(&context, [&](std::optional<QList<EspeakVoiceInfo>> v) { listed = v; });
    ASSERT_TRUE(waitUntil([&] { return listed.has_value(); }));
    TVLO_REQUIRE_PREREQUISITE(listed->has_value(), "espeak-ng's data is not installed");
    bool mandarin = false;
    for (const EspeakVoiceInfo& v : **listed) {
        // Identifier and language must match in the same voice, not in two different ones.
        mandarin = mandarin || (v.identifier == QLatin1String("sit/cmn") && v.language == QLatin1String("cmn"));
    }
    EXPECT_TRUE(mandarin);
    EXPECT_GT(EspeakEngine::instance().sampleRate(), 0);

    QByteArray samples;
    std::optional<QString> end;
    EspeakEngine::instance().synthesize({QStringLiteral("sit/cmn"), QStringLiteral("你好。"), 175, 100}, &context,
                                        [&](QByteArray chunk) { samples += chunk; }, [&](QString e) { end = e; });
    ASSERT_TRUE(waitUntil([&] { return end.has_value(); }));
    // The end callback carries the error text, and an empty one means success.
    EXPECT_EQ(*end, "");
    // Samples are 16 bits, two bytes each: at 22050 Hz a tenth of a second is 2205 samples, or
    // 4410 bytes.
    EXPECT_GT(samples.size(), EspeakEngine::instance().sampleRate() / 10 * 2) << "at least a tenth of a second";

    std::optional<QString> refused;
    EspeakEngine::instance().synthesize({QStringLiteral("no/such-voice"), QStringLiteral("你好。"), 175, 100}, &context,
                                        [](QByteArray) {}, [&](QString e) { refused = e; });
    ASSERT_TRUE(waitUntil([&] { return refused.has_value(); }));
    EXPECT_FALSE(refused->isEmpty()) << "a voice that fails to load is reported, never a crash";

    // A cancelled synthesis says nothing more.
    bool heard = false;
    // The returned handle is what cancels the request. Both callbacks set the same flag, so a late
    // chunk and a late end are caught alike.
    auto cancelled = EspeakEngine::instance().synthesize(
        {QStringLiteral("sit/cmn"), QStringLiteral("一二三四五六七八九十。"), 175, 100}, &context,
        [&](QByteArray) { heard = true; }, [&](QString) { heard = true; });
    cancelled->cancel();
    std::optional<QString> after;
    // A second request marks the point up to which to wait: the test counts on requests being
    // served in turn, so once this one has ended, anything from the cancelled one would have been
    // heard.
    EspeakEngine::instance().synthesize({QStringLiteral("sit/cmn"), QStringLiteral("好。"), 175, 100}, &context,
                                        [](QByteArray) {}, [&](QString e) { after = e; });
    ASSERT_TRUE(waitUntil([&] { return after.has_value(); }));
    EXPECT_FALSE(heard);
}

TEST(EspeakTtsServiceTest, RatesMapToWordsAMinuteWithinEspeakLimits) {
    // Rate 1.0 stands for 350 words a minute, and the result is rounded and held between 80 and
    // 450. So 0.25 gives 87.5 and becomes 88, 0.1 gives 35 and is raised to 80, and 2.0 gives 700
    // and is lowered to 450.
    for (auto [rate, wpm] : std::vector<std::pair<double, int>>{{0.5, 175}, {1.0, 350}, {0.1, 80}, {0.25, 88}, {2.0, 450}}) {
        EXPECT_EQ(EspeakTtsService::wordsPerMinuteForRate(rate), wpm) << rate;
    }
}

// Plays through a private audio server, so the tests can record what was really sounded without
// using the machine's own output.
class RealReadAloudTest : public speechtest::SignedInSpeechTest {
protected:
    void SetUp() override {
        TVLO_REQUIRE_PREREQUISITE(tvlo::test::PrivatePulseAudio::shared().start(),
                                  "pulseaudio and its utilities are not installed or did not start");
        SignedInSpeechTest::SetUp();
        // A catalogue without packages: the sessions here have only system voices to choose from.
        HttpTestPeer::shared().respondJson(
            {{"status", 200}, {"data", {{"userId", 7}, {"packages", Json::array()}}}});
    }
    void TearDown() override {
        if (SpeechSession* s = SpeechSession::current()) {
            runSync(s->close());
        }
        SignedInSpeechTest::TearDown();
    }
};

TEST_F(RealReadAloudTest, AChapterIsReadSentenceBySentenceWithTheMandarinVoice) {
    // Recording begins before the reading does, so the first sentence is in it.
    tvlo::test::MonitorRecording heard;
    RichTextEditingController controller;
    controller.setText(QStringLiteral("一二三。四五六。"));
    QList<QPair<int, int>> ranges;
    QObject::connect(&controller, &RichTextEditingController::changed, &controller, [&] {
        const TextRange r = controller.speechRange();
        // Cleared ranges are recorded too, so the list ends with {-1, -1} and shows that the
        // highlight is gone when the chapter ends.
        if (ranges.isEmpty() || ranges.last() != QPair<int, int>(r.start, r.end)) {
            ranges << QPair<int, int>(r.start, r.end);
        }
    });
    SpeechSession* s = runSync(
        SpeechSession::open(&controller, SpeechSessionBackend::targetFor(&controller), [] { return true; }));
    SystemSpeechVoice mandarin;
    for (const SystemSpeechVoice& v : s->systemVoices()) {
        if (v.id() == QLatin1String("sit/cmn")) {
            mandarin = v;
        }
    }
    // Without the voice the default object stays in place, and the test stops here instead of
    // reading with something else.
    ASSERT_EQ(mandarin.id(), "sit/cmn");
    runSync(s->selectSystem(mandarin));
    runSync(s->start(true));
    // The speech is played in real time, so the limit is far longer than for scripted clips.
    ASSERT_TRUE(waitUntil([&] { return s->notice() == QStringLiteral("本章朗读结束"); }, 60'000)) << s->notice().toStdString();
    EXPECT_EQ(ranges, (QList<QPair<int, int>>{{0, 4}, {4, 8}, {-1, -1}}));
    // The notice and the ranges could come from a silent run; only the recorded level proves that
    // sound arrived.
    EXPECT_GT(heard.peak(), 1000) << "the voice reached the audio server";
}

} // namespace

namespace {

TEST_F(RealReadAloudTest, PausingWhileTheVoiceSpeaksStopsTheAudioAndKeepsThePosition) {
    RichTextEditingController controller;
    controller.setText(QStringLiteral("一二三四五六七八九十，一二三四五六七八九十。后面一句。"));
    SpeechSession* s = runSync(
        SpeechSession::open(&controller, SpeechSessionBackend::targetFor(&controller), [] { return true; }));
    for (const SystemSpeechVoice& v : s->systemVoices()) {
        if (v.id() == QLatin1String("sit/cmn")) {
            runSync(s->selectSystem(v));
        }
    }
    // Makes sure that the loop found and chose the voice, since it passes over a missing one
    // silently.
    ASSERT_EQ(s->voiceKey(), "system:sit/cmn");
    tvlo::test::MonitorRecording heard;
    runSync(s->start(true));
    // Waits for sound and not just for the speaking state, so that the pause falls inside the long
    // first sentence.
    ASSERT_TRUE(waitUntil([&] { return heard.peak() > 1000; }, 30'000)) << "the first sentence is heard";
    runSync(s->pause());
    EXPECT_TRUE(s->paused());
    EXPECT_FALSE(s->speaking());
    // Still the first sentence, so a resume reads it again and does not skip to the second.
    EXPECT_EQ(s->index(), 0);
    EXPECT_TRUE(s->notice().isEmpty()) << s->notice().toStdString();
    EXPECT_FALSE(controller.speechRange().isValid());
    // The sentence runs for seconds: had the stream gone on, this recording would hear it. What the
    // server had already queued may still sound at its very start on a loaded machine.
    tvlo::test::MonitorRecording afterwards;
    // At least 1500 ms are recorded and the first 500 are left out of the check, so a full second
    // or more must be quiet. The limit of 200 lies well below the 1000 that counted as heard
    // above.
    ASSERT_TRUE(waitUntil([&] { return afterwards.recordedMs() >= 1500; }, 20'000));
    EXPECT_LT(afterwards.peakFrom(500), 200);
}

} // namespace
