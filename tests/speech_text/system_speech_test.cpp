// The system voices: the host's list turned into the offered voices, and the speaker's
// utterances, stops and time limits on a scripted service under a manual clock.
#include "speech_voice_fixture.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

using namespace speechtest;

namespace {

// Checks how a host's voice list becomes the voices on offer, and how one speaker carries
// utterances through start, end, stop and time-outs. The fixture builds the speaker on a scripted
// service, which the speaker owns and the tests reach by a plain pointer. Utterance tests launch a
// call detached, then emit the service's events or step the manual clock and look at the outcome.
// Utterances share one service, so a stop still under way holds back the next text. The last test
// leaves the scripted channel out and lets the speaker find its own source of voices.
QStringList voiceIds(const QList<SystemSpeechVoice>& voices) {
    QStringList ids;
    for (const SystemSpeechVoice& v : voices) {
        ids << v.id();
    }
    return ids;
}

// Nine entries become five voices: the English one, the one with an empty name and the string that
// is no map drop out, and the two Mei entries, whose identifiers differ only in compact and
// super-compact, merge into one. Li has no identifier, so its id is built from locale and name:
// cmn|Li.
TEST(SystemSpeechVoiceTest, TheHostListKeepsChineseVoicesMergesSizesAndPutsBestLocalesFirst) {
    const QVariantList reply{
        hostVoice("com.x.voice.super-compact.zh-TW.Mei", "Mei", "zh-TW"),
        hostVoice("com.x.voice.compact.zh-TW.Mei", "Mei", "zh_CN"),  // same voice, better rank
        hostVoice("en.voice", "Sam", "en-US"),
        hostVoice("noname", "", "zh-CN"),
        QStringLiteral("not a map"),
        hostVoice("yue.voice", "Sin-ji", "yue-HK"),
        hostVoice("hant.voice", "Tian", "zh-Hant-TW"),
        hostVoice("zh.generic", "ZH", "zh-CN"),
        hostVoice(QString(), "Li", "cmn"),
    };
    const QList<SystemSpeechVoice> voices = SystemSpeechVoice::available(reply, {});
    // Rank 0 (zh-cn) first, then rank 1 (cmn), then the rest, each by locale + name.
    // ("zh-CN" sorts before "zh_CN", "yue-HK" before "zh-Hant-TW".)
    EXPECT_EQ(voiceIds(voices), (QStringList{"zh.generic", "com.x.voice.compact.zh-TW.Mei", "cmn|Li", "yue.voice",
                                             "hant.voice"}));
    const SystemSpeechVoice& mei = voices[1];
    EXPECT_EQ(mei.locale(), "zh_CN") << "the values come from the entry of the lower rank";
    EXPECT_EQ(mei.language(), "zh");
    EXPECT_EQ(mei.rank(), 0);
    EXPECT_TRUE(mei.aliasIds().contains("com.x.voice.super-compact.zh-TW.Mei"));
    EXPECT_TRUE(mei.aliasIds().contains("com.x.voice.compact.zh-TW.Mei"));
    EXPECT_TRUE(mei.matchesId("com.x.voice.compact.zh-TW.Mei"));
    EXPECT_EQ(mei.name(), "Mei");
    EXPECT_EQ(voices[0].name(), "系统中文音色");
    EXPECT_EQ(voices[0].languageLabel(), "中文");
    EXPECT_EQ(voices[3].languageLabel(), "中文 · 香港");
    EXPECT_EQ(voices[4].languageLabel(), "中文 · 繁体");

    // A tie keeps the first entry's values.
    const QList<SystemSpeechVoice> tie = SystemSpeechVoice::available(
        QVariantList{hostVoice("a.super-compact.b", "First", "zh-TW"), hostVoice("a.compact.b", "Second", "zh-HK")}, {});
    ASSERT_EQ(tie.size(), 1);
    EXPECT_EQ(tie[0].nativeName(), "First");

    EXPECT_TRUE(SystemSpeechVoice::available(QVariant(QStringLiteral("oops")), {}).isEmpty());
    // The second id belongs to the merged Mei voice and removes it as a whole, so 5 - 2 = 3 voices
    // remain.
    EXPECT_TRUE(SystemSpeechVoice::available(reply, {"yue.voice", "com.x.voice.compact.zh-TW.Mei"}).size() == 3);
}

class SystemSpeechTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::setInstance(&clock); }
    // The speaker goes while the manual clock is still installed, and the clock is uninstalled
    // before it dies with the fixture, so no pointer to it stays behind.
    void TearDown() override {
        speech.reset();
        Clock::setInstance(nullptr);
    }
    // Replaces any earlier speaker together with its service, so a tts pointer copied before the
    // call no longer holds. Fields of host can still be changed afterwards, since the channel
    // reads them at each call.
    void make() {
        auto service = std::make_unique<ScriptedTts>();
        tts = service.get();
        speech = std::make_unique<SystemSpeech>(std::move(service), host.channel());
    }
    SystemSpeechVoice voice() const {
        return SystemSpeechVoice(QMap<QString, QString>{{"identifier", "sit/cmn"}, {"name", "Mandarin"}, {"locale", "cmn"}});
    }
    // launch() has already turned the event loop once on return, so unless a stop is pending the
    // text has reached the service and a test can emit events straight away.
    std::shared_ptr<Running<void>> speak(const QString& text = QStringLiteral("你好。")) {
        return launch(speech->speak(text, [] { return true; }));
    }

    ManualClock clock;
    ScriptedVoiceChannel host;
    ScriptedTts* tts = nullptr;
    std::unique_ptr<SystemSpeech> speech;
};

