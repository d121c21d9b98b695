// The read-aloud session on a real editor controller, a real settings file, the catalogue from
// the test peer and a scripted speaker service: opening, reading, voice and speed, edits,
// failures, sign-out and the sidebar's use of it.
#include "data/account/account.h"
#include "data/account/account_session_state.h"
#include "data/speech/speech_download.h"
#include "data/speech/speech_session.h"
#include "pages/book/logics/right_sidebar_logic.h"
#include "pages/book/logics/speech_session_backend.h"
#include "speech_voice_fixture.h"
#include "support/http_test_peer.h"
#include "support/manual_clock.h"
#include "support/shown_toast.h"
#include "utils/hive/hive_util.h"
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <gtest/gtest.h>

using namespace speechtest;
using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// Has to be the id of the user the base fixture signs in, because the settings keys and the
// catalogue answer are built from it and a catalogue for another id is refused.
const qint64 kSpeechUser = 7;

// Runs the session against a scripted speaker and voice host, with three sentences of four
// characters each at [0,4), [4,8) and [8,12). Speech advances when a test emits the speaker's
// signals, so each intermediate state can be checked.
class SpeechSessionTest : public SignedInSpeechTest {
protected:
    void SetUp() override {
        SignedInSpeechTest::SetUp();
        // The settings file lives as long as the test program.
        runSync(HiveUtil().remove(SpeechSession::voiceSettingsKey(kSpeechUser)));
        runSync(HiveUtil().remove(SpeechSession::speedSettingsKey(kSpeechUser)));
        serveCatalog(kSpeechUser);
        host.voices = QVariantList{hostVoice("sit/cmn", "Chinese (Mandarin)", "cmn"),
                                   hostVoice("sit/yue", "Chinese (Cantonese)", "yue")};
        SpeechSession::setSystemSpeechFactory([this] {
            auto service = std::make_unique<ScriptedTts>();
            tts = service.get();
            tts->autoFinish = autoFinish;
            return std::make_unique<SystemSpeech>(std::move(service), host.channel());
        });
        controller = std::make_unique<RichTextEditingController>();
        controller->setText(QStringLiteral("一二三。四五六。七八九。"));
    }
    void TearDown() override {
        // The session is closed while its controller and speaker still exist. Removing the factory
        // and the installed backend afterwards keeps both from reaching later tests.
        if (SpeechSession* s = SpeechSession::current()) {
            runSync(s->close());
        }
        SpeechSession::setSystemSpeechFactory({});
        SpeechSession::install(nullptr);
        controller.reset();
        SignedInSpeechTest::TearDown();
    }
    // Takes the id as a parameter so that a test can also serve a catalogue issued for somebody
    // else.
    static void serveCatalog(qint64 userId) {
        HttpTestPeer::shared().respondJson({{"status", 200}, {"data", {{"userId", userId}, {"gold", 5}, {"packages", Json::array()}}}});
    }
    SpeechSession* open(RichTextEditingController* c = nullptr) {
        // Without an argument the fixture's own controller is used; passing another one replaces
        // the open session.
        c = c ? c : controller.get();
        return runSync(SpeechSession::open(c, SpeechSessionBackend::targetFor(c), [this] { return ownerAlive; }));
    }
    // setBool takes a HiveValue, so strings, integers and doubles are stored through it as well.
    static void store(const QString& key, HiveValue value) { runSync(HiveUtil().setBool(key, value)); }
    // Watches the speech range at every notification of the controller.
    void recordRanges() {
        // The controller also notifies of changes that leave the range alone, so equal neighbours
        // are recorded once. A cleared range appears as (-1, -1).
        QObject::connect(controller.get(), &RichTextEditingController::changed, controller.get(), [this] {
            const TextRange r = controller->speechRange();
            if (ranges.isEmpty() || ranges.last() != QPair<int, int>(r.start, r.end)) {
                ranges << QPair<int, int>(r.start, r.end);
            }
        });
    }
    SpeechSession* openReading(int sentence = 0) {
        // Storing the voice first means open() restores it and start() needs no separate choice.
        store(SpeechSession::voiceSettingsKey(kSpeechUser), QStringLiteral("system:sit/cmn"));
        SpeechSession* s = open();
        if (sentence > 0) {
            // A new session stands at sentence 0, so the relative step equals the wanted index.
            runSync(s->step(sentence));
        }
        runSync(s->start());
        EXPECT_TRUE(waitUntil([&] { return tts->count("speak:") > 0; }));
        return s;
    }

    ScriptedVoiceChannel host;
    ScriptedTts* tts = nullptr;
    bool autoFinish = false;
    bool ownerAlive = true;
    std::unique_ptr<RichTextEditingController> controller;
    QList<QPair<int, int>> ranges;
};

