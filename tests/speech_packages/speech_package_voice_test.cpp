// Reading with a package voice end to end: a package of the stand-in model installed by the real
// store from the test peer, synthesised by the real worker on ONNX Runtime, cached, buffered
// and played by scripted players; and the session's choice and removal of package voices.
#include "data/speech/speech_session.h"
#include "pages/book/logics/speech_session_backend.h"
#include "services/speech/speech_download_service.h"
#include "speech_engine/speech_engine_fixture.h"
#include "speech_package_fixture.h"
#include "speech_text/speech_clip_fixture.h"
#include "tvlo_onnxruntime/src/bindings/onnx_runtime_bindings.h"
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace speechtest;
using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// Sentences the fixture's lexicon knows (generated ideographs from U+4E00).
const QString kVoiceText = QStringLiteral("一丁七。万丈三。上下丌。");

// A package of the stand-in model and the front-end fixture's files, built once.
const BuiltPackage& voicePackage() {
    // The lambda runs at the first call only; later calls share the result, so its sha256 stays
    // the same throughout the run and can be used in voice keys.
    static const BuiltPackage built = [] {
        PackageBuilder b = PackageBuilder::standard();
        const speechfrontend::FrontendFixture frontend;
        b.entry(QStringLiteral("model.int8.onnx")).data = readFile(speechengine::stubModel(QStringLiteral("stub.onnx")));
        for (const char* name : {"tokens.txt", "lexicon-zh.txt", "lexicon-us-en.txt"}) {
            b.entry(QString::fromLatin1(name)).data = readFile(frontend.path() + QLatin1Char('/') + QString::fromLatin1(name));
        }
        // The words of the preview sentence.
        b.entry(QStringLiteral("lexicon-zh.txt")).data +=
            QStringLiteral("欢 p1\n迎 p2\n使 p3\n用 p4\n好 p5\n写 p6\n作 p7\n天 p8\n向 p9\n").toUtf8();
        // standard() hashed its short placeholder contents, so the digests of the replaced files
        // are worked out again here, after the last edit to them. voices.bin is untouched and
        // keeps its digest.
        for (const PackageEntry& e : b.entries) {
            if (SpeechPackageLayout::hashedEntries().contains(e.name) && e.name != QLatin1String("voices.bin")) {
                b.manifest["files"][e.name.toStdString()] = JsonUtil::s(sha256Of(e.data));
            }
        }
        BuiltPackage p = b.build();
        // The voices belong to the catalogue's announcement, not to the archive, so adding them
        // after build() leaves the hash and size valid.
        for (int speaker : {0, 1}) {
            SpeechVoiceEntity v;
            v.speakerId = speaker;
            v.name = QStringLiteral("声音%1").arg(speaker);
            p.entity.voices << v;
        }
        return p;
    }();
    return built;
}

// An entry for the catalogue only: its hash is made up and no archive stands behind it, so it can
// be listed or removed but not downloaded.
SpeechPackageEntity otherPackage() {
    SpeechPackageEntity p;
    p.id = 11;
    p.name = QStringLiteral("远山");
    p.sha256 = QString(64, QLatin1Char('e'));
    p.compatible = true;
    SpeechVoiceEntity v;
    v.speakerId = 2;
    p.voices << v;
    return p;
}

