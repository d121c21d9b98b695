// The read-aloud panel over a real session: the catalogue from the test peer, a scripted
// speaker service, real clicks, the overlay for its dialogs and toasts.
#include "data/speech/speech_session.h"
#include "pages/book/logics/speech_session_backend.h"
#include "pages/book/widgets/speech/speech_action.h"
#include "pages/book/widgets/speech/speech_panel.h"
#include "pages/book/widgets/speech/speech_playback_controls.h"
#include "pages/book/widgets/speech/speech_voice_row.h"
#include "platform/overlay/overlay_manager.h"
#include "speech_voice_fixture.h"
#include "support/http_test_peer.h"
#include "support/png_capture.h"
#include "support/shown_toast.h"
#include "support/theme_window.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <QAccessible>
#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

using namespace speechtest;
using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

class SpeechPanelTest : public SignedInSpeechTest {
protected:
    void SetUp() override {
        SignedInSpeechTest::SetUp();
        runSync(HiveUtil().remove(SpeechSession::voiceSettingsKey(userId)));
        runSync(HiveUtil().remove(SpeechSession::speedSettingsKey(userId)));
        HttpTestPeer::shared().respondJson(
            {{"status", 200}, {"data", {{"userId", userId}, {"gold", 5}, {"packages", Json::array()}}}});
        SpeechSession::setSystemSpeechFactory([this] {
            auto service = std::make_unique<ScriptedTts>();
            tts = service.get();
            return std::make_unique<SystemSpeech>(std::move(service), host.channel());
        });
        controller = std::make_unique<RichTextEditingController>();
        controller->setText(QStringLiteral("一二三。四五六。七八九。"));
        window = std::make_unique<QWidget>();
        window->resize(900, 800);
        window->show();
        OverlayManager::instance().attach(window.get());
        HUDUtil::init();
    }
    void TearDown() override {
        panel.reset();
        settle();
        if (SpeechSession* s = SpeechSession::current()) {
            runSync(s->close());
        }
        OverlayManager::instance().attach(nullptr);
        window.reset();
        SpeechSession::setSystemSpeechFactory({});
        controller.reset();
        SignedInSpeechTest::TearDown();
    }
    void voices(int n) {
        QVariantList list;
        for (int i = 0; i < n; ++i) {
            list << hostVoice(QStringLiteral("sit/cmn%1").arg(i), QStringLiteral("Voice %1").arg(i),
                              QStringLiteral("cmn"));
        }
        host.voices = list;
    }
    SpeechSession* open() {
        SpeechSession* s = runSync(SpeechSession::open(controller.get(), SpeechSessionBackend::targetFor(controller.get()),
                                                       [] { return true; }));
        return s;
    }
    SpeechPanel* show(SpeechSession* s, QSize size = {300, 700}) {
        panel = std::make_unique<SpeechPanel>(s, [this] { ++closes; }, nullptr, window.get());
        panel->resize(size);
        panel->show();
        settle();
        return panel.get();
    }
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    template <class W>
    static QStringList texts(QWidget* root) {
        QStringList out;
        for (auto* w : root->findChildren<W*>()) {
            if (w->isVisibleTo(root)) {
                if constexpr (std::is_same_v<W, SpeechLabel>) {
                    out << w->fullText();
                } else {
                    out << w->text();
                }
            }
        }
        return out;
    }
    static QString topTag() {
        const auto d = OverlayManager::instance().dialogStack();
        for (auto it = d.rbegin(); it != d.rend(); ++it) {
            if (it->shown) {
                return it->tag;
            }
        }
        return {};
    }
    static void click(QWidget* w) {
        ASSERT_TRUE(w);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        settle();
    }

    ScriptedVoiceChannel host;
    ScriptedTts* tts = nullptr;
    std::unique_ptr<RichTextEditingController> controller;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<SpeechPanel> panel;
    int closes = 0;
};

