// Voice previews of the read-aloud session: system voices through the scripted speaker,
// package voices from the test peer's clip or a built-in clip, played by scripted players.
#include "config/deployment_config.h"
#include "data/speech/speech_download.h"
#include "data/speech/speech_session.h"
#include "pages/book/logics/speech_session_backend.h"
#include "speech_clip_fixture.h"
#include "speech_voice_fixture.h"
#include "support/http_test_peer.h"
#include "support/manual_clock.h"
#include "utils/hive/hive_util.h"
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace speechtest;
using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// The deployment with the built-in preview package set, put back afterwards.
class PreviewPackageSetting {
public:
    // The old settings are copied into _previous before load() replaces the shared instance, which
    // leaves the destructor something to put back.
    explicit PreviewPackageSetting(const QString& sha256) : _previous(DeploymentConfig::instance()) { load(sha256); }
    // Members are destroyed after this body has run, so the temporary folder and the saved
    // settings are both still there for the second load().
    ~PreviewPackageSetting() { load(_previous.speechPreviewPackageSha256); }

private:
    // Writes a small deployment file that carries over the address and the signature suffix from
    // the saved settings and differs in the package sum alone, then loads it the way a real file
    // is loaded. The assertion can return early because the method is void.
    void load(const QString& sha256) {
        Json config = Json::object();
        config["apiBaseUrl"] = JsonUtil::s(_previous.apiBaseUrl);
        config["requestSignatureSuffix"] = JsonUtil::s(_previous.requestSignatureSuffix);
        config["speechPreviewPackageSha256"] = JsonUtil::s(sha256);
        const QString path = _dir.filePath(QStringLiteral("deployment.json"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(JsonUtil::dump(config)));
        // Closing flushes the buffered bytes, so loadFrom() reads the whole file and not an empty
        // or partial one.
        f.close();
        DeploymentConfig::loadFrom(path);
    }
    QTemporaryDir _dir;
    DeploymentConfig _previous;
};

// Builds a package with speakers 3 and 4 and no preview address. Tests give a voice an address for
// an online clip, or pass the configured sum for a built-in one; with neither, there is nothing to
// preview.
SpeechPackageEntity previewPackage(const QString& sha256) {
    SpeechPackageEntity p;
    p.id = 9;
    p.name = QStringLiteral("晨光");
    p.sha256 = sha256;
    p.compatible = true;
    for (int speaker : {3, 4}) {
        SpeechVoiceEntity v;
        v.speakerId = speaker;
        v.name = QStringLiteral("声音%1").arg(speaker);
        p.voices << v;
    }
    return p;
}

// Signs a user in, clears the stored voice and speed, and replaces the speaker, the clip player
// and the server with scripted ones. Tests then decide when an utterance or a clip ends, and can
// look at the session while a preview is still under way.
class SpeechSessionPreviewTest : public SignedInSpeechTest {
protected:
    void SetUp() override {
        SignedInSpeechTest::SetUp();
        runSync(HiveUtil().remove(SpeechSession::voiceSettingsKey(userId)));
        runSync(HiveUtil().remove(SpeechSession::speedSettingsKey(userId)));
        // One handler serves both needs: the clip path returns 200 ms of sound, and any other path
        // returns the catalogue for the signed-in user, which open() requires.
        HttpTestPeer::shared().setHandler([this](const RecordedRequest& r) {
            if (r.path == "/p.wav") {
                PeerResponse clip;
                clip.body = clipOfMs(200);
                return clip;
            }
            return PeerResponse::json({{"status", 200}, {"data", {{"userId", userId}, {"gold", 5}, {"packages", Json::array()}}}});
        });
        host.voices = QVariantList{hostVoice("sit/cmn", "Chinese (Mandarin)", "cmn"),
                                   hostVoice("sit/yue", "Chinese (Cantonese)", "yue")};
        SpeechSession::setSystemSpeechFactory([this] {
            auto service = std::make_unique<ScriptedTts>();
            tts = service.get();
            return std::make_unique<SystemSpeech>(std::move(service), host.channel());
        });
        // The players share one log with the fixture, through which a test finds the live ones and
        // the calls made on them.
        SpeechSession::setPlayerFactory([this] { return std::make_unique<ScriptedClipPlayer>(players); });
        controller = std::make_unique<RichTextEditingController>();
        controller->setText(QStringLiteral("一二三。四五六。七八九。"));
    }
    void TearDown() override {
        // Closing comes before the factories are cleared and the controller is freed, because the
        // session still uses them. The factories and the clip root are static, so left as they are
        // they would reach into the next test.
        if (SpeechSession* s = SpeechSession::current()) {
            runSync(s->close());
        }
        SpeechSession::setSystemSpeechFactory({});
        SpeechSession::setPlayerFactory({});
        SpeechSession::setBundledPreviewRoot({});
        controller.reset();
        SignedInSpeechTest::TearDown();
    }
    SpeechSession* open() {
        return runSync(SpeechSession::open(controller.get(), SpeechSessionBackend::targetFor(controller.get()),
                                           [] { return true; }));
    }
    // Needs an open session, since the list is taken from the current one; index 0 is the Mandarin
    // voice and 1 the Cantonese.
    SystemSpeechVoice voice(int i) { return SpeechSession::current()->systemVoices().at(i); }
    // Reads with the first system voice and waits until sentence `at` is being spoken.
    SpeechSession* reading(int at) {
        SpeechSession* s = open();
        // A voice has to be chosen before start(), as none is stored and start() refuses to read
        // without one.
        runSync(s->selectSystem(voice(0)));
        if (at > 0) {
            runSync(s->step(at));
        }
        runSync(s->start());
        EXPECT_TRUE(waitUntil([&] { return tts->count("speak:") > 0; }));
        return s;
    }
    // The scripted player that holds a preview clip.
    ScriptedClipPlayer* previewPlayer() const {
        // Sentence clips and previews could share the log, so the player is told apart by the file
        // name in its source. Returns null until a preview clip has been loaded, which the waits
        // below check first.
        for (ScriptedClipPlayer* p : players->live) {
            if (p->source.contains(QStringLiteral("/tvlo-speech-"))) {
                return p;
            }
        }
        return nullptr;
    }

