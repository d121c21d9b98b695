// The host's system-voice catalogue: candidates by language tag, probes one at a time with their
// 2 s limit, the 12 s scan budget, the 60 s cache and invalidation, on a scripted voice source
// under a manual clock; and the real espeak-ng voices.
#include "platform/espeak_voices/system_speech_voice_catalog.h"
#include "support/coro.h"
#include "support/manual_clock.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
using tvlo::test::waitUntil;
using Voice = SpeechVoiceSource::Voice;

// Stands in for the speech engine and does nothing by itself: the list is handed over at once,
// while a probe only records its voice and keeps the buffer handler. The test decides when sound,
// silence or nothing at all arrives.
class ScriptedVoiceSource : public SpeechVoiceSource {
public:
    QList<Voice> voices;
    int listed = 0;
    QStringList probed;
    std::function<void(SpeechProbeBuffer)> feed; // the probe in flight's buffer handler
    int stops = 0;

    void listVoices(QObject*, std::function<void(QList<Voice>)> done) override {
        ++listed;
        // Runs before listVoices returns, so a scan without candidates can be answered within the
        // invoking call.
        done(voices);
    }
    void startProbe(const Voice& voice, const QString& text, QObject*, std::function<void(SpeechProbeBuffer)> onBuffer) override {
        EXPECT_EQ(text, "你好。");
        probed << voice.identifier;
        // Each new probe replaces the handler of the one before. A test that wants to send a late
        // buffer has to copy the old handler first.
        feed = std::move(onBuffer);
    }
    void stopProbe() override { ++stops; }
};

SpeechProbeBuffer ints(QList<qint16> samples) {
    SpeechProbeBuffer b;
    b.intSamples = std::move(samples);
    return b;
}

class VoiceCatalogTest : public ::testing::Test {
protected:
    // The manual clock is installed before the catalogue is built. The raw source pointer is taken
    // before ownership moves into the catalogue, and is valid only as long as the catalogue lives.
    void SetUp() override {
        Clock::setInstance(&clock);
        auto s = std::make_unique<ScriptedVoiceSource>();
        source = s.get();
        catalog = std::make_unique<SystemSpeechVoiceCatalog>(std::move(s));
        catalog->registerChannel(registry);
    }
    // The catalogue goes first, while the manual clock is still installed. The count of repeated
    // answers is read last, so that one sent during destruction would be counted too.
    void TearDown() override {
        catalog.reset();
        Clock::setInstance(nullptr);
        EXPECT_EQ(registry.repeatedAnswers(), 0);
    }
    // The returned slot is empty until the answer comes, which may be long after this call. The
    // callback shares ownership of it, so a late answer still has somewhere to go.
    std::shared_ptr<std::optional<HostAnswer>> call(const QString& method, const QVariant& argument = {}) {
        auto slot = std::make_shared<std::optional<HostAnswer>>();
        registry.invoke(QString::fromLatin1(SystemSpeechVoiceCatalog::kChannel), method, argument,
                        [slot](const HostAnswer& a) {
                            EXPECT_FALSE(slot->has_value()) << "answered twice";
                            *slot = a;
                        });
        return slot;
    }
    // Reads the answer without checking for one, so callers assert has_value() first.
    static QStringList ids(const std::optional<HostAnswer>& a) {
        QStringList out;
        for (const QVariant& v : a->value.toList()) {
            out << v.toMap().value(QStringLiteral("identifier")).toString();
        }
        return out;
    }
    // Answers the probe in flight and lets the scan go on to the next voice.
    void answer(SpeechProbeBuffer buffer) {
        ASSERT_TRUE(source->feed);
        // Called through a copy, because the next probe overwrites source->feed and could
        // otherwise replace the function while it runs.
        auto feed = source->feed;
        feed(std::move(buffer));
        QCoreApplication::processEvents();
    }

    ManualClock clock;
    HostChannelRegistry registry;
    ScriptedVoiceSource* source = nullptr;
    std::unique_ptr<SystemSpeechVoiceCatalog> catalog;
};

// Case does not matter and empty pieces are skipped, so "-zh" counts as zh. Only the hyphen
// separates: "zh_CN" is one piece and matches nothing, and "--" has no piece at all.
TEST(SpeechVoiceTagTest, CandidatesAreTheTagsWhoseFirstPieceIsChinese) {
    for (auto [tag, candidate] : std::vector<std::pair<const char*, bool>>{
             {"zh-CN", true}, {"ZH-TW", true}, {"cmn-Hans-CN", true}, {"yue-HK", true}, {"-zh", true},
             {"cmn", true}, {"en-US", false}, {"zh_CN", false}, {"", false}, {"--", false}}) {
        EXPECT_EQ(SpeechVoiceAvailability::isCandidateLanguage(QString::fromLatin1(tag)), candidate) << tag;
    }
}

