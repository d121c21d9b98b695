// The time preference of the catalogue rows: its change notifier and its setting dialog.
#include "catalog_view_fixture.h"
#include "data/account/account.h"
#include "pages/book/menu/book_menu_time_dialog.h"
#include "pages/book/menu/book_menu_time_logic.h"
#include "pages/book/utils/book_menu_time_util.h"
#include "widget/app_hud.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace catalog_view;
using tvlo::test::runSync;

namespace {

// The same user is signed in throughout these tests, so where a session changes it is the token
// that differs and not the account.
UserEntity writer() {
    UserEntity u;
    u.userId = 42;
    u.nick = QStringLiteral("青山");
    return u;
}

class BookMenuTimeTest : public CatalogViewTest {
protected:
    // The sign-in hook is reached through a static accessor and outlives the test, while the
    // lambda put there refers to the test's local variables. It is cleared first, then the account
    // is reset, and the shared fixture is taken down last.
    void TearDown() override {
        BookMenuTimeDialog::loginDialog() = {};
        Account::instance().resetForTesting();
        CatalogViewTest::TearDown();
    }
    // Gives an empty string when no toast is up, so comparing with QString() is how a test states
    // that nothing was shown.
    QString toast() const {
        OverlayEntry* t = OverlayManager::instance().toastEntry();
        return t ? static_cast<AppHudToast*>(t->content())->message() : QString();
    }
    // Picks an option of the open selection dialog through its drop-down and confirms.
    void choose(const QString& tag, int index) {
        OverlayEntry* dialog = overlayEntry(tag + "-selection");
        ASSERT_TRUE(dialog);
        QTest::mouseClick(dialog->findChild<QWidget*>("selectionSelector"), Qt::LeftButton);
        advance(200);
        OverlayEntry* dropdown = overlayEntry(tag + "-selection-dropdown");
        ASSERT_TRUE(dropdown);
        QTest::mouseClick(dropdown->findChild<QWidget*>(QStringLiteral("dropdownRow%1").arg(index)), Qt::LeftButton);
        advance(200);
        QTest::mouseClick(dialog->findChild<QWidget*>("confirmButton"), Qt::LeftButton);
        advance(250);
    }
};

TEST_F(BookMenuTimeTest, LogicRepaintsOnEverySaveUntilDisposed) {
    BookMenuTimeLogic logic;
    int notified = 0;
    QObject::connect(&logic, &BookMenuTimeLogic::changed, [&] { ++notified; });
    const int generation = Account::instance().sessionGeneration();
    ASSERT_TRUE(runSync(BookMenuTimeUtil::setShowCreatedAt(true, generation)));
    // Stores the value that is already set. It must notify again, so the count follows saves and
    // not changes of the value.
    ASSERT_TRUE(runSync(BookMenuTimeUtil::setShowCreatedAt(true, generation)));
    EXPECT_EQ(notified, 2);
    // After this neither a direct refresh nor a successful save may reach the listener, so the
    // count stays at 2.
    logic.dispose();
    logic.refresh();
    ASSERT_TRUE(runSync(BookMenuTimeUtil::setShowCreatedAt(false, generation)));
    EXPECT_EQ(notified, 2);
    EXPECT_TRUE(logic.isDisposed());
}

TEST_F(BookMenuTimeTest, SignedOutAsksToSignInAndOpensNoSelection) {
    Account::instance().resetForTesting();
    BookMenuTimeLogic logic;
    BookMenuTimeDialog dialog(&logic, [] { return true; });
    QStringList loginTags;
    std::function<void()> finishLogin;
    // Replaces the real sign-in dialog with a task that the test can hold open. The flag lives in
    // the suspended task, so finishLogin may be called only while that task is still waiting.
    BookMenuTimeDialog::loginDialog() = [&](QString tag) -> QCoro::Task<void> {
        loginTags << tag;
        // Waits until the test closes the sign-in dialog, signed in by then.
        bool done = false;
        finishLogin = [&done] { done = true; };
        while (!done) co_await Clock::delay(10);
    };
    bool finished = false;
    // The task reads its captures from this lambda object whenever it resumes, so the lambda must
    // outlive it. Keeping it in a named local does that.
    auto run = [&]() -> QCoro::Task<void> {
        co_await dialog.show();
        finished = true;
    };
    // Started without waiting for its end, because show() stays suspended in the sign-in hook
    // until finishLogin is called further down.
    QCoro::Task<void> first = run();
    advance(0);
    EXPECT_EQ(toast(), QStringLiteral("请先登录后使用目录时间显示"));
    ASSERT_EQ(loginTags, QStringList{dialog.tag() + "-login"});
    EXPECT_TRUE(dialog.isOpening());
    // A second click while the sign-in dialog is up does nothing.
    runSync(dialog.show());
    EXPECT_EQ(loginTags.size(), 1);

    // The account is signed in before the hook is released, so show() resumes with a signed-in
    // user. The 20 ms that follow cover the hook's 10 ms polling step.
    Account::instance().setSignedIn(writer(), "token-1");
    finishLogin();
    advance(20);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(dialog.isOpening());
    // Signing in does not carry on to the choice: no selection opens, even though the user is
    // signed in by now.
    EXPECT_FALSE(overlayEntry(dialog.tag() + "-selection"));
    EXPECT_TRUE(dialog.tag().startsWith("book-menu-time-"));
}

TEST_F(BookMenuTimeTest, SignedInChoiceIsStoredForTheSameSessionOnly) {
    Account::instance().setSignedIn(writer(), "token-1");
    BookMenuTimeLogic logic;
    int notified = 0;
    QObject::connect(&logic, &BookMenuTimeLogic::changed, [&] { ++notified; });
    bool ownerActive = true;
    // The owner check captures the flag by reference, so setting it to false later changes what
    // the same dialog sees.
    BookMenuTimeDialog dialog(&logic, [&] { return ownerActive; });

    runSync(dialog.show());
    advance(200);
    choose(dialog.tag(), 1);
    // The save may end after the confirm click has been handled, so the notification is waited for
    // before the stored value is read. Option 1 is the creation time.
    EXPECT_TRUE(tvlo::test::waitUntil([&] { return notified == 1; }));
    EXPECT_TRUE(BookMenuTimeUtil::showCreatedAt());

    // The session changes while the selection is open: nothing is stored, no toast.
    runSync(dialog.show());
    advance(200);
    // The same user with another token counts as a new session. Option 0 would switch the creation
    // time off, so the value staying true proves that the choice was dropped.
    Account::instance().setSignedIn(writer(), "token-2");
    choose(dialog.tag(), 0);
    // Work left on the thread pool gets to finish and deliver its result first. Without this the
    // checks that nothing happened could pass just by running too early.
    QThreadPool::globalInstance()->waitForDone();
    advance(0);
    EXPECT_TRUE(BookMenuTimeUtil::showCreatedAt());
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(toast(), QString());

    // A closed owner opens nothing.
    ownerActive = false;
    runSync(dialog.show());
    advance(200);
    EXPECT_FALSE(overlayEntry(dialog.tag() + "-selection"));
}

// The drop-down is an overlay separate from the selection, so dispose() has two to close. The list
// of dialogs being empty covers both, and a later show() must open nothing although the owner
// check still returns true.
TEST_F(BookMenuTimeTest, DisposeClosesTheSelectionAndItsDropDown) {
    Account::instance().setSignedIn(writer(), "token-1");
    BookMenuTimeLogic logic;
    BookMenuTimeDialog dialog(&logic, [] { return true; });
    runSync(dialog.show());
    advance(200);
    OverlayEntry* selection = overlayEntry(dialog.tag() + "-selection");
    ASSERT_TRUE(selection);
    QTest::mouseClick(selection->findChild<QWidget*>("selectionSelector"), Qt::LeftButton);
    advance(200);
    ASSERT_TRUE(overlayEntry(dialog.tag() + "-selection-dropdown"));
    dialog.dispose();
    advance(250);
    EXPECT_TRUE(OverlayManager::instance().dialogs().isEmpty());
    runSync(dialog.show());
    advance(200);
    EXPECT_TRUE(OverlayManager::instance().dialogs().isEmpty());
}

}  // namespace