TEST_F(SpeechSessionTest, OpeningRestoresTheStoredSpeedOnlyWithinItsRange) {
    const QString key = SpeechSession::speedSettingsKey(kSpeechUser);
    // Both limits, 0.5 and 2, are accepted, the second even as an integer. A stored value just
    // outside falls back to 1.0 instead of the nearest limit, as do a missing value and one of the
    // wrong type.
    const std::vector<std::pair<std::optional<HiveValue>, double>> cases{
        {HiveValue(0.5), 0.5}, {HiveValue(qint64(2)), 2.0},  {HiveValue(0.49), 1.0},
        {HiveValue(2.01), 1.0}, {std::nullopt, 1.0}, {HiveValue(QStringLiteral("fast")), 1.0}};
    for (const auto& [stored, expected] : cases) {
        // Clears the value of the previous case, without which the case with nothing stored would
        // read the old speed.
        runSync(HiveUtil().remove(key));
        if (stored) {
            store(key, *stored);
        }
        SpeechSession* s = open();
        EXPECT_DOUBLE_EQ(s->speed(), expected);
        // The setting is read on opening, and an open session would be reused, so each case needs
        // a closed one.
        runSync(s->close());
    }
}

TEST_F(SpeechSessionTest, AStoredVoiceIsRestoredByAliasAndAnUnlistedOneChoosesNoneButStaysStored) {
    host.voices = QVariantList{hostVoice("com.v.compact.zh.Mei", "Mei", "zh-CN"),
                               hostVoice("com.v.super-compact.zh.Mei", "Mei", "zh-TW")};
    const QString key = SpeechSession::voiceSettingsKey(kSpeechUser);
    // The stored id is the super-compact variant of the voice, and the session settles on the
    // compact one, so the restored key differs from the stored key.
    store(key, QStringLiteral("system:com.v.super-compact.zh.Mei"));
    SpeechSession* s = open();
    EXPECT_EQ(s->voiceKey(), "system:com.v.compact.zh.Mei");
    EXPECT_TRUE(s->hasSelection());
    runSync(s->close());

    store(key, QStringLiteral("system:gone.voice"));
    s = open();
    EXPECT_EQ(s->voiceKey(), "");
    // The voice may be missing only for now, so the setting is kept although nothing is chosen.
    EXPECT_EQ(HiveUtil().getString(key), "system:gone.voice");
    runSync(s->close());

    store(key, qint64(12)); // another type under the key is ignored
    s = open();
    EXPECT_EQ(s->voiceKey(), "");
}

TEST_F(SpeechSessionTest, ReopeningForTheSameControllerReusesTheSessionAndAnotherControllerReplacesIt) {
    SpeechSession* first = open();
    EXPECT_EQ(HttpTestPeer::shared().requestCount(), 1);
    const RecordedRequest catalog = HttpTestPeer::shared().lastRequest();
    EXPECT_EQ(catalog.method, "GET");
    EXPECT_EQ(SpeechSession::retainedFor(controller.get()), first);
    EXPECT_EQ(open(), first);
    EXPECT_EQ(HttpTestPeer::shared().requestCount(), 1) << "no second catalogue request";

    // Replacing a session may also delete it; the guarded pointer turns null then, and the check
    // below accepts either outcome.
    QPointer<SpeechSession> old(first);
    RichTextEditingController other;
    other.setText(QStringLiteral("别的章节。"));
    SpeechSession* second = open(&other);
    EXPECT_NE(second, first);
    EXPECT_EQ(HttpTestPeer::shared().requestCount(), 2);
    EXPECT_TRUE(!old || old->isClosed());
    EXPECT_EQ(SpeechSession::current(), second);
    // Closed here because the other controller is a local that is gone before TearDown runs.
    runSync(second->close());
}