// For integer samples a magnitude of 4 is heard and 3 is not; for floats 0.0002 is heard and
// 0.0001 is not. One sample above the floor is enough, whatever its sign.
TEST(SpeechVoiceTagTest, ABufferIsAudibleAboveTheFloorOfItsSampleKind) {
    EXPECT_TRUE(ints({0, 4}).audible());
    EXPECT_TRUE(ints({-4}).audible());
    EXPECT_FALSE(ints({3, -3, 0}).audible());
    // The magnitude 32768 does not fit in a qint16. An absolute value cut back to 16 bits would
    // stay negative and make the loudest sample look silent.
    EXPECT_TRUE(ints({-32768}).audible());
    SpeechProbeBuffer f;
    f.floatSamples = {0.0f, 0.0002f};
    EXPECT_TRUE(f.audible());
    f.floatSamples = {0.0001f, -0.0001f};
    EXPECT_FALSE(f.audible());
    // Samples of 1000 are far above the floor, so only the isPcm flag can make this buffer
    // inaudible.
    SpeechProbeBuffer notPcm = ints({1000});
    notPcm.isPcm = false;
    EXPECT_FALSE(notPcm.audible());
}

TEST_F(VoiceCatalogTest, WithoutChineseVoicesTheAnswerIsEmptyAtOnceAndOtherMethodsAreNotImplemented) {
    source->voices = {{"en", "Sam", "en-US"}};
    auto voices = call("getAvailableVoices");
    ASSERT_TRUE(voices->has_value()) << "answered before the handler returned";
    EXPECT_TRUE((*voices)->value.toList().isEmpty());
    EXPECT_TRUE(source->probed.isEmpty());
    EXPECT_EQ((*call("speak"))->kind, HostAnswer::NotImplemented);
    // An argument that is not a voice identifier is still answered as a success with an empty
    // value, not as an error.
    auto ignored = call("invalidateVoice", 42);
    EXPECT_EQ((*ignored)->kind, HostAnswer::Value);
    EXPECT_FALSE((*ignored)->value.isValid());
}