    ScriptedVoiceChannel host;
    ScriptedTts* tts = nullptr;
    std::shared_ptr<ScriptedClipPlayer::Log> players = std::make_shared<ScriptedClipPlayer::Log>();
    std::unique_ptr<RichTextEditingController> controller;
};

TEST_F(SpeechSessionPreviewTest, APreviewWhileReadingLeavesTheReadingPausedAtItsSentence) {
    SpeechSession* s = reading(1);
    // launch() returns at once with a handle that later carries done and error; awaiting the
    // preview here would block, as the test itself has to emit the end of the utterance.
    auto preview = launch(s->previewSystem(voice(1)));
    ASSERT_TRUE(waitUntil([&] { return tts->count(QStringLiteral("speak:") + QString::fromUtf8(SpeechSession::previewSentence)) == 1; }));
    EXPECT_TRUE(s->previewing());
    EXPECT_EQ(s->previewKey(), "system:sit/yue");
    // The scripted speaker does not finish by itself, so these two signals play the part of the
    // system speaking the preview to its end.
    Q_EMIT tts->started();
    Q_EMIT tts->completed();
    ASSERT_TRUE(waitUntil([&] { return preview->done; }));
    EXPECT_FALSE(preview->error);
    EXPECT_TRUE(s->paused());
    EXPECT_FALSE(s->speaking());
    EXPECT_EQ(s->index(), 1);
    EXPECT_EQ(s->voiceKey(), "system:sit/cmn") << "a preview chooses nothing";
    const int spoken = tts->count("speak:");
    runSync(s->start());
    ASSERT_TRUE(waitUntil([&] { return tts->count("speak:") == spoken + 1; }));
    // Reading goes on with the whole of sentence 1, not with the one after it and not from the
    // chapter's start.
    EXPECT_EQ(tts->calls.last(), "speak:四五六。");
}

TEST_F(SpeechSessionPreviewTest, ASecondPreviewEndsTheFirstSilentlyAndKeepsWhatCameBeforeTheFirst) {
    struct Case {
        bool readingBefore;
        bool pausedAfter;
    };
    // With reading before, the first preview pauses it, and when the second begins nothing is
    // being read any more. The session must still end up paused, so the earlier state has to
    // survive the replacement; without reading before, it must not become paused.
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.readingBefore);
        SpeechSession* s = c.readingBefore ? reading(0) : open();
        auto first = launch(s->previewSystem(voice(0)));
        // The first preview has to be under way before the second is launched, otherwise there
        // would be nothing to replace.
        ASSERT_TRUE(waitUntil([&] { return s->previewKey() == "system:sit/cmn"; }));
        auto second = launch(s->previewSystem(voice(1)));
        ASSERT_TRUE(waitUntil([&] { return s->previewKey() == "system:sit/yue" && first->done; }));
        EXPECT_FALSE(first->error) << "the replaced preview ends without a message";
        runSync(s->stopPreview());
        ASSERT_TRUE(waitUntil([&] { return second->done; }));
        EXPECT_FALSE(s->previewing());
        EXPECT_EQ(s->paused(), c.pausedAfter);
        // Closed in each pass, because open() would otherwise hand the same session to the next
        // case.
        runSync(s->close());
    }
}