TEST_F(SpeechSessionTest, OpeningFailsWithTheWritersTextsAndWithoutVoicesOpensWithANotice) {
    auto openFailure = [&]() -> QString {
        try {
            open();
        } catch (...) {
            return SpeechDownload::safeError(std::current_exception());
        }
        // Returned when no exception came, so a wrong success shows up as a plain text mismatch.
        return QStringLiteral("opened");
    };
    serveCatalog(99); // issued for another user
    EXPECT_EQ(openFailure(), "账号已变更，请重新打开语音朗读");
    // The failure stands in the status field of the body, and its message is passed on to the user
    // word for word.
    HttpTestPeer::shared().respondJson({{"status", 500}, {"message", "服务器维护中"}}, 200);
    EXPECT_EQ(openFailure(), "服务器维护中");
    Account::instance().resetForTesting();
    EXPECT_EQ(openFailure(), "请先登录后使用语音朗读");
    // None of the three failed attempts may leave a half-opened session behind.
    EXPECT_EQ(SpeechSession::current(), nullptr);

    signIn(QStringLiteral("token-b"));
    serveCatalog(kSpeechUser);
    // A voice host that fails is not fatal: the session opens with an empty system list and says
    // so in its notice.
    host.error = QStringLiteral("no engine");
    SpeechSession* s = open();
    EXPECT_TRUE(s->systemVoices().isEmpty());
    EXPECT_EQ(s->notice(), "系统语音暂不可用，可手动选择Tavlio音色");
}

TEST_F(SpeechSessionTest, ReadingMarksEachSentenceBeforeSpeakingItAndEndsAtTheChaptersEnd) {
    // Connected before reading starts, otherwise the first range would be missing from the record.
    recordRanges();
    SpeechSession* s = openReading();
    QStringList spoken;
    for (int i = 0; i < 3; ++i) {
        // The next sentence is spoken only after completed() of the one before, so the number of
        // speak calls runs in step with the index.
        ASSERT_TRUE(waitUntil([&] { return tts->count("speak:") == i + 1; })) << i;
        EXPECT_EQ(s->index(), i);
        EXPECT_EQ(controller->speechRange().start, int(s->sentences()[i].start())) << "marked before it is spoken";
        Q_EMIT tts->started();
        Q_EMIT tts->completed();
    }
    ASSERT_TRUE(waitUntil([&] { return s->notice() == QStringLiteral("本章朗读结束"); }));
    EXPECT_EQ(s->index(), 0);
    EXPECT_FALSE(s->speaking());
    EXPECT_FALSE(s->paused());
    EXPECT_FALSE(controller->speechRange().isValid());
    // One range per sentence in reading order, then the cleared range at the end of the chapter.
    EXPECT_EQ(ranges, (QList<QPair<int, int>>{{0, 4}, {4, 8}, {8, 12}, {-1, -1}}));
    QStringList calls = tts->calls;
    // Stop calls are taken out because the order of the voice setup is what counts here, and they
    // may come in between.
    calls.removeAll(QStringLiteral("stop"));
    // Voice, volume and rate are set before the text is spoken. Speed 1.0 reaches the speaker as
    // rate 0.5.
    EXPECT_EQ(calls.mid(0, 4), (QStringList{"setVoice:sit/cmn", "volume:1", "rate:0.5", "speak:一二三。"}));
}

TEST_F(SpeechSessionTest, StartingChecksItsInputsAndFromTheCursorFindsTheSentence) {
    // Text and voice are both missing at first, which shows that the voice is checked before the
    // text.
    controller->setText(QString());
    SpeechSession* s = open();
    auto startFailure = [&](bool fromCursor) -> QString {
        try {
            runSync(s->start(false, fromCursor));
        } catch (...) {
            return SpeechDownload::safeError(std::current_exception());
        }
        return {};
    };
    EXPECT_EQ(startFailure(false), "请先手动选择一个音色");
    runSync(s->selectSystem(s->systemVoices().first()));
    EXPECT_EQ(startFailure(false), "正文为空");
    controller->setText(QStringLiteral("一二三。四五六。七八九。"));
    controller->setSelection(TextSelection::invalid());
    EXPECT_EQ(startFailure(true), "请先在正文中放置光标");

    // cursor → sentence: inside one, at its end (the next), after the last (the last).
    for (auto [cursor, sentence] : std::vector<std::pair<int, int>>{{1, 0}, {4, 1}, {5, 1}, {11, 2}, {12, 2}}) {
        // Offset 4 is the end of [0,4) and the start of [4,8), so it selects sentence 1; offset 12
        // is past the last character and still selects sentence 2.
        controller->setSelection(TextSelection::collapsed(cursor));
        EXPECT_EQ(startFailure(true), "") << cursor;
        EXPECT_EQ(s->index(), sentence) << cursor;
        EXPECT_TRUE(s->speaking());
        runSync(s->stop(false));
    }
}