TEST_F(SpeechPanelTest, TheSystemVoiceListShowsFourAndExpandsOnlyBeyondFour) {
    struct Case {
        int voices;
        int rows;
        QString toggle;
        bool noVoicesNote;
    };
    const std::vector<Case> cases{{0, 0, {}, true},
                                  {4, 4, {}, false},
                                  {5, 4, QStringLiteral("展开全部（5）"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.voices);
        voices(c.voices);
        SpeechSession* s = open();
        SpeechPanel* p = show(s);
        EXPECT_EQ(p->systemVoiceRows().size(), c.rows);
        EXPECT_EQ(p->systemVoiceToggle() ? p->systemVoiceToggle()->text() : QString(), c.toggle);
        EXPECT_EQ(texts<QLabel>(p).contains(QStringLiteral("暂无可用中文音色")), c.noVoicesNote);
        EXPECT_TRUE(texts<QLabel>(p).contains(QStringLiteral("暂无音色包")));
        panel.reset();
        runSync(s->close());
    }

    voices(5);
    SpeechSession* s = open();
    SpeechPanel* p = show(s);
    click(p->systemVoiceToggle());
    EXPECT_EQ(p->systemVoiceRows().size(), 5);
    EXPECT_EQ(p->systemVoiceToggle()->text(), "收起音色");
    // A reopened panel of the same session starts collapsed again.
    p = show(s);
    EXPECT_EQ(p->systemVoiceRows().size(), 4);
}

TEST_F(SpeechPanelTest, ChoosingAVoiceRowSelectsItInTheSessionAndTheRowIsAnnouncedWithItsSubtitle) {
    voices(2);
    SpeechSession* s = open();
    SpeechPanel* p = show(s);
    SpeechVoiceChoice* second = p->systemVoiceRows().at(1)->choice();
    EXPECT_TRUE(second->accessibleName().startsWith(QStringLiteral("Voice 1，")));
    EXPECT_FALSE(second->isChecked());
    click(second);
    ASSERT_TRUE(waitUntil([&] { return s->voiceKey() == QStringLiteral("system:sit/cmn1"); }));
    settle();
    EXPECT_TRUE(p->systemVoiceRows().at(1)->choice()->isChecked());
    EXPECT_EQ(p->playbackControls()->titleLine()->fullText(), "Voice 1");
    EXPECT_EQ(p->playbackControls()->statusLine()->fullText(), "共 3 句");
    EXPECT_TRUE(p->playbackControls()->fromCursorAction()->isEnabled()) << "the cursor sits at the start";
}

TEST_F(SpeechPanelTest, WithoutAVoiceEveryReadingControlIsDisabledAndTheTitleAsksForOne) {
    voices(1);
    SpeechSession* s = open();
    SpeechPlaybackControls* c = show(s)->playbackControls();
    EXPECT_EQ(c->titleLine()->fullText(), "请选择音色");
    EXPECT_EQ(c->statusLine(), nullptr) << "sentences and no voice: no status line";
    for (QWidget* w : std::initializer_list<QWidget*>{c->mainButton(), c->previousButton(), c->nextButton(),
                                                      c->fromStartAction(), c->fromCursorAction(), c->stopAction()}) {
        EXPECT_FALSE(w->isEnabled()) << w->accessibleName().toStdString();
    }
    EXPECT_EQ(c->mainButton()->text(), "开始朗读");
    EXPECT_TRUE(c->speedChip()->isEnabled());
}

TEST_F(SpeechPanelTest, ReadingFromTheMainButtonShowsProgressAndTheStepButtonsFollowTheIndex) {
    voices(1);
    runSync(HiveUtil().setBool(SpeechSession::voiceSettingsKey(userId), QStringLiteral("system:sit/cmn0")));
    controller->setSelection(TextSelection::invalid());
    SpeechSession* s = open();
    SpeechPanel* p = show(s);
    SpeechPlaybackControls* c = p->playbackControls();
    EXPECT_FALSE(c->previousButton()->isEnabled()) << "index 0";
    EXPECT_TRUE(c->nextButton()->isEnabled());
    EXPECT_FALSE(c->fromCursorAction()->isEnabled()) << "no cursor";
    click(c->mainButton());
    ASSERT_TRUE(waitUntil([&] { return tts->count("speak:") > 0; }));
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return p->playbackControls()->mainButton()->text() == QStringLiteral("暂停朗读");
    }));
    c = p->playbackControls();
    EXPECT_EQ(c->statusLine()->fullText(), "朗读中 · 1/3 句");
    EXPECT_EQ(c->sentenceLine()->fullText(), "一二三。");
    EXPECT_TRUE(c->stopAction()->isEnabled());

    click(c->mainButton());
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return p->playbackControls()->mainButton()->text() == QStringLiteral("继续朗读");
    }));
    EXPECT_EQ(p->playbackControls()->statusLine()->fullText(), "已暂停 · 1/3 句");

    runSync(s->step(2));
    settle();
    EXPECT_TRUE(p->playbackControls()->previousButton()->isEnabled());
    EXPECT_FALSE(p->playbackControls()->nextButton()->isEnabled()) << "last sentence";
}