// Three of the four voices are candidates, and each leaves its probe in another way: a by sound, b
// by an empty buffer, c by the time limit. The second call gets the result of the same scan.
TEST_F(VoiceCatalogTest, AScanProbesEachVoiceOnceAndCallsDuringItJoinIt) {
    source->voices = {{"a", "A", "zh-CN"}, {"en", "E", "en-US"}, {"b", "B", "yue-HK"}, {"c", "C", "cmn"}};
    auto first = call("getAvailableVoices");
    auto second = call("getAvailableVoices");
    EXPECT_FALSE(first->has_value());
    answer(ints({0, 0, 12}));  // a: audible
    // The largest magnitude is 3, below the floor of 4. A silent buffer does not end the probe, so
    // b is still the last voice probed and c has not begun.
    answer(ints({1, -2, 3}));  // b: silent, still waiting
    EXPECT_EQ(source->probed, (QStringList{"a", "b"}));
    answer(ints({}));          // b: the end without sound
    clock.advance(SpeechVoiceAvailability::probeLimitMs); // c: no buffer at all
    ASSERT_TRUE(first->has_value());
    ASSERT_TRUE(second->has_value());
    EXPECT_EQ(ids(*first), QStringList{"a"});
    EXPECT_EQ(ids(*second), ids(*first));
    EXPECT_EQ(source->listed, 1) << "no second scan";
    const QVariantMap a = (*first)->value.toList().first().toMap();
    EXPECT_EQ(a, (QVariantMap{{"identifier", "a"}, {"name", "A"}, {"locale", "zh-CN"}, {"quality", "default"}}));

    // Within a minute the answer comes from the cache, before the handler returns.
    clock.advance(30'000);
    auto cached = call("getAvailableVoices");
    ASSERT_TRUE(cached->has_value());
    EXPECT_EQ(ids(*cached), QStringList{"a"});
    // Still the three probes of the first scan: the cached answer started none.
    EXPECT_EQ(source->probed.size(), 3);

    // A late buffer of an ended probe changes nothing.
    clock.advance(31'000);
    // 30 s and 31 s make 61 s since the scan ended, past the cache's 60 s, so this call starts a
    // new scan with a.
    auto fresh = call("getAvailableVoices");
    // Kept before a times out, since b's probe will put its own handler in source->feed.
    auto lateFeed = source->feed;
    clock.advance(SpeechVoiceAvailability::probeLimitMs); // a times out this time
    // 500 would be audible. Had it been credited to a, or to b now in flight, the answers below
    // would no longer line up with b and c.
    lateFeed(ints({500}));
    QCoreApplication::processEvents();
    answer(ints({9}));   // b
    answer(ints({9}));   // c
    ASSERT_TRUE(fresh->has_value());
    EXPECT_EQ(ids(*fresh), (QStringList{"b", "c"}));
}

TEST_F(VoiceCatalogTest, InvalidatingKeepsAVoiceOutForAMinuteThenItIsProbedAgain) {
    source->voices = {{"a", "A", "zh-CN"}, {"b", "B", "zh-TW"}};
    auto first = call("getAvailableVoices");
    answer(ints({9}));
    answer(ints({9}));
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(ids(*first), (QStringList{"a", "b"}));
    auto invalidated = call("invalidateVoice", QStringLiteral("a"));
    ASSERT_TRUE(invalidated->has_value());
    EXPECT_FALSE((*invalidated)->value.isValid());
    // Answered at once from the cache, with a taken out: the invalidation neither discards the
    // rest of the result nor starts a scan.
    auto without = call("getAvailableVoices");
    ASSERT_TRUE(without->has_value());
    EXPECT_EQ(ids(*without), QStringList{"b"});
    // This outlasts both the cached list and the exclusion of a, so the next call probes both
    // voices again and needs two answers.
    clock.advance(SpeechVoiceAvailability::cacheLifetimeMs);
    auto back = call("getAvailableVoices");
    answer(ints({9}));
    answer(ints({9}));
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ(ids(*back), (QStringList{"a", "b"}));
}

TEST_F(VoiceCatalogTest, TheScanBudgetDropsTheVoicesNotYetExamined) {
    // Eight voices at 2 s each would need 16 s, more than the 12 s budget. Six use it up exactly:
    // 6 x 2 s = 12 s.
    for (int i = 0; i < 8; ++i) {
        source->voices.append({QStringLiteral("v%1").arg(i), QStringLiteral("V"), QStringLiteral("zh-CN")});
    }
    auto voices = call("getAvailableVoices");
    for (int i = 0; i < 6; ++i) {
        clock.advance(SpeechVoiceAvailability::probeLimitMs); // each probe runs to its limit
        // Lets the scan move on to the next voice before the clock jumps again, so that each jump
        // uses up one probe's limit.
        QCoreApplication::processEvents();
    }
    // 12 s spent on six silent voices: the other two are dropped, even if usable.
    ASSERT_TRUE(voices->has_value());
    EXPECT_TRUE((*voices)->value.toList().isEmpty());
    EXPECT_EQ(source->probed.size(), 6);
}

TEST(EspeakVoiceCatalogTest, TheRealMandarinVoiceIsListedAsUsable) {
    SystemSpeechVoiceCatalog catalog;
    HostChannelRegistry registry;
    catalog.registerChannel(registry);
    std::optional<HostAnswer> answer;
    registry.invoke(QString::fromLatin1(SystemSpeechVoiceCatalog::kChannel), QStringLiteral("getAvailableVoices"), {},
                    [&](const HostAnswer& a) { answer = a; });
    // With the real voices the answer does not have to come within the call, so the test waits for
    // it, up to 30 s.
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 30'000));
    QStringList ids;
    for (const QVariant& v : answer->value.toList()) {
        ids << v.toMap().value(QStringLiteral("identifier")).toString();
    }
    EXPECT_TRUE(ids.contains(QStringLiteral("sit/cmn"))) << ids.join(',').toStdString();
}

// espeak-ng keeps its data folder for the whole process, so the check runs in a child of this
// program pointed at an empty one.
TEST(EspeakVoiceCatalogTest, WithoutEspeakDataTheAnswerIsEmpty) {
    // This branch is the child's. It returns before the code that starts a process; without that,
    // each child would start another one.
    if (qEnvironmentVariableIsSet("TVLO_ESPEAK_WITHOUT_DATA")) {
        SystemSpeechVoiceCatalog catalog;
        HostChannelRegistry registry;
        catalog.registerChannel(registry);
        std::optional<HostAnswer> answer;
        registry.invoke(QString::fromLatin1(SystemSpeechVoiceCatalog::kChannel), QStringLiteral("getAvailableVoices"),
                        {}, [&](const HostAnswer& a) { answer = a; });
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 30'000));
        EXPECT_EQ(answer->kind, HostAnswer::Value);
        EXPECT_TRUE(answer->value.toList().isEmpty());
        return;
    }
    // Lives until the end of the test, so the folder exists for as long as the child runs.
    QTemporaryDir empty;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TVLO_ESPEAK_WITHOUT_DATA"), QStringLiteral("1"));
    env.insert(QStringLiteral("ESPEAK_DATA_PATH"), empty.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=EspeakVoiceCatalogTest.WithoutEspeakDataTheAnswerIsEmpty")});
    ASSERT_TRUE(child.waitForFinished(60'000));
    const QString out = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // An exit code of 0 is not enough: a filter that matches no test also ends with 0. The printed
    // count proves that the child ran this test, and it fails if the test is renamed without
    // changing the filter.
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
}

} // namespace