TEST_F(SystemSpeechTest, AnUtteranceEndsWithItsCompletionOnlyAfterItStarted) {
    make();
    auto first = speak();
    ASSERT_EQ(tts->count("speak:"), 1);
    Q_EMIT tts->completed(); // no start yet: not the end
    settle();
    EXPECT_FALSE(first->done);
    // The early completion was dropped, not remembered: the utterance still counts as not started
    // and runs into the start limit.
    clock.advance(SystemSpeech::startLimitMs);
    ASSERT_TRUE(first->done);
    EXPECT_TRUE(first->failedWith<SystemSpeechUnavailable>());
    EXPECT_EQ(first->errorText(), "此系统音色未能开始朗读，请选择其他音色");

    auto second = speak();
    Q_EMIT tts->started();
    clock.advance(SystemSpeech::startLimitMs * 2); // a started utterance has no start limit
    EXPECT_FALSE(second->done);
    Q_EMIT tts->completed();
    settle();
    ASSERT_TRUE(second->done);
    EXPECT_FALSE(second->error);
}

TEST_F(SystemSpeechTest, EventsAndRepliesEndAnUtteranceWithTheirTexts) {
    struct Case {
        const char* what;
        std::function<void(ScriptedTts&)> before; // set up the service
        std::function<void(ScriptedTts&)> after;  // events once speaking
        bool interrupted;
        const char* text;
    };
    const std::vector<Case> cases{
        {"pause of a started utterance", {}, [](ScriptedTts& t) { Q_EMIT t.started(); Q_EMIT t.paused(); }, true,
         "系统朗读已中断，可从当前句继续"},
        {"cancel of a started utterance", {}, [](ScriptedTts& t) { Q_EMIT t.started(); Q_EMIT t.cancelled(); }, true,
         "系统朗读已中断，可从当前句继续"},
        {"error event before the start", {}, [](ScriptedTts& t) { Q_EMIT t.failed(QStringLiteral("x")); }, false,
         "此系统音色暂时无法朗读，请选择其他音色"},
        {"speak refused", [](ScriptedTts& t) { t.speakAccepts = false; }, {}, false, "系统音色启动失败，请选择其他音色"},
    };
    for (const Case& c : cases) {
        // A fresh service for each case, so a refusal set in one does not reach the next.
        make();
        if (c.before) {
            c.before(*tts);
        }
        auto running = speak();
        if (c.after) {
            c.after(*tts);
        }
        settle();
        ASSERT_TRUE(running->done) << c.what;
        EXPECT_EQ(running->failedWith<SystemSpeechInterrupted>(), c.interrupted) << c.what;
        EXPECT_EQ(running->errorText(), c.text) << c.what;
    }
}