TEST_F(SpeechSessionPreviewTest, ASystemVoiceThatCannotSpeakItsPreviewIsDiscarded) {
    SpeechSession* s = open();
    // Set after open(), since tts is null until the factory has run.
    tts->speakAccepts = false;
    QString failure;
    try {
        runSync(s->previewSystem(voice(1)));
    } catch (...) {
        failure = SpeechDownload::safeError(std::current_exception());
    }
    EXPECT_FALSE(failure.isEmpty());
    // The refused voice leaves the list, so two voices become one, and the voice that was not
    // tried stays.
    ASSERT_EQ(s->systemVoices().size(), 1);
    EXPECT_EQ(s->systemVoices().first().id(), "sit/cmn");
    EXPECT_FALSE(s->previewing());
}

TEST_F(SpeechSessionPreviewTest, APackageVoicePlaysItsOnlineClipOnceFromAPrivateFileThatIsThenRemoved) {
    SpeechSession* s = open();
    SpeechPackageEntity p = previewPackage(QString(64, QLatin1Char('b')));
    p.voices[0].previewUrl = HttpTestPeer::shared().baseUrl() + QStringLiteral("/p.wav");
    auto preview = launch(s->previewLocal(p, p.voices[0]));
    // The null check comes first because no preview player exists while the clip is still being
    // fetched.
    ASSERT_TRUE(waitUntil([&] { return previewPlayer() && previewPlayer()->playing; }));
    EXPECT_TRUE(s->previewing());
    EXPECT_FALSE(s->loading());
    // The path is copied while the player is alive; after the clip ends previewPlayer() may return
    // null.
    const QString file = previewPlayer()->source;
    EXPECT_EQ(QFileInfo(file).absolutePath(), SpeechSession::clipDirectory());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/tvlo-speech-7-\\d+-0\\.wav$")).match(file).hasMatch()) << file.toStdString();
    // Masking with the group and other read bits must leave nothing, so the folder is closed to
    // other accounts.
    EXPECT_EQ(QFile(SpeechSession::clipDirectory()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
    previewPlayer()->end();
    ASSERT_TRUE(waitUntil([&] { return preview->done; }));
    EXPECT_FALSE(preview->error);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(s->previewing());
}

TEST_F(SpeechSessionPreviewTest, ABuiltInSpeakerIsPreviewedBeforeDownloadAndAnotherOneIsNot) {
    const QString sha = QString(64, QLatin1Char('c'));
    // Lives to the end of the test, so the changed sum is in force for each check below and is
    // then put back.
    PreviewPackageSetting setting(sha);
    QTemporaryDir clips;
    // A built-in preview needs both a matching package sum and a file for the speaker. Speaker 3
    // has a file here and speaker 4 has none, so only the first voice of the package qualifies;
    // with another sum even speaker 3 does not.
    for (int speaker : {3, 7, 58, 72}) {
        QFile f(clips.filePath(QStringLiteral("preview-%1.wav").arg(speaker)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(clipOfMs(100 + speaker));
    }
    SpeechSession::setBundledPreviewRoot(clips.path());
    SpeechSession* s = open();
    const SpeechPackageEntity p = previewPackage(sha);
    EXPECT_TRUE(s->canPreviewLocal(p, p.voices[0]));
    EXPECT_FALSE(s->canPreviewLocal(p, p.voices[1]));
    EXPECT_FALSE(SpeechSession::hasBundledPreview(previewPackage(QString(64, QLatin1Char('d'))), p.voices[0]));
    // Lets the clip end by itself, so the preview can simply be awaited on the next line.
    players->autoEnd = true;
    runSync(s->previewLocal(p, p.voices[0]));
    EXPECT_EQ(players->calls.filter("resume:tvlo-speech-7-").size(), 1) << players->calls.join(' ').toStdString();
    QString refused;
    try {
        // Speaker 4 has neither an address nor a built-in clip, so the call throws and asks for
        // the package to be downloaded.
        runSync(s->previewLocal(p, p.voices[1]));
    } catch (...) {
        refused = SpeechDownload::safeError(std::current_exception());
    }
    EXPECT_EQ(refused, "请下载此音色包后试听");
}

TEST_F(SpeechSessionPreviewTest, APreviewThatFailsToFetchFinishesAndTellsWhy) {
    SpeechSession* s = open();
    SpeechPackageEntity p = previewPackage(QString(64, QLatin1Char('e')));
    // The server is not involved in this failure: the scheme is not a web one, and the message
    // speaks of the address.
    p.voices[0].previewUrl = QStringLiteral("ftp://127.0.0.1/p.wav");
    QString failure;
    try {
        runSync(s->previewLocal(p, p.voices[0]));
    } catch (...) {
        failure = SpeechDownload::safeError(std::current_exception());
    }
    EXPECT_EQ(failure, "试听地址无效");
    EXPECT_FALSE(s->previewing());
    EXPECT_FALSE(s->loading());
}

TEST_F(SpeechSessionPreviewTest, APreviewWhosePlaybackNeverEndsFailsAfterThreeMinutes) {
    SpeechSession* s = open();
    // Created before the preview is launched, so that the preview's time limit is counted on this
    // clock and no real waiting is needed.
    ManualClock clock;
    SpeechPackageEntity p = previewPackage(QString(64, QLatin1Char('f')));
    p.voices[0].previewUrl = HttpTestPeer::shared().baseUrl() + QStringLiteral("/p.wav");
    auto preview = launch(s->previewLocal(p, p.voices[0]));
    ASSERT_TRUE(waitUntil([&] { return previewPlayer() && previewPlayer()->playing; }));
    // One millisecond short of the limit the preview must still be running, and the last
    // millisecond ends it, which pins the limit exactly.
    clock.advance(SpeechSession::previewTimeoutMs - 1);
    // Gives a timeout that came too early the chance to show before done is checked.
    settle();
    EXPECT_FALSE(preview->done);
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return preview->done; }));
    EXPECT_EQ(SpeechDownload::safeError(preview->error), "试听播放超时，请稍后重试");
    EXPECT_FALSE(s->previewing());
}

} // namespace