TEST_F(SpeechSessionTest, AnEditStopsEverythingWhileASelectionChangeDoesNothing) {
    for (const char* state : {"reading", "paused", "idle"}) {
        // Starts at sentence 1, so that the index of 0 after the edit proves a move back.
        SpeechSession* s = openReading(1);
        if (QLatin1String(state) == QLatin1String("paused")) {
            runSync(s->pause());
            EXPECT_TRUE(s->paused());
        } else if (QLatin1String(state) == QLatin1String("idle")) {
            runSync(s->stop(false));
        }
        const int notifications = [&] {
            int n = 0;
            QObject::connect(s, &SpeechSession::changed, s, [&n] { ++n; });
            controller->setSelection(TextSelection::collapsed(2));
            QCoreApplication::processEvents();
            return n;
        }();
        EXPECT_EQ(notifications, 0) << state;
        controller->setText(QStringLiteral("新的一句。又一句。"));
        ASSERT_TRUE(waitUntil([&] { return !s->speaking() && !controller->speechRange().isValid(); })) << state;
        EXPECT_EQ(s->index(), 0) << state;
        EXPECT_FALSE(s->paused()) << state;
        EXPECT_EQ(s->notice(), "正文已修改，朗读已停止") << state;
        EXPECT_EQ(s->sentences().size(), 2) << state;
        // Closed before the text is put back, so the restoring is not itself an edit of an open
        // session.
        runSync(s->close());
        controller->setText(QStringLiteral("一二三。四五六。七八九。"));
    }
}

TEST_F(SpeechSessionTest, SpeedStepAndVoiceChoiceRestartOnlyWhenTheyShould) {
    SpeechSession* s = openReading();
    // Unlike a stored value out of range, a speed that is set is limited: 5 becomes 2.0, and the
    // limited value is what gets stored.
    runSync(s->setSpeed(5));
    EXPECT_DOUBLE_EQ(s->speed(), 2.0);
    EXPECT_DOUBLE_EQ(HiveUtil().getDouble(SpeechSession::speedSettingsKey(kSpeechUser)), 2.0);
    // Speed 2.0 reaches the speaker as rate 1.0, half the speed as before.
    ASSERT_TRUE(waitUntil([&] { return tts->lastRate == 1.0; })) << "reading went on at the new speed";
    const int speaks = tts->count("speak:");
    runSync(s->setSpeed(2.0));
    EXPECT_EQ(tts->count("speak:"), speaks) << "the same speed changes nothing";

    // There is no sentence before the first, so the index stays at 0 and the sentence is spoken
    // anew.
    runSync(s->step(-1)); // the first sentence starts again
    ASSERT_TRUE(waitUntil([&] { return tts->count("speak:") == speaks + 1; }));
    EXPECT_EQ(s->index(), 0);
    EXPECT_EQ(tts->calls.last(), "speak:一二三。");

    runSync(s->selectSystem(s->systemVoices().first())); // the chosen voice while reading
    // Lets a restart that was wrongly queued come through before the calls are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(tts->count("speak:"), speaks + 1);

    // After a failed read (reading still asked for, nothing speaking) the same choice restarts.
    Q_EMIT tts->started();
    Q_EMIT tts->paused();
    ASSERT_TRUE(waitUntil([&] { return !s->speaking() && !s->notice().isEmpty(); }));
    runSync(s->selectSystem(s->systemVoices().first()));
    ASSERT_TRUE(waitUntil([&] { return s->speaking() && tts->count("speak:") == speaks + 2; }));
}

TEST_F(SpeechSessionTest, AnUnusableVoiceIsDroppedAndAnInterruptionLeavesReadingPaused) {
    SpeechSession* s = openReading(1);
    Q_EMIT tts->started();
    Q_EMIT tts->paused(); // the system cut the utterance off
    ASSERT_TRUE(waitUntil([&] { return !s->speaking() && !s->notice().isEmpty(); }));
    // An interruption is not the voice's fault: the voice stays chosen and reading waits at the
    // same sentence.
    EXPECT_TRUE(s->paused());
    EXPECT_EQ(s->index(), 1);
    EXPECT_EQ(s->notice(), "系统朗读已中断，可从当前句继续");
    EXPECT_EQ(s->voiceKey(), "system:sit/cmn");

    runSync(s->start());
    ASSERT_TRUE(waitUntil([&] { return s->speaking() && tts->calls.last().startsWith("speak:四"); }));
    // A failure, in contrast, is held against the voice, which is dropped from the choice, the
    // list and the stored setting.
    Q_EMIT tts->failed(QStringLiteral("x"));
    ASSERT_TRUE(waitUntil([&] { return !s->speaking() && !s->notice().isEmpty(); }));
    EXPECT_EQ(s->notice(), "此系统音色暂时无法朗读，请选择其他音色");
    EXPECT_EQ(s->voiceKey(), "");
    EXPECT_EQ(s->index(), 1) << "the position stays";
    // Not paused, since there is no chosen voice left to continue with.
    EXPECT_FALSE(s->paused());
    ASSERT_EQ(s->systemVoices().size(), 1);
    EXPECT_EQ(s->systemVoices().first().id(), "sit/yue");
    EXPECT_FALSE(HiveUtil().containsKey(SpeechSession::voiceSettingsKey(kSpeechUser)));
    // The host is told too, with the bare id and without the "system:" prefix.
    EXPECT_EQ(host.calls.last().first, "invalidateVoice");
    EXPECT_EQ(host.calls.last().second.toString(), "sit/cmn");
}

