// The writing lock as the writer meets it in the editor (its dialog, the top bar while locked,
// typing towards the target, the quit key), and where the page tells the idle reminder the
// writer works.
#include "editor_page_fixture.h"
#include "pages/book/logics/editor_fishing_reminder_logic.h"
#include "pages/book/logics/editor_top_bar_logic.h"
#include "pages/book/utils/editor_window_activity_observer.h"
#include "platform/desktop_kiosk_mode/kiosk_window_adapter.h"
#include "support/accessibility_walk.h"
#include "support/log_catcher.h"
#include "support/png_capture.h"
#include "support/scripted_kiosk.h"
#include "widget/elided_text_view.h"

#include <QApplication>
#include <QInputMethodQueryEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {
// Looked up afresh on each call, so the tests keep no pointer to a controller that may have been
// removed along with its page.
EditorTopBarLogic* lockLogic() {
    return ServiceLocator::instance().find<EditorTopBarLogic>();
}
EditorFishingReminderLogic* reminder() {
    return ServiceLocator::instance().find<EditorFishingReminderLogic>();
}
} // namespace

// Adds one step to the page fixture: an opened chapter with the lock's dialog on top, for tests
// about the dialog itself.
class EditorLockTest : public EditorPageTest {
protected:
    // The editor on 第一章 with the 小黑屋 dialog open; none when it did not open.
    OverlayEntry* openLockDialog() {
        // Has to come before openEditor(), which reads the book row once and hands it to the page;
        // a later change would not reach the page that way.
        setRecentChapter("c1");
        openEditor();
        if (!waitForChapter("c1")) return nullptr;
        page->topBar()->item("lock")->click();
        // The clock is manual: the dialog gets its 300 ms from here, with no real waiting.
        advance(300);
        const auto dialogs = OverlayManager::instance().dialogs();
        // Two dialogs count as a failure just like none, so callers assert the pointer before they
        // use it.
        return dialogs.size() == 1 ? dialogs.last() : nullptr;
    }
};

TEST_F(EditorPageTest, TheWritingLockHoldsTheEditorUntilItsTargetIsTyped) {
    // Installed ahead of the editor so that the lock's kiosk calls are counted; the test later
    // expects exactly one enable and one disable.
    ScriptedKioskInstall kiosk;
    LogCatcher logs;
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    EditorTopBarWidget* bar = page->topBar();
    bar->item("lock")->click();
    advance(300);
    auto dialogs = OverlayManager::instance().dialogs();
    ASSERT_EQ(dialogs.size(), 1);
    QWidget* content = dialogs.last()->content();
    ASSERT_EQ(content->objectName(), "lockAppDialog");
    // A target of 2 is the smallest that shows a step in between: the label goes from 2字 to 1字,
    // and then the lock ends.
    content->findChild<QLineEdit*>("lockTargetField")->setText("2");
    QTest::mouseClick(content->findChild<QWidget*>("confirmButton"), Qt::LeftButton);
    advance(300);
    ASSERT_EQ(lockLogic()->lockState(), WritingLockState::active);
    EXPECT_EQ(kiosk->enables, 1);
    EXPECT_EQ(bar->item("lock")->label(), "2字");
    EXPECT_EQ(bar->item("lock")->look().textColor, QColor::fromRgba(0xFFF44336));
    EXPECT_FALSE(bar->isTitleRowDragArea());

    // The lock button ignores clicks; "返回" explains instead of leaving.
    bar->item("lock")->click();
    // The pause gives a wrongly opened dialog the same time the real one had, so the empty list
    // below means something.
    advance(300);
    EXPECT_TRUE(OverlayManager::instance().dialogs().isEmpty());
    bar->item("back")->click();
    advance(300);
    // The list and the content pointer are read again: the earlier ones belong to the lock dialog
    // that has closed since.
    dialogs = OverlayManager::instance().dialogs();
    ASSERT_EQ(dialogs.size(), 1);
    content = dialogs.last()->content();
    EXPECT_EQ(content->findChild<QLabel*>("dialogTitle")->text(), "温馨提示");
    EXPECT_EQ(content->findChild<ElidedTextView*>("alertMessage")->visibleLines().join(""),
              "小黑屋开启期间无法退出，完成设定的目标后将自动解除锁定。");
    EXPECT_EQ(content->findChild<QWidget*>("confirmButton")->accessibleName(), "我知道了");
    // With no cancel button and no closing by a click on the mask, the confirm button is the way
    // out that this test uses.
    EXPECT_FALSE(content->findChild<QWidget*>("cancelButton"));
    EXPECT_FALSE(dialogs.last()->options().maskClickCloses);
    QTest::mouseClick(content->findChild<QWidget*>("confirmButton"), Qt::LeftButton);
    advance(300);
    EXPECT_EQ(router->currentRouteName(), "/bookEditor");

    // The quit key is swallowed while the lock runs.
    QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(logs.contains("拦截了热键: "));

    // Typed characters count; a paste longer than 40 units does not.
    focusBody(true);
    // type() hands over all 41 characters as one change, one more than the 40 that still count, so
    // the label stays at 2字.
    type(QString(41, QChar(u'长')));
    pump();
    EXPECT_EQ(bar->item("lock")->label(), "2字");
    // A single character is below the limit and is counted: 2 - 1 leaves 1字.
    type("新");
    pump();
    EXPECT_EQ(bar->item("lock")->label(), "1字");
    type("字");
    // The second counted character reaches the target; the short step lets the release run before
    // state, kiosk and bar are checked.
    advance(20);
    EXPECT_EQ(lockLogic()->lockState(), WritingLockState::inactive);
    EXPECT_EQ(kiosk->disables, 1);
    EXPECT_EQ(bar->item("lock")->label(), "小黑屋");
    // No colour is set any more, so the button falls back to its ordinary look instead of the
    // locked one.
    EXPECT_FALSE(bar->item("lock")->look().textColor);
    EXPECT_TRUE(bar->isTitleRowDragArea());
}

