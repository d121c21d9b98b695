// Edits of the chapter while read-aloud is open: the session's sentences stay those of a whole
// split of the new text, reading stops back at the first sentence, and each edit notifies once.
#include "data/speech/speech_session.h"
#include "pages/book/logics/speech_session_backend.h"
#include "speech_voice_fixture.h"
#include "support/http_test_peer.h"
#include "utils/hive/hive_util.h"
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <gtest/gtest.h>

using namespace speechtest;
using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// Writes one line per sentence, half-open offsets and then the text, so a single string comparison
// covers count, positions and wording, and a mismatch prints both splits in full.
std::string describe(const QList<SpeechSentence>& units) {
    std::string out;
    for (const SpeechSentence& unit : units) {
        out += "[" + std::to_string(unit.start()) + "," + std::to_string(unit.end()) + ") " +
               unit.text().toStdString() + "\n";
    }
    return out;
}

class SpeechSessionEditTest : public SignedInSpeechTest {
protected:
    void SetUp() override {
        SignedInSpeechTest::SetUp();
        // Stored before the session opens, so open() restores the voice and start() finds one
        // chosen; the part after "system:" has to match an id in host.voices.
        runSync(HiveUtil().setBool(SpeechSession::voiceSettingsKey(userId), QStringLiteral("system:sit/cmn")));
        HttpTestPeer::shared().respondJson(
            {{"status", 200}, {"data", {{"userId", userId}, {"gold", 5}, {"packages", Json::array()}}}});
        host.voices = QVariantList{hostVoice("sit/cmn", "Chinese (Mandarin)", "cmn")};
        SpeechSession::setSystemSpeechFactory([this] {
            auto service = std::make_unique<ScriptedTts>();
            // tts only points into the service that SystemSpeech takes over, so it is usable no
            // longer than that speaker exists.
            tts = service.get();
            return std::make_unique<SystemSpeech>(std::move(service), host.channel());
        });
        controller = std::make_unique<RichTextEditingController>();
    }
    void TearDown() override {
        // The session works on the controller and the factory captures this fixture, so the
        // session closes first, and only then are the factory dropped and the controller freed.
        if (SpeechSession* s = SpeechSession::current()) {
            runSync(s->close());
        }
        SpeechSession::setSystemSpeechFactory({});
        controller.reset();
        SignedInSpeechTest::TearDown();
    }
    SpeechSession* open() {
        return runSync(SpeechSession::open(controller.get(), SpeechSessionBackend::targetFor(controller.get()),
                                           [] { return true; }));
    }
    ScriptedVoiceChannel host;
    ScriptedTts* tts = nullptr;
    std::unique_ptr<RichTextEditingController> controller;
};

// One QString::replace on the base text: removed is 0 for an insertion, inserted is empty for a
// deletion.
struct SessionEdit {
    const char* name;
    qsizetype from;
    qsizetype removed;
    QString inserted;
};

TEST_F(SpeechSessionEditTest, EachEditKeepsTheWholeSplitStopsAtTheFirstSentenceAndNotifiesOnce) {
    // Leading white space and a run past the hard limit: the opening split is cut at the first
    // sentence's start, which a whole split of any edited text does not do.
    const QString base = QStringLiteral("  ") + QStringLiteral("长").repeated(100) +
                         QStringLiteral("。第一句。第二句！\n他说：“第三句。”第四句？第五句。末句");
    // Two spaces, 100 repeats and ten more characters come before it, so third is 112. Offset
    // third + 4 is then the first character inside the quotation, and third + 7 its full stop,
    // followed by the closing quote.
    const qsizetype third = base.indexOf(QStringLiteral("他说"));
    const SessionEdit edits[] = {
        {"insert before the sentence read", 110, 0, QStringLiteral("前")},
        {"delete before the sentence read", 104, 2, QString()},
        {"insert inside the sentence read", third + 4, 0, QStringLiteral("中")},
        {"delete inside the sentence read", third + 4, 2, QString()},
        {"insert after the sentence read", base.size() - 3, 0, QStringLiteral("后")},
        {"delete after the sentence read", base.size() - 2, 2, QString()},
        {"join the sentence read with the next", third + 7, 2, QString()},
        {"split the sentence read", third + 4, 0, QStringLiteral("！")},
        {"at the very start", 0, 0, QStringLiteral("开头。")},
        {"at the very end", base.size(), 0, QStringLiteral("。结尾")},
        {"paste of many sentences", third, 0, QStringLiteral("粘贴的一句。").repeated(40)},
    };
    controller->setText(base);
    SpeechSession* s = open();
    for (const SessionEdit& edit : edits) {
        controller->setText(base);
        // Reading has to stand at the first sentence here, because step() below moves relative to
        // the current one.
        runSync(s->stop(true));
        if (&edit != edits) { // the text is back from the last edit
            ASSERT_EQ(describe(s->sentences()), describe(SpeechSentence::split(base))) << edit.name;
        }
        // Read from the sentence that holds 他说.
        int reading = 0;
        // Ends are exclusive, so a sentence that ends exactly at 112 is passed over and the loop
        // rests on the one holding that offset.
        while (s->sentences()[reading].end() <= third) {
            ++reading;
        }
        runSync(s->step(reading));
        const qsizetype spoken = tts->count("speak:");
        runSync(s->start());
        ASSERT_TRUE(waitUntil([&] { return tts->count("speak:") > spoken; })) << edit.name;
        ASSERT_TRUE(s->speaking()) << edit.name;
        // Without this wait, the later wait for an invalid range could succeed before the sentence
        // was even marked.
        ASSERT_TRUE(waitUntil([&] { return controller->speechRange().isValid(); })) << edit.name;
        ASSERT_TRUE(s->currentText().startsWith(QStringLiteral("他说"))) << edit.name;

        int notifications = 0;
        // Connected once reading has begun, so the notifications of step() and start() stay out of
        // the count.
        const QMetaObject::Connection counting =
            QObject::connect(s, &SpeechSession::changed, s, [&notifications] { ++notifications; });
        // Replaces in a copy, since the offsets of the remaining edits refer to the unchanged
        // base.
        const QString after = QString(base).replace(edit.from, edit.removed, edit.inserted);
        controller->setText(after);
        // The stop the edit starts has ended once the marked range is gone.
        ASSERT_TRUE(waitUntil([&] { return !controller->speechRange().isValid(); })) << edit.name;
        // Lets a queued second notification arrive, which would otherwise escape the count.
        QCoreApplication::processEvents();
        // The lambda refers to a counter of this pass, while the session lives on into the next
        // one.
        QObject::disconnect(counting);

        EXPECT_EQ(describe(s->sentences()), describe(SpeechSentence::split(after))) << edit.name;
        EXPECT_EQ(notifications, 1) << edit.name;
        EXPECT_FALSE(s->speaking()) << edit.name;
        EXPECT_FALSE(s->paused()) << edit.name;
        EXPECT_EQ(s->index(), 0) << edit.name;
        EXPECT_EQ(s->notice(), "正文已修改，朗读已停止") << edit.name;
    }
}

} // namespace