TEST_F(SpeechSessionTest, SigningOutWhileReadingInvalidatesAndClosesTheSessionForGood) {
    SpeechSession* s = openReading(1);
    // The session may be deleted as it closes, so later checks go through this pointer and not
    // through s.
    QPointer<SpeechSession> guard(s);
    QStringList journal;
    // The callback has to run while the session is still open; a call after closing would be
    // recorded as "late".
    s->onInvalidated = [&] { journal << (guard && !guard->isClosed() ? "invalidated" : "late"); };
    int notified = 0;
    QObject::connect(s, &SpeechSession::changed, s, [&] { ++notified; });
    EXPECT_TRUE(controller->speechRange().isValid());

    signIn(QStringLiteral("token-other")); // the session changes: a new generation
    // Authorization is lost at once, before the event loop has had a chance to close the session.
    EXPECT_FALSE(s->authorized());
    auto stepFailure = [&]() -> QString {
        try {
            runSync(s->step(1));
        } catch (...) {
            return SpeechDownload::safeError(std::current_exception());
        }
        return {};
    };
    // The session may already be closed here, and then there is no operation left to refuse.
    if (guard && !guard->isClosed()) {
        EXPECT_EQ(stepFailure(), "账号已变更，请重新打开语音朗读");
        // The queued close may run while the refused step is awaited; until then nothing moved.
        if (guard && !guard->isClosed()) {
            EXPECT_EQ(s->index(), 1) << "a refused operation changes nothing";
        }
    }
    ASSERT_TRUE(waitUntil([&] { return SpeechSession::current() == nullptr; }));
    EXPECT_TRUE(!guard || guard->isClosed());
    // The exact list also rules out a second call.
    EXPECT_EQ(journal, QStringList{"invalidated"});
    EXPECT_FALSE(controller->speechRange().isValid());
    // The count is taken after closing, so what the closing itself notified does not matter; the
    // edit that follows must add nothing.
    const int after = notified;
    controller->setText(QStringLiteral("改过的正文。"));
    QCoreApplication::processEvents();
    EXPECT_EQ(notified, after) << "a closed session never notifies";
    EXPECT_EQ(SpeechSession::current(), nullptr);
    EXPECT_EQ(SpeechSession::retainedFor(controller.get()), nullptr);
}

TEST_F(SpeechSessionTest, TheSidebarOpensRetainsAndClosesSessionsThroughTheInstalledBackend) {
    // The sidebar reaches sessions through the installed backend, so this comes before its first
    // use.
    SpeechSession::install(std::make_unique<SpeechSessionBackend>());
    QWidget window; // the toasts' layer
    window.resize(600, 400);
    window.show();
    OverlayManager::instance().attach(&window);
    RightSidebarLogic sidebar;
    runSync(sidebar.toggleSpeech(controller.get(), [] { return true; }));
    QPointer<SpeechSession> s = sidebar.speechSession();
    ASSERT_TRUE(s);
    EXPECT_EQ(SpeechSession::current(), s.data());
    EXPECT_EQ(s->controller(), controller.get());
    sidebar.closeSpeechFor(controller.get());
    // closeSpeechFor() is not awaited, so the closing may end a little later; a deleted session
    // counts as closed.
    ASSERT_TRUE(waitUntil([&] { return !s || s->isClosed(); }));
    EXPECT_EQ(sidebar.speechSession(), nullptr);

    // This answer has no message, so the toast falls back to a general text, whereas a message
    // from the server would be shown as it is.
    HttpTestPeer::shared().respondJson({{"status", 503}}, 200);
    RightSidebarLogic again;
    // The failure does not come out of the call as an exception; it shows as a toast, and the
    // sidebar holds no session.
    runSync(again.toggleSpeech(controller.get(), [] { return true; }));
    EXPECT_EQ(again.speechSession(), nullptr);
    EXPECT_TRUE(waitUntil([] { return tvlo::test::shownToastText() == QStringLiteral("语音服务暂不可用"); }, 5000))
        << tvlo::test::shownToastText().toStdString();
    // Detached while the window still exists, because the overlay manager outlives this local.
    OverlayManager::instance().attach(nullptr);
}

} // namespace