TEST_F(SpeechPanelTest, TheStatusLineSaysWhenTheChapterIsEmpty) {
    voices(1);
    controller->setText(QString());
    runSync(HiveUtil().setBool(SpeechSession::voiceSettingsKey(userId), QStringLiteral("system:sit/cmn0")));
    SpeechPlaybackControls* c = show(open())->playbackControls();
    EXPECT_EQ(c->statusLine()->fullText(), "正文为空");
    EXPECT_FALSE(c->mainButton()->isEnabled());
    EXPECT_FALSE(c->fromStartAction()->isEnabled());
}

TEST_F(SpeechPanelTest, SpeedLabelsAndTheSpeedList) {
    const std::vector<std::pair<double, QString>> labels{{1.0, "1"}, {2.0, "2"}, {0.75, "0.75"}, {1.5, "1.5"}, {1.1, "1.1"}};
    for (const auto& [v, text] : labels) {
        EXPECT_EQ(SpeechPlaybackControls::_speedLabel(v), text);
    }
    voices(1);
    runSync(HiveUtil().setDouble(SpeechSession::speedSettingsKey(userId), 1.1));
    SpeechSession* s = open();
    SpeechPanel* p = show(s);
    SpeechAction* chip = p->playbackControls()->speedChip();
    EXPECT_EQ(chip->text(), "1.1×");
    EXPECT_EQ(chip->accessibleName(), "朗读语速 1.1 倍");
    click(chip);
    ASSERT_TRUE(waitUntil([] { return topTag() == QStringLiteral("speech-speed"); }));
    // Closing the panel closes the list with it.
    panel.reset();
    ASSERT_TRUE(waitUntil([] {
        settle();
        return topTag().isEmpty();
    }));
}

TEST_F(SpeechPanelTest, TheBodyHeightDecidesWhetherTheControlsScrollWithTheVoices) {
    voices(1);
    SpeechSession* s = open();
    SpeechPanel* p = show(s, {300, SpeechPanel::headerHeight + 419});
    EXPECT_FALSE(p->controlsFixed());
    EXPECT_TRUE(p->scrollArea()->widget()->isAncestorOf(p->playbackControls()));
    p->resize(300, SpeechPanel::headerHeight + 420);
    settle();
    EXPECT_TRUE(p->controlsFixed());
    EXPECT_FALSE(p->scrollArea()->widget()->isAncestorOf(p->playbackControls()));
}

TEST_F(SpeechPanelTest, NarrowRowsPutThePreviewControlUnderTheirTexts) {
    SpeechVoiceRow row(QStringLiteral("某个很长的音色名称"), QStringLiteral("普通话"), false, false, [] {}, {},
                       SpeechPalette::of(nullptr));
    row.show();
    for (const int width : {220, 219}) {
        row.resize(width, row.heightForWidth(width));
        QCoreApplication::processEvents();
        const bool below = row.previewControl()->geometry().top() >= row.choice()->geometry().bottom();
        EXPECT_EQ(below, width < 220) << width;
    }
    EXPECT_EQ(qobject_cast<QLabel*>(row.previewControl())->text(), "下载后试听");
}