TEST_F(SystemSpeechTest, ARepliesLateOrAnUtteranceTooLongTimesOut) {
    make();
    tts->holdSpeakReply = true;
    auto late = speak();
    Q_EMIT tts->started(); // started, so only the reply's own limit applies
    clock.advance(SystemSpeech::speakReplyLimitMs);
    ASSERT_TRUE(late->done);
    EXPECT_EQ(late->errorText(), "系统音色响应超时，请选择其他音色");

    tts->holdSpeakReply = false;
    auto longOne = speak();
    Q_EMIT tts->started();
    clock.advance(SystemSpeech::utteranceLimitMs - 1);
    EXPECT_FALSE(longOne->done);
    clock.advance(1);
    ASSERT_TRUE(longOne->done);
    EXPECT_EQ(longOne->errorText(), "系统音色响应超时，请选择其他音色");
}

TEST_F(SystemSpeechTest, AStopEndsTheUtteranceNormallyAndItsCancelIsNoInterruption) {
    make();
    auto first = speak(QStringLiteral("一。"));
    Q_EMIT tts->started();
    // The scripted stop() returns without a cancel event, as cancelOnStop is false, so the test
    // decides when the answer comes.
    auto stopping = launch(speech->stop());
    settle();
    ASSERT_TRUE(first->done);
    EXPECT_FALSE(first->error) << "a stopped utterance ends normally";
    // The next text waits for the stop step, which waits for the service's cancel.
    auto second = speak(QStringLiteral("二。"));
    EXPECT_EQ(tts->count("speak:"), 1);
    // Still within the 400 ms the stop step waits, so it is the cancel and not the limit that lets
    // the next text through.
    clock.advance(100);
    Q_EMIT tts->cancelled(); // the answer to the stop
    settle();
    EXPECT_TRUE(stopping->done);
    EXPECT_EQ(tts->calls.last(), "speak:二。");
    Q_EMIT tts->started();
    settle();
    EXPECT_FALSE(second->done) << "the stop's cancel interrupted the next utterance";
    Q_EMIT tts->completed();
    settle();
    EXPECT_TRUE(second->done);
    EXPECT_FALSE(second->error);

    // Without a cancel the stop step gives up after 400 ms.
    auto third = speak(QStringLiteral("三。"));
    Q_EMIT tts->started();
    auto again = launch(speech->stop());
    // Queued behind the stop; it reaches the service only once that step has ended, here by its
    // limit.
    auto fourth = speak(QStringLiteral("四。"));
    clock.advance(SystemSpeech::stopAcknowledgementLimitMs - 1);
    EXPECT_FALSE(again->done);
    clock.advance(1);
    settle();
    EXPECT_TRUE(again->done);
    EXPECT_EQ(tts->calls.last(), "speak:四。");
    // The stopped utterance does not depend on the service's cancel: it ends even though none
    // came.
    EXPECT_TRUE(third->done);
}

// The predicate is asked before the service is called, and a false answer ends the call as a stop
// does, without an error.
TEST_F(SystemSpeechTest, ATextNoLongerWantedIsNotSpoken) {
    make();
    auto skipped = launch(speech->speak(QStringLiteral("不要。"), [] { return false; }));
    settle();
    EXPECT_TRUE(skipped->done);
    EXPECT_FALSE(skipped->error);
    EXPECT_EQ(tts->count("speak:"), 0);
}

TEST_F(SystemSpeechTest, SelectingSetsVoiceVolumeAndTheHalvedClampedRate) {
    make();
    // The rate is half the speed, with 0.1 as its floor: 2.0 gives 1.0, while 0.1 would give 0.05
    // and is raised to 0.1.
    for (auto [speed, rate] : std::vector<std::pair<double, double>>{{1.0, 0.5}, {2.0, 1.0}, {0.5, 0.25}, {0.1, 0.1}}) {
        tvlo::test::runSync(speech->select(voice(), speed));
        EXPECT_DOUBLE_EQ(tts->lastRate, rate) << speed;
        EXPECT_DOUBLE_EQ(tts->lastVolume, 1.0);
    }
    EXPECT_EQ(tts->calls.first(), "setVoice:sit/cmn");
    // Two ways to fail: false is a refusal by the service, and no value makes the scripted
    // setVoice() throw a channel error. Callers of select() meet the same exception type and text
    // for both.
    for (std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
        tts->voiceAccepts = answer;
        auto refused = launch(speech->select(voice(), 1.0));
        settle();
        ASSERT_TRUE(refused->done);
        EXPECT_TRUE(refused->failedWith<SystemSpeechUnavailable>());
        EXPECT_EQ(refused->errorText(), "此系统音色无法启用，请选择其他音色");
    }
}