namespace {

TEST_F(SpeechSessionPreviewTest, OpeningCleansLeftOverClipsOfItsOwnFolderWithoutFollowingLinks) {
    const QString folder = SpeechSession::clipDirectory();
    QTemporaryDir outside;
    const QString kept = outside.filePath(QStringLiteral("draft.txt"));
    {
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    // Creates missing parent folders first, as neither the clip folder nor the buffer folder
    // inside it has to exist yet.
    auto write = [](const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    };
    // Two leftovers that must go, one of them inside a buffer folder, and a file that must stay
    // because the known prefix does not stand at the start of its name.
    write(folder + QStringLiteral("/tvlo-speech-7-3-0.wav"));
    write(folder + QStringLiteral("/tvlo-speech-buffer-AbC123/4.wav"));
    write(folder + QStringLiteral("/notes-tvlo-speech-7-3-0.wav"));
    // Both links bear names of leftovers but lead outside, one to a folder and one to a file.
    // Following either could delete draft.txt.
    ASSERT_TRUE(QFile::link(outside.path(), folder + QStringLiteral("/tvlo-speech-buffer-link")));
    ASSERT_TRUE(QFile::link(kept, folder + QStringLiteral("/tvlo-speech-7-1-1.wav")));

    open();
    // The System flag also lists broken links, so a link left behind cannot go unnoticed.
    const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_EQ(left, QStringList{QStringLiteral("notes-tvlo-speech-7-3-0.wav")});
    EXPECT_TRUE(QFile::exists(kept)) << "a link is removed, never followed";
    // The session leaves this file alone, so the test has to clear it away itself.
    QFile::remove(folder + QStringLiteral("/notes-tvlo-speech-7-3-0.wav"));
    // Takes the owner and current-user bits out of the permissions; whatever remained would belong
    // to the group or to others.
    EXPECT_EQ(QFileInfo(folder).permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                   QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
              QFileDevice::Permissions())
        << "the folder is the owner's alone";
}

} // namespace