TEST_F(EditorLockTest, TheLockTargetTakesNoComposition) {
    OverlayEntry* dialog = openLockDialog();
    ASSERT_TRUE(dialog);
    auto* field = dialog->content()->findChild<QLineEdit*>("lockTargetField");
    ASSERT_NE(field, nullptr);
    // The input method is off for the field: it passes the digit keys on as they are.
    QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImHints);
    // sendEvent() returns after the field has written its answers into the event, so they can be
    // read on the next line.
    QCoreApplication::sendEvent(field, &query);
    EXPECT_FALSE(query.value(Qt::ImEnabled).toBool());
    EXPECT_EQ(field->inputMethodHints(), Qt::ImhDigitsOnly);
    QTest::keyClicks(field, "12");
    EXPECT_EQ(field->text(), "12");
}

TEST_F(EditorPageTest, LeavingTheEditorReleasesARunningLock) {
    ScriptedKioskInstall kiosk;
    LogCatcher logs;
    openEditor();
    // Starts the lock through its logic, without the dialog, since this test is about how the lock
    // ends.
    lockLogic()->startLock({LockAppType::time, 30});
    advance(20);
    ASSERT_EQ(lockLogic()->lockState(), WritingLockState::active);
    router->pop();
    // The pop only begins the page's disposal; the lock is checked after the count of pending
    // disposals is back to 0.
    EXPECT_TRUE(tvlo::test::waitUntil([] { return BookEditorPage::pendingDisposals() == 0; }));
    advance(20);
    // Exactly one disable: a lock left running would give 0, a release done twice would give 2.
    EXPECT_EQ(kiosk->disables, 1);
    EXPECT_TRUE(logs.contains("小黑屋清理完成 reason=editor_closed"));
}

