// The places that open the sign-in dialog: the 单机模式 alert of a manual sync and the
// catalogue dialogs' hook, bound at start-up.
#include "signin_fixture.h"

#include "main/app_startup.h"
#include "pages/book/menu/book_menu_time_dialog.h"
#include "platform/router/service_locator.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"

TEST_F(SignInTest, ManualSyncSignedOutOffersTheSignInDialog) {
    // Start-up binds the engine's sign-in hook.
    SyncUtil::loginDialog() = {};
    AppStartup::putGlobalLogic();
    ErrorZone::spawn(SyncUtil::instance().doSync(SyncTriggerSource::manual));
    settle();
    ASSERT_EQ(topName(), "customAlertDialog");
    click("confirmButton"); // "登录"
    ASSERT_TRUE(waitUntil([this] { return topName() == "loginDialog"; }));
    SyncUtil::loginDialog() = {};
    ServiceLocator::instance().resetForTesting();
}

TEST_F(SignInTest, StartUpBindsTheCatalogueSignInHook) {
    BookMenuTimeDialog::loginDialog() = {};
    AppStartup::putGlobalLogic();
    ASSERT_TRUE(BookMenuTimeDialog::loginDialog());
    ErrorZone::spawn(BookMenuTimeDialog::loginDialog()(QStringLiteral("book-menu-time-1-login")));
    settle();
    ASSERT_EQ(topName(), "loginDialog");
    EXPECT_EQ(overlay().dialogs().last()->tag(), "book-menu-time-1-login");
    BookMenuTimeDialog::loginDialog() = {};
    ServiceLocator::instance().resetForTesting();
}