TEST_F(SpeechPanelTest, ActionColoursFollowStyleStateAndHover) {
    const SpeechPalette palette{Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta};
    SpeechAction disabledChip(QStringLiteral("下载"), {}, SpeechActionStyle::chip, palette);
    EXPECT_EQ(disabledChip.background(true), palette.controlSurface);
    EXPECT_EQ(disabledChip.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(disabledChip.foreground(), ThemeUtil::disabledTextColor());
    EXPECT_EQ(disabledChip.accessibleName(), "下载") << "no semantic label: the label is announced";

    SpeechAction chip(QStringLiteral("试听"), [] {}, SpeechActionStyle::chip, palette);
    EXPECT_EQ(chip.background(true), palette.hover);
    EXPECT_EQ(chip.foreground(), ThemeUtil::titleColor());
    SpeechAction selected(QStringLiteral("停止"), [] {}, SpeechActionStyle::chip, palette, {}, {}, {}, true);
    EXPECT_EQ(selected.foreground(), QColor::fromRgba(SpeechAction::accent));
    EXPECT_EQ(selected.background(false), palette.selected);
    SpeechAction text(QStringLiteral("移除"), [] {}, SpeechActionStyle::text, palette);
    EXPECT_EQ(text.foreground(), QColor::fromRgba(SpeechAction::accent));
    EXPECT_EQ(text.background(true).alpha(), 0);
    SpeechAction disabledText(QStringLiteral("移除"), {}, SpeechActionStyle::text, palette);
    EXPECT_EQ(disabledText.foreground(), ThemeUtil::disabledTextColor());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&chip)->role(), QAccessible::Button);
    EXPECT_EQ(speechActionStyleName(SpeechActionStyle::chip), "SpeechActionStyle.chip");
}

TEST_F(SpeechPanelTest, AFailingOperationToastsOnlyWhileThePanelLives) {
    voices(1);
    SpeechSession* s = open();
    SpeechPanel* p = show(s);
    p->run([]() -> QCoro::Task<void> {
        throw std::runtime_error("boom");
        co_return;
    });
    ASSERT_TRUE(waitUntil([] { return !tvlo::test::shownToastText().isEmpty(); }));

    auto gate = std::make_shared<CompletionSignal>();
    p->run([gate]() -> QCoro::Task<void> {
        CompletionSignal::Awaiter waiting = CompletionSignal::wait(gate);
        co_await waiting;
        throw std::runtime_error("late");
    });
    panel.reset();
    OverlayManager::instance().close(); // let the earlier toast go
    const int before = OverlayManager::instance().queuedToasts();
    gate->complete();
    settle();
    EXPECT_EQ(OverlayManager::instance().queuedToasts(), before);
}

TEST_F(SpeechPanelTest, AConfirmationAcceptedAfterSigningOutDoesNothing) {
    voices(1);
    SpeechSession* s = open();
    SpeechPanel* p = show(s);
    int ran = 0;
    p->confirm(QStringLiteral("移除音色包"), QStringLiteral("确认移除“A”？"),
               [&ran]() -> QCoro::Task<void> {
                   ++ran;
                   co_return;
               },
               QStringLiteral("移除"));
    ASSERT_TRUE(waitUntil([] { return topTag() == QStringLiteral("speech-confirm"); }));
    signIn(QStringLiteral("token-b"));
    settle();
    QWidget* dialog = OverlayManager::instance().dialogs().last()->content();
    click(dialog->findChild<QWidget*>(QStringLiteral("confirmButton")));
    settle();
    EXPECT_EQ(ran, 0);
}

TEST_F(SpeechPanelTest, RendersInBothThemes) {
    voices(5);
    runSync(HiveUtil().setBool(SpeechSession::voiceSettingsKey(userId), QStringLiteral("system:sit/cmn1")));
    SpeechSession* s = open();
    for (const bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        SpeechPanel* p = show(s, {300, 640});
        const QImage image = tvlo::test::capturePng(p, dark ? QStringLiteral("speech_panel_dark") : QStringLiteral("speech_panel_light"));
        EXPECT_FALSE(image.isNull());
    }
    tvlo::test::useTheme(window.get(), false);
}

} // namespace