TEST_F(EditorPageTest, ThePageTellsTheReminderWhereTheWriterWorksAndWhetherTheWindowIsInFront) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    ASSERT_TRUE(reminder());
    // The optional keeps "nothing published yet" apart from a published false.
    EXPECT_EQ(page->windowActivityObserver()->lastPublished(), std::optional<bool>(true));
    // No pause reason means the reminder counts the writer as working; each step below changes one
    // thing and reads the reason again.
    EXPECT_EQ(reminder()->writingPauseReason(), std::nullopt);

    QTest::mouseClick(page->catalogSlot(), Qt::LeftButton, {}, QPoint(20, 200));
    EXPECT_EQ(reminder()->writingPauseReason(), std::optional<QString>("surface:catalog"));
    QTest::mouseClick(page->topBar(), Qt::LeftButton, {}, QPoint(400, 10));
    EXPECT_EQ(reminder()->writingPauseReason(), std::optional<QString>("surface:settings"));
    // Typing in the body brings the writer back to the main document.
    focusBody(true);
    // Focus and text go through the pane's logic here, with no mouse click in the body.
    type("新");
    EXPECT_EQ(reminder()->activeSurface(), EditorWorkSurface::mainDocument);
    EXPECT_TRUE(bottomBar()->isSessionEligible());

    menu()->selectTab(BookMenuLogic::mindMapTabIndex);
    pump();
    EXPECT_EQ(reminder()->writingPauseReason(), std::optional<QString>("pause:mindMap"));
    menu()->selectTab(0);
    pump();
    EXPECT_EQ(reminder()->writingPauseReason(), std::nullopt);

    window->showMinimized();
    // Read right after minimizing, with no pump between: the reminder has to know by then.
    EXPECT_EQ(reminder()->writingPauseReason(), std::optional<QString>("window-inactive"));
    window->showNormal();
    window->activateWindow();
    // The window system may report the activation later, so the end of the pause is waited for.
    EXPECT_TRUE(tvlo::test::waitUntil([] { return !reminder()->writingPauseReason(); }));
}

TEST_F(EditorPageTest, Screenshots) {
    // The real window adapter is installed for the full-screen picture. Its function captures this
    // test, so it has to be taken out again before the test object goes.
    DesktopKioskMode::setPlatform(std::make_unique<KioskWindowAdapter>([this] { return window.get(); }));
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    reminder()->syncEnabled(true);
    // Runs the whole idle countdown on the manual clock; the 300 ms after it are for the reminder
    // to appear.
    advance(EditorFishingReminderLogic::countdownMs);
    advance(300);
    tvlo::test::capturePng(window.get(), "idle_reminder");
    // Clears the reminder and switches it off so that it does not show up in the next pictures.
    OverlayManager::instance().reset();
    reminder()->syncEnabled(false);

    page->topBar()->item("lock")->click();
    advance(300);
    tvlo::test::capturePng(window.get(), "lock_app_dialog");
    OverlayManager::instance().reset();

    lockLogic()->startLock({LockAppType::time, 30});
    advance(300);
    EXPECT_TRUE(tvlo::test::waitUntil([this] { return window->isFullScreen(); }));
    pump(20);
    tvlo::test::captureWholeScreen(window.get(), "writing_lock_full_screen");
    // Waits for the release to finish, which is why the window can be checked on the next line
    // without another wait.
    tvlo::test::runSync(lockLogic()->releaseLock(QStringLiteral("app_exit")));
    EXPECT_FALSE(window->isFullScreen());
    DesktopKioskMode::setPlatform(nullptr);
}

// The lock's dialog, the editor while locked and the alert its 返回 brings, as a keyboard and
// screen-reader user meets them.
TEST_F(EditorLockTest, TheWritingLockIsNamedControlsOnOneTabRound) {
    ScriptedKioskInstall kiosk;
    // Keyboard focus inside a window depends on the window being active, and the tab walks below
    // move that focus.
    QApplication::setActiveWindow(window.get());
    OverlayEntry* dialog = openLockDialog();
    ASSERT_TRUE(dialog);
    // The problems are joined and compared with an empty string, so a failure prints each of them.
    EXPECT_EQ(tvlo::test::accessibilityProblems(dialog).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(dialog).join("\n").toStdString(), "");
    auto* target = dialog->content()->findChild<QLineEdit*>("lockTargetField");
    ASSERT_TRUE(target);
    target->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(target, "2");
    // Return in the field confirms the dialog, so the lock can be started without the mouse.
    QTest::keyClick(target, Qt::Key_Return);
    advance(300);
    ASSERT_EQ(lockLogic()->lockState(), WritingLockState::active);

    EXPECT_EQ(tvlo::test::accessibilityProblems(page).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(page).join("\n").toStdString(), "");
    page->topBar()->item("back")->click();
    advance(300);
    ASSERT_EQ(OverlayManager::instance().dialogs().size(), 1);
    OverlayEntry* alert = OverlayManager::instance().dialogs().last();
    EXPECT_EQ(tvlo::test::accessibilityProblems(alert).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(alert).join("\n").toStdString(), "");
}