// Joins the real session, download service and synthesis worker to a scripted peer and scripted
// players. Only the network's far end and the sound output are imitated, so a test can follow a
// chapter from download to the last clip.
class SpeechPackageVoiceTest : public PackageStoreTest {
protected:
    void SetUp() override {
        PackageStoreTest::SetUp();
        // A library path already set in the environment wins over the fetched one. This has to
        // happen before libraryPath() is asked below.
        if (qEnvironmentVariableIsEmpty("TVLO_ONNX_LIBRARY")) {
            qputenv("TVLO_ONNX_LIBRARY", speechengine::fetchedRuntime().toUtf8());
        }
        TVLO_REQUIRE_PREREQUISITE(QFileInfo::exists(OnnxRuntimeBindings::libraryPath()),
                                  "the ONNX Runtime library (scripts/fetch-onnxruntime.sh)");
        TVLO_REQUIRE_PREREQUISITE(QFileInfo::exists(speechengine::stubModel(QStringLiteral("stub.onnx"))),
                                  "the stand-in models (python3-onnx)");
        // The saved choice and speed belong to the user, not to the session, so values left by an
        // earlier test would otherwise be restored by open().
        runSync(HiveUtil().remove(SpeechSession::voiceSettingsKey(userId)));
        runSync(HiveUtil().remove(SpeechSession::speedSettingsKey(userId)));
        server.install(voicePackage());
        catalogue = {voicePackage().entity, otherPackage()};
        // Set after server.install(), which sets a handler of its own. This one adds the catalogue
        // and the preview clip and passes everything else on to answer().
        HttpTestPeer::shared().setHandler([this](const RecordedRequest& r) {
            if (r.path == "/app/speech/catalog") {
                Json packages = Json::array();
                // The lock ends with this branch. answer() takes the same mutex, so holding it on
                // the way there would deadlock.
                QMutexLocker lock(&server.mutex);
                for (const SpeechPackageEntity& p : catalogue) {
                    packages.push_back(p.toJson());
                }
                return PeerResponse::json({{"status", 200}, {"data", {{"userId", userId}, {"gold", 100}, {"packages", packages}}}});
            }
            if (r.path == "/p.wav") {
                PeerResponse clip;
                clip.body = clipOfMs(150);
                return clip;
            }
            return server.answer(r);
        });
        // Sessions get their store from the shared service, so a package installed through one
        // session is still known to the next. TearDown() resets that service.
        SpeechSession::setStoreSource([](SpeechApi api, SpeechCatalogEntity catalog, int generation) {
            return SpeechDownloadService::instance().acquire(std::move(api), std::move(catalog), generation);
        });
        // The order's new balance would reload the user from a peer that knows none.
        SpeechDownloadService::instance().setAccountRefresh([] {});
        // Clips end by themselves, so a chapter runs through to its closing notice. Tests that
        // need the reading to stay at a clip clear this before start().
        players->autoEnd = true;
        SpeechSession::setPlayerFactory([this] { return std::make_unique<ScriptedClipPlayer>(players); });
        SpeechSession::setSystemSpeechFactory([this] {
            return std::make_unique<SystemSpeech>(std::make_unique<ScriptedTts>(), host.channel());
        });
        controller = std::make_unique<RichTextEditingController>();
        controller->setText(kVoiceText);
    }
    void TearDown() override {
        // The session goes first, while the service, the factories and the controller it was
        // opened on still exist.
        if (SpeechSession* s = SpeechSession::current()) {
            runSync(s->close());
        }
        runSync(SpeechDownloadService::instance().resetForTesting());
        SpeechSession::setStoreSource({});
        SpeechSession::setPlayerFactory({});
        SpeechSession::setSystemSpeechFactory({});
        controller.reset();
        PackageStoreTest::TearDown();
    }
    SpeechSession* open() {
        return runSync(SpeechSession::open(controller.get(), SpeechSessionBackend::targetFor(controller.get()),
                                           [] { return true; }));
    }
    // Opens the session and installs the package through its store.
    SpeechSession* openInstalled() {
        // The download uses the session's own store, so the session sees the package as installed
        // without being opened again.
        SpeechSession* s = open();
        runSync(s->download()->download(voicePackage().entity, true));
        EXPECT_TRUE(s->isInstalled(voicePackage().entity.sha256));
        return s;
    }
    static SpeechVoiceEntity voice(int i) { return voicePackage().entity.voices.at(i); }
    // The form in which the session reports and saves a package voice: "local:", the package's
    // sha256, a colon and the speaker, so key(1) ends in ":1".
    static QString key(int i) {
        return QStringLiteral("local:%1:%2").arg(voicePackage().entity.sha256).arg(voice(i).speakerId);
    }
    void recordRanges() {
        // The controller signals other changes too, so a range equal to the last one is dropped,
        // and a cleared range with start -1 is left out. What remains is one pair for each
        // sentence in reading order.
        QObject::connect(controller.get(), &RichTextEditingController::changed, controller.get(), [this] {
            const TextRange r = controller->speechRange();
            if (r.start >= 0 && (ranges.isEmpty() || ranges.last() != QPair<int, int>(r.start, r.end))) {
                ranges << QPair<int, int>(r.start, r.end);
            }
        });
    }
    static QString failureOf(QCoro::Task<void>&& task) {
        try {
            runSync(std::move(task));
        } catch (...) {
            return SpeechDownload::safeError(std::current_exception());
        }
        return {};
    }
    // Finds the folders of buffered clips still on disk, to show that a finished reading cleans up
    // after itself.
    static QStringList bufferFolders() {
        return QDir(SpeechSession::clipDirectory()).entryList({QStringLiteral("tvlo-speech-buffer-*")}, QDir::Dirs);
    }

