// The account settings: its rows from the user record, the way on to the other account
// dialogs, unbinding, and binding without a web view.
#include "account_fixture.h"

#include "pages/main/edit_account_dialog.h"
#include "platform/webview/webview_window.h"
#include "services/account/tencent_util.h"
#include "utils/error_zone.h"

// Drives the account settings dialog by its rows against a served user record. A test signs in
// first, which gives the record to the account and has the peer serve it; open() then shows the
// dialog and waits for its user request. Row clicks go through clickRowButton, which also steps
// the clock past the debounce window. Results are read back from the row subtitles, the name of
// the dialog on top and the requests the peer recorded.
class AccountSettingsTest : public AccountTest {
protected:
    // The web view switch is static and would outlive the test, so it is put back here for the
    // tests that follow.
    void TearDown() override {
        WebviewWindow::setForcedUnavailableForTesting(false);
        AccountTest::TearDown();
    }
    void open() {
        ErrorZone::spawn(EditAccountDialog::show());
        ASSERT_TRUE(waitForDialog("editAccountDialog"));
        ASSERT_TRUE(waitForRequest("/app/user/info"));
        settle();
    }
};

// A mobile of 11 digits shows its first three, five stars and its last three: 13800138000 becomes
// 138*****000. A binding flag missing from the record counts as unbound.
TEST_F(AccountSettingsTest, RowsFollowTheRefreshedRecord) {
    signIn({{"mobile", "13800138000"}, {"openQQ", true}});
    open();
    EXPECT_EQ(rowTitles(), QStringList({"手机号码", "登录密码", "登录设备", "QQ", "微信"}));
    EXPECT_EQ(rowValue("手机号码"), "138*****000");
    EXPECT_EQ(rowValue("登录密码"), "******");
    EXPECT_EQ(rowValue("QQ"), "已绑定");
    EXPECT_EQ(rowValue("微信"), "未绑定");

    overlay().reset();
    signIn({{"openWX", true}}); // no mobile
    open();
    // rowValue answers "<no row>" for a row that is gone, so the empty text also proves that the
    // row stays without a number.
    EXPECT_EQ(rowValue("手机号码"), "");
    EXPECT_EQ(rowValue("QQ"), "未绑定");
    EXPECT_EQ(rowValue("微信"), "已绑定");
}

TEST_F(AccountSettingsTest, UnbindingAsksFirstThenRefreshesWithoutAToast) {
    signIn({{"openQQ", true}});
    open();
    clickRowButton("QQ");
    ASSERT_TRUE(waitForDialog("customAlertDialog"));
    EXPECT_EQ(alertText(), "是否解除QQ绑定，解除后可重新绑定");
    EXPECT_EQ(TencentUtil::instance().flow().window(), nullptr); // no authorisation window
    // Must be served before the confirm click: the refresh after the unbinding reads it and turns
    // the row.
    serveRecord({{"openQQ", false}});
    // Counted after open(), so that before + 1 asks for a new request and the one sent on opening
    // cannot satisfy it.
    const int before = int(requestsTo("/app/user/info").size());
    click("confirmButton"); // "解除"
    ASSERT_TRUE(waitForRequest("/app/user/unbindThird"));
    EXPECT_EQ(requestsTo("/app/user/unbindThird").first().json().dump(), R"({"authType":"1"})");
    ASSERT_TRUE(waitForRequest("/app/user/info", before + 1));
    // The request is recorded before its answer reaches the row, hence a wait on the row itself.
    ASSERT_TRUE(waitUntil([this] { return rowValue("QQ") == "未绑定"; }));
    EXPECT_EQ(topName(), "editAccountDialog");
    EXPECT_EQ(tvlo::test::shownToastText(), "");
    EXPECT_GE(userUpdates, 1);
}

TEST_F(AccountSettingsTest, ARefusedUnbindShowsTheServersMessageAndKeepsTheBinding) {
    signIn({{"openWX", true}});
    serve("/app/user/unbindThird", {{"status", 500}, {"message", "解绑失败，请稍后重试"}});
    open();
    clickRowButton("微信");
    ASSERT_TRUE(waitForDialog("customAlertDialog"));
    EXPECT_EQ(alertText(), "是否解除微信绑定，解除后可重新绑定");
    click("confirmButton");
    ASSERT_TRUE(waitForToast("解绑失败，请稍后重试"));
    EXPECT_EQ(rowValue("微信"), "已绑定");
}

TEST_F(AccountSettingsTest, WithoutAWebViewBindingShowsTheMissingComponentAlert) {
    WebviewWindow::setForcedUnavailableForTesting(true);
    signIn();
    open();
    for (const char* kind : {"QQ", "微信"}) {
        SCOPED_TRACE(kind);
        clickRowButton(kind);
        ASSERT_TRUE(waitForDialog("customAlertDialog"));
        EXPECT_EQ(overlay().dialogs().last()->tag(), "missing_webview_alert");
        // Closing the alert must uncover the settings again, as the second round clicks its row
        // there.
        click("confirmButton");
        ASSERT_TRUE(waitForDialog("editAccountDialog"));
    }
    EXPECT_TRUE(requestsTo("/app/user/bindThird").isEmpty());
}

TEST_F(AccountSettingsTest, EachEntryClosesTheSettingsBeforeTheNextDialogOpens) {
    struct Row {
        const char* title;
        const char* next;
    };
    const Row rows[] = {{"手机号码", "changeMobileVerifyMethodDialog"},
                        {"登录密码", "smsVerifyDialog"},
                        {"登录设备", "editDeviceDialog"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        overlay().reset();
        signIn({{"mobile", "13800138000"}});
        open();
        clickRowButton(row.title);
        ASSERT_TRUE(waitForDialog(row.next));
        // A dialog on its way out may still be listed, so entries in the closing state are left
        // out of the count.
        int open = 0;
        for (OverlayEntry* e : overlay().dialogs()) {
            open += e->state() != OverlayEntry::State::closing ? 1 : 0;
        }
        EXPECT_EQ(open, 1);
    }
    EXPECT_EQ(find<QLabel>("formSubtitle"), nullptr); // the device list has no form heading
}

TEST_F(AccountSettingsTest, TheMaskDoesNotCloseIt) {
    signIn();
    open();
    // A point near the corner of the overlay entry lies on the mask, outside the dialog's content.
    QTest::mouseClick(overlay().dialogs().last(), Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    EXPECT_EQ(topName(), "editAccountDialog");
    click("closeButton");
    settle();
    EXPECT_EQ(topContent(), nullptr);
}

TEST_F(AccountSettingsTest, Screenshots) {
    signIn({{"mobile", "13800138000"}, {"openWX", true}});
    // No ready condition is passed, since open() already waits for the record's request and
    // settles.
    captureBoth(QStringLiteral("account_settings"), [this] { open(); }, {}, [this] {
        EXPECT_EQ(topName(), "editAccountDialog");
        EXPECT_EQ(rowValue("手机号码"), "138*****000");
        EXPECT_EQ(rowValue("微信"), "已绑定");
    });
}
