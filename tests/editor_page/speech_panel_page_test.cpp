// The read-aloud panel in the editor: the sidebar shows it for the opened session, closing it
// keeps the session, and opening again shows the same one.
#include "data/speech/speech_session.h"
#include "editor_page_fixture.h"
#include "pages/book/logics/right_sidebar_logic.h"
#include "pages/book/logics/speech_session_backend.h"
#include "pages/book/widgets/right_sidebar_widget.h"
#include "pages/book/widgets/speech/speech_panel.h"
#include "speech_text/speech_voice_fixture.h"
#include "support/png_capture.h"
#include "support/shown_toast.h"
#include "utils/theme_util.h"

#include <QTest>

namespace {

// Runs the sidebar's speech panel on a scripted voice and scripted HTTP replies. SetUp installs
// the session backend and the voice factory, and TearDown takes them away again, as both are set
// through static calls and would otherwise reach the next test.
class SpeechPanelPageTest : public EditorPageTest {
protected:
    void SetUp() override {
        EditorPageTest::SetUp();
        // The peer is shared by the whole process, so replies left by an earlier test are dropped
        // before new ones are queued.
        HttpTestPeer::shared().reset();
        UserEntity user;
        user.userId = 7;
        Account::instance().setSignedIn(user, QStringLiteral("token-7"));
        // The books belong to the signed-in writer.
        BookEntity book;
        book.id = QStringLiteral("b1");
        book.name = QStringLiteral("山海旧事");
        tvlo::test::runSync(TBBook().createBook(book));
        addChapter("c1", "第一章 雨夜", "　　雨下了一夜。天亮时停了。");
        // The reply carries user id 7, the same as the account signed in above.
        HttpTestPeer::shared().respondJson(
            {{"status", 200}, {"data", {{"userId", 7}, {"gold", 5}, {"packages", Json::array()}}}});
        host.voices = QVariantList{speechtest::hostVoice("sit/cmn", "Chinese (Mandarin)", "cmn")};
        SpeechSession::install(std::make_unique<SpeechSessionBackend>());
        // The factory captures the fixture to reach its host member, so TearDown must clear it
        // before the fixture is destroyed.
        SpeechSession::setSystemSpeechFactory([this] {
            return std::make_unique<SystemSpeech>(std::make_unique<speechtest::ScriptedTts>(), host.channel());
        });
    }
    void TearDown() override {
        // An open session is closed first, while its backend is still installed. The factory and
        // the backend go next, and the page after them.
        if (SpeechSession* s = SpeechSession::current()) {
            tvlo::test::runSync(s->close());
        }
        SpeechSession::setSystemSpeechFactory({});
        SpeechSession::install(nullptr);
        EditorPageTest::TearDown();
        HttpTestPeer::shared().reset();
    }
    // Null both when the slot holds no sidebar view and when the sidebar shows some other panel,
    // since qobject_cast fails on another type.
    SpeechPanel* shownPanel() const {
        auto* view = page->rightSidebarSlot()->findChild<RightSidebarWidget*>();
        return view ? qobject_cast<SpeechPanel*>(view->panelView()) : nullptr;
    }

    speechtest::ScriptedVoiceChannel host;
};

TEST_F(SpeechPanelPageTest, TheSidebarShowsThePanelForTheSessionAndKeepsTheSessionWhenItCloses) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    pump();
    auto* sidebar = ServiceLocator::instance().find<RightSidebarLogic>();
    ASSERT_TRUE(sidebar);
    RichTextEditingController* body = &pane()->contentController();
    // Tells the sidebar that the caller still exists; here it does for the whole test.
    auto alive = [] { return true; };

    tvlo::test::runSync(sidebar->toggleSpeech(body, alive));
    pump();
    EXPECT_NE(tvlo::test::shownToastText(), "语音朗读暂不可用");
    ASSERT_TRUE(shownPanel());
    // A QPointer turns null when the session is destroyed, so the check after closing the panel
    // can tell a kept session from a deleted one.
    QPointer<SpeechSession> session = sidebar->speechSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(shownPanel()->session(), session.data());
    tvlo::test::capturePng(window.get(), QStringLiteral("editor_page_speech_panel"));
    // A theme switch as the writer makes it recolours the open panel.
    tvlo::test::runSync(ThemeUtil::switchThemeMode());
    pump();
    tvlo::test::capturePng(window.get(), QStringLiteral("editor_page_speech_panel_dark"));
    // Switches back, so the rest of the test runs in the theme it began with.
    tvlo::test::runSync(ThemeUtil::switchThemeMode());
    pump();

    QWidget* close = shownPanel()->closeButton();
    QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
    pump();
    EXPECT_EQ(sidebar->currentPanel(), FeaturePanelType::none);
    EXPECT_TRUE(session && !session->isClosed()) << "closing the panel keeps the session";

    // The same call that opened the panel reopens it now. Comparing the pointers shows that the
    // first session is taken up again and no second one is made.
    tvlo::test::runSync(sidebar->toggleSpeech(body, alive));
    pump();
    ASSERT_TRUE(shownPanel());
    EXPECT_EQ(shownPanel()->session(), session.data());
}

} // namespace