    // The handler reads this under server.mutex, so a test that changes it later takes that lock.
    QList<SpeechPackageEntity> catalogue;
    ScriptedVoiceChannel host;
    // One log shared by all players the factory makes, so calls can be counted across clips
    // whichever player ran them.
    std::shared_ptr<ScriptedClipPlayer::Log> players = std::make_shared<ScriptedClipPlayer::Log>();
    std::unique_ptr<RichTextEditingController> controller;
    QList<QPair<int, int>> ranges;
};

TEST_F(SpeechPackageVoiceTest, APackageVoiceReadsTheChapterSentenceBySentenceAsEachClipStarts) {
    SpeechSession* s = openInstalled();
    runSync(s->selectLocal(voicePackage().entity, voice(0)));
    EXPECT_EQ(s->voiceKey(), key(0));
    // Choosing the voice warms the model up before anything is read.
    ASSERT_TRUE(waitUntil([&] { return s->hasWorker(); }));
    // Connected before start(), or the first sentence's range could be missed.
    recordRanges();
    runSync(s->start());
    ASSERT_TRUE(waitUntil([&] { return s->notice() == QStringLiteral("本章朗读结束"); }, 20'000)) << s->notice().toStdString();
    // Each sentence is three ideographs and its full stop, four characters, so the three ranges
    // meet at 4 and 8 and end at 12.
    EXPECT_EQ(ranges, (QList<QPair<int, int>>{{0, 4}, {4, 8}, {8, 12}}));
    // One resume for each sentence: no clip was started twice or left out.
    EXPECT_EQ(players->calls.filter("resume:").size(), 3);
    // Reaching the end takes the position back to the first sentence, ready for another reading.
    EXPECT_EQ(s->index(), 0);
    EXPECT_FALSE(s->speaking());
    EXPECT_EQ(controller->speechRange().start, -1);
    EXPECT_TRUE(bufferFolders().isEmpty());
}

TEST_F(SpeechPackageVoiceTest, APauseKeepsTheSynthesisedClipsAndTheResumeReusesThem) {
    SpeechSession* s = openInstalled();
    runSync(s->selectLocal(voicePackage().entity, voice(1)));
    // The first clip never ends, so the reading stays there while the sentences after it are
    // synthesised ahead.
    players->autoEnd = false;
    runSync(s->start());
    ASSERT_TRUE(waitUntil([&] { return !players->calls.filter("resume:").isEmpty(); }, 20'000));
    // Three clips are the whole chapter. Pausing earlier would leave some to be rendered after the
    // resume and spoil the count below.
    ASSERT_TRUE(waitUntil([&] { return s->synthesisCache().clipCount() == 3; }, 20'000));
    runSync(s->pause());
    EXPECT_TRUE(s->paused());
    EXPECT_EQ(s->synthesisCache().clipCount(), 3);
    // Holding the policy itself lets the count be compared after the reading has ended, whatever
    // became of the cache.
    const std::shared_ptr<SpeechBufferPolicy> policy = s->synthesisCache().policy();
    const int rendered = policy->segments;
    // The same speed keeps the clips; the resume renders nothing again.
    runSync(s->setSpeed(s->speed()));
    EXPECT_EQ(s->synthesisCache().clipCount(), 3);
    players->autoEnd = true;
    runSync(s->start());
    ASSERT_TRUE(waitUntil([&] { return s->notice() == QStringLiteral("本章朗读结束"); }, 20'000));
    // An unchanged count shows that all three sentences were played from the clips made before the
    // pause.
    EXPECT_EQ(policy->segments, rendered);
}

TEST_F(SpeechPackageVoiceTest, ReadingAfterThePackageWentEndsWithItsNoticeAndKeepsThePosition) {
    SpeechSession* s = openInstalled();
    runSync(s->selectLocal(voicePackage().entity, voice(0)));
    runSync(s->step(1));
    // Removed through the store and not through removePackage(), so the session still has the
    // voice chosen and finds the package gone only when it starts.
    s->download()->remove(voicePackage().entity.sha256);
    runSync(s->start());
    ASSERT_TRUE(waitUntil([&] { return !s->notice().isEmpty(); }));
    EXPECT_EQ(s->notice(), "资源包已被删除，请重新选择音色");
    // The failed start stays at the second sentence, so choosing another voice can go on from
    // there.
    EXPECT_EQ(s->index(), 1);
    EXPECT_FALSE(s->speaking());
}

TEST_F(SpeechPackageVoiceTest, OnlyAnInstalledPackageVoiceCanBeChosenOrRestored) {
    // Saves the choice before any session exists, as if an earlier run had left it; getString
    // below reads the same text back.
    runSync(HiveUtil().setBool(SpeechSession::voiceSettingsKey(userId), key(0)));
    SpeechSession* s = open();
    EXPECT_EQ(s->voiceKey(), "") << "the package is not installed";
    // The saved key is kept although it could not be restored. That is what lets the second open()
    // find it once the package is there.
    EXPECT_EQ(HiveUtil().getString(SpeechSession::voiceSettingsKey(userId)), key(0));
    EXPECT_EQ(failureOf(s->selectLocal(voicePackage().entity, voice(0))), "请先下载此音色所在的资源包");
    runSync(s->download()->download(voicePackage().entity, true));
    // A saved voice is restored while a session opens, so the download alone is not enough and the
    // session is opened anew.
    runSync(s->close());
    s = open();
    EXPECT_EQ(s->voiceKey(), key(0));
}

TEST_F(SpeechPackageVoiceTest, RemovingTheChosenVoicesPackageForgetsTheChoiceAndAnotherPackageKeepsIt) {
    SpeechSession* s = openInstalled();
    runSync(s->selectLocal(voicePackage().entity, voice(1)));
    // This package was never installed. Removing it must neither fail nor touch a choice that
    // belongs to another one.
    runSync(s->removePackage(otherPackage()));
    EXPECT_EQ(s->voiceKey(), key(1));
    EXPECT_EQ(HiveUtil().getString(SpeechSession::voiceSettingsKey(userId)), key(1));
    runSync(s->removePackage(voicePackage().entity));
    EXPECT_EQ(s->voiceKey(), "");
    // The saved key goes as well; otherwise the next session would look for a voice whose package
    // was removed on purpose.
    EXPECT_FALSE(HiveUtil().containsKey(SpeechSession::voiceSettingsKey(userId)));
    EXPECT_FALSE(s->isInstalled(voicePackage().entity.sha256));
    EXPECT_FALSE(s->hasWorker()) << "the worker goes with the package";
}

TEST_F(SpeechPackageVoiceTest, AnInstalledPackageTheCatalogueNoLongerOffersIsListedOnceAfterIt) {
    SpeechSession* s = openInstalled();
    runSync(s->close());
    {
        QMutexLocker lock(&server.mutex);
        // The catalogue now lacks the installed package, so the session can know of it only from
        // what is stored on disk or in the service.
        catalogue = {otherPackage()};
    }
    s = open();
    const QList<SpeechPackageEntity> listed = s->packages();
    ASSERT_EQ(listed.size(), 2);
    // What the catalogue offers comes first, and the installed package follows once.
    EXPECT_EQ(listed[0].sha256, otherPackage().sha256);
    EXPECT_EQ(listed[1].sha256, voicePackage().entity.sha256);
}

TEST_F(SpeechPackageVoiceTest, ASynthesisedPreviewOfAnInstalledSpeakerPlaysAndLeavesTheReadingPaused) {
    SpeechSession* s = openInstalled();
    runSync(s->selectLocal(voicePackage().entity, voice(0)));
    // Keeps the reading in the middle of a clip, so the preview has something to interrupt.
    players->autoEnd = false;
    runSync(s->start());
    ASSERT_TRUE(waitUntil([&] { return !players->calls.filter("resume:").isEmpty(); }, 20'000));
    const int at = s->index();
    // The preview's clip may now end by itself, so that waiting for previewLocal() can finish.
    players->autoEnd = true;
    runSync(s->previewLocal(voicePackage().entity, voice(1)));
    // Preview clips carry the user's number 7 in their names. The filter leaves out the chapter's
    // own clip, which was resumed earlier and would otherwise make the count 2.
    EXPECT_EQ(players->calls.filter("resume:tvlo-speech-7-").size(), 1);
    EXPECT_TRUE(PackageServer::to("/p.wav").isEmpty()) << "no online clip: synthesised";
    // An online clip wins even when the package is installed.
    SpeechVoiceEntity online = voice(1);
    online.previewUrl = HttpTestPeer::shared().baseUrl() + QStringLiteral("/p.wav");
    runSync(s->previewLocal(voicePackage().entity, online));
    // Exactly one request, made by the second preview: the address is used although the speaker
    // could be synthesised here.
    EXPECT_EQ(PackageServer::to("/p.wav").size(), 1);
    EXPECT_EQ(players->calls.filter("resume:tvlo-speech-7-").size(), 2);
    // Neither preview lets the reading go on, moves its position or changes the chosen voice.
    EXPECT_TRUE(s->paused());
    EXPECT_EQ(s->index(), at);
    EXPECT_EQ(s->voiceKey(), key(0));
}

} // namespace

namespace {

TEST_F(SpeechPackageVoiceTest, AStopWithSynthesisStillQueuedShowsNothingAndTheNextReadStartsAfresh) {
    SpeechSession* s = openInstalled();
    runSync(s->selectLocal(voicePackage().entity, voice(0)));
    players->autoEnd = false;
    runSync(s->start());
    // Stopped straight after the start, while requests for the chapter's sentences can still be
    // waiting in the worker.
    runSync(s->stop());
    // The queued requests of the stopped read fail one by one; none of it reaches the panel.
    ASSERT_TRUE(waitUntil([&] { return s->synthesisIdle(); }, 20'000));
    // Delivers what the last failures may have posted, so a late notice would show up in the
    // checks below.
    QCoreApplication::processEvents();
    EXPECT_EQ(s->notice(), "");
    EXPECT_FALSE(s->speaking());
    EXPECT_FALSE(s->loading());
    // Unlike a pause, a stop drops the clips, so the next reading renders the chapter again.
    EXPECT_EQ(s->synthesisCache().clipCount(), 0);
    EXPECT_EQ(s->index(), 0);
    players->autoEnd = true;
    runSync(s->start());
    ASSERT_TRUE(waitUntil([&] { return s->notice() == QStringLiteral("本章朗读结束"); }, 20'000));
}

} // namespace