TEST_F(SystemSpeechTest, VoicesComeFromTheChannelWithoutRejectedOnesAndTimeOutAfterThirtySeconds) {
    host.voices = QVariantList{hostVoice("sit/cmn", "Chinese (Mandarin)", "cmn"), hostVoice(QString(), "Li", "zh-CN")};
    make();
    QList<SystemSpeechVoice> voices = tvlo::test::runSync(speech->voices());
    ASSERT_EQ(voices.size(), 2);
    speech->reject(voices[0]); // "Li": zh-CN ranks first, and has no identifier
    speech->reject(voices[1]);
    ASSERT_EQ(host.calls.size(), 3);
    EXPECT_EQ(host.calls[1].first, "invalidateVoice");
    EXPECT_FALSE(host.calls[1].second.isValid()) << "a voice without an identifier is invalidated with null";
    EXPECT_EQ(host.calls[2].second.toString(), "sit/cmn");
    // The host's reply has not changed, so the empty list comes from the rejections the speaker
    // remembers, also for the voice without an identifier.
    EXPECT_TRUE(tvlo::test::runSync(speech->voices()).isEmpty()) << "the host still lists them";

    // A reply of the wrong type gives no voices rather than an error, unlike a missing reply,
    // which ends in one at the limit.
    host.voices = QStringLiteral("not a list");
    EXPECT_TRUE(tvlo::test::runSync(speech->voices()).isEmpty());

    host.answerVoices = false;
    auto waiting = launch(speech->voices());
    clock.advance(SystemSpeech::voicesLimitMs - 1);
    EXPECT_FALSE(waiting->done);
    clock.advance(1);
    ASSERT_TRUE(waiting->done);
    EXPECT_TRUE(waiting->error);
}

} // namespace

namespace {

// The speaker asks the host's channel when the host serves it, else the App's own espeak-ng list.
TEST(SystemSpeechChannelTest, TheHostsCatalogueIsAskedWhenThereIsOneElseEspeakNgVoicesUnprobed) {
    // Declared outside the block so that it outlives the first speaker, and withdrawn by
    // setCurrent(nullptr) before it is destroyed, since it is registered by address.
    HostChannelRegistry registry;
    int asked = 0;
    registry.registerChannel(QStringLiteral("com.tavlio.app/system_speech"),
                             [&](const QString& method, const QVariant&, HostReply reply) {
                                 ++asked;
                                 EXPECT_EQ(method, "getAvailableVoices");
                                 reply.value(QVariantList{hostVoice("host.voice", "Host", "zh-CN")});
                             });
    HostChannelRegistry::setCurrent(&registry);
    {
        // Built without a channel argument, so the speaker finds its source itself.
        SystemSpeech speech(std::make_unique<ScriptedTts>());
        EXPECT_EQ(voiceIds(tvlo::test::runSync(speech.voices())), QStringList{"host.voice"});
    }
    HostChannelRegistry::setCurrent(nullptr);
    EXPECT_EQ(asked, 1);
    // With no registry current, the list comes from espeak-ng; the absence of host.voice shows
    // that nothing of the first speaker's answer carried over.
    SystemSpeech own(std::make_unique<ScriptedTts>());
    const QStringList ids = voiceIds(tvlo::test::runSync(own.voices()));
    EXPECT_TRUE(ids.contains(QStringLiteral("sit/cmn"))) << ids.join(',').toStdString();
    EXPECT_FALSE(ids.contains(QStringLiteral("host.voice")));
}

} // namespace
