// The mobile number change: the ways of proof the server offers, the proof by password and
// by an SMS to the old number, and the new number, which ends the session.
#include "account_fixture.h"

#include "pages/main/change_mobile_dialogs.h"
#include "pages/main/sms_verify_dialog.h"
#include "platform/router/app_router.h"
#include "platform/webview/webview_window.h"
#include "utils/error_zone.h"
#include "utils/url_launch_util.h"

#include <QLabel>

// Follows the change of a mobile number through its dialogs: the list of proofs, the proof itself
// and the form for the new number. A proof is sent to the verify endpoint, whose answer carries a
// ticket; the ticket is handed to the reset dialog and goes out with the new number. openMethods()
// enters at the start of this path, while openReset() enters at its last step with a ticket of the
// test's choosing. Accepting the new number signs the writer out and leads back to the first
// route.
class MobileChangeTest : public AccountTest {
protected:
    // Both hooks are static. The opener installed by a test captures that test's local list by
    // reference, so it must not stay behind once the test has returned.
    void TearDown() override {
        WebviewWindow::setForcedUnavailableForTesting(false);
        UrlLaunchUtil::setOpenerForTesting({});
        AccountTest::TearDown();
    }
    void openMethods() {
        // Counted before the dialog opens, because some tests open it several times; asked + 1
        // then waits for this opening's request and not an earlier one.
        const int asked = int(requestsTo("/app/user/mobile-change/methods").size());
        ErrorZone::spawn(ChangeMobileVerifyMethodDialog::show());
        ASSERT_TRUE(waitForDialog("changeMobileVerifyMethodDialog"));
        ASSERT_TRUE(waitForRequest("/app/user/mobile-change/methods", asked + 1));
        awaitReplies(); // the answer is read
    }
    // The methods listed, by row name, top to bottom.
    QStringList methods() {
        QStringList out;
        // Rows are recognised by the ending of their object name, so an unexpected method shows up
        // in the comparison too. Rows hidden within the dialog are not counted.
        for (QWidget* w : topContent()->findChildren<QWidget*>()) {
            if (w->objectName().endsWith("Method") && w->isVisibleTo(topContent())) {
                out << w->objectName();
            }
        }
        return out;
    }
    void serveMethods(const Json& data) {
        serve("/app/user/mobile-change/methods", {{"status", 200}, {"data", data}});
    }
    void openReset(const QString& ticket) {
        ErrorZone::spawn(ResetMobileDialog::show(ticket));
        ASSERT_TRUE(waitForDialog("resetMobileDialog"));
    }
};

TEST_F(MobileChangeTest, TheWaysOfProofFollowTheServersAnswer) {
    struct Row {
        const char* name;
        Json user;
        int status;
        Json data;
        QStringList shown;
    };
    // In thirdAuths 1 stands for QQ and 2 for WeChat, as number or text; "x" is ignored. An empty
    // list falls back to the bindings in the user record. Once an answer has come, a missing
    // password flag hides that row, while a missing appeal flag keeps its row; after a failed
    // query both are shown. The SMS row is there in each case.
    const Row rows[] = {
        {"numbers as text and as numbers, WeChat before QQ",
         {{"mobile", "13800138000"}},
         200,
         {{"password", true}, {"appeal", true}, {"thirdAuths", Json::array({"2", 1, "x"})}},
         {"smsMethod", "passwordMethod", "wechatMethod", "qqMethod", "appealMethod"}},
        {"no bound accounts named: the record's WeChat stands in",
         {{"openWX", true}},
         200,
         {{"password", true}, {"thirdAuths", Json::array()}},
         {"smsMethod", "passwordMethod", "wechatMethod", "appealMethod"}},
        {"password missing, appeal refused", Json::object(), 200, {{"appeal", false}}, {"smsMethod"}},
        {"a failed query keeps the defaults and the record's QQ",
         {{"openQQ", true}},
         500,
         nullptr,
         {"smsMethod", "passwordMethod", "qqMethod", "appealMethod"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each case needs a dialog built from its own record and answer, so the one before is
        // dropped first.
        overlay().reset();
        signIn(row.user);
        serve("/app/user/mobile-change/methods",
              {{"status", row.status}, {"data", row.data}, {"message", "忙"}});
        openMethods();
        EXPECT_EQ(methods(), row.shown);
    }
}

TEST_F(MobileChangeTest, TheOldNumberIsMaskedUnlessShort) {
    // Seven digits are shown whole; eleven keep three at either end around five stars.
    const QPair<const char*, const char*> rows[] = {{"13800138000", "138*****000"}, {"1380013", "1380013"}};
    for (const auto& [mobile, shown] : rows) {
        overlay().reset();
        signIn({{"mobile", mobile}});
        serveMethods(Json::object());
        openMethods();
        auto* sms = find<QWidget>("smsMethod");
        ASSERT_NE(sms, nullptr);
        EXPECT_EQ(sms->findChild<QLabel*>("methodSubtitle")->text(), shown);
    }
}

TEST_F(MobileChangeTest, CustomerServiceOpensTheSupportPageAndStays) {
    QStringList opened;
    // Stands in for the system's opener: it notes the address and reports success, so no browser
    // is started.
    UrlLaunchUtil::setOpenerForTesting([&](const QUrl& url) {
        opened << url.toString();
        return true;
    });
    signIn();
    serveMethods(Json::object());
    openMethods();
    click("appealMethod");
    // Asserted, not merely expected, because the next line indexes the list.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].endsWith("/support/")) << opened[0].toStdString();
    EXPECT_EQ(topName(), "changeMobileVerifyMethodDialog");
}

TEST_F(MobileChangeTest, AThirdAuthRowWithoutAWebViewShowsTheAlert) {
    WebviewWindow::setForcedUnavailableForTesting(true);
    signIn({{"openQQ", true}});
    serveMethods({{"thirdAuths", Json::array({1})}});
    openMethods();
    click("qqMethod");
    ASSERT_TRUE(waitForDialog("customAlertDialog"));
    EXPECT_EQ(overlay().dialogs().last()->tag(), "missing_webview_alert");
    // The alert comes in place of the authorisation, so there is nothing to verify and no request
    // goes out.
    EXPECT_TRUE(requestsTo("/app/user/mobile-change/verify").isEmpty());
}

TEST_F(MobileChangeTest, ThePasswordProofNeedsATicket) {
    signIn();
    serveMethods({{"password", true}});
    openMethods();
    click("passwordMethod");
    ASSERT_TRUE(waitForDialog("changeMobilePasswordVerifyDialog"));
    EXPECT_EQ(find<QLabel>("formSubtitle")->text(), "请输入登录密码，验证本人身份");
    // type() adds to what the field holds. The blank is dropped, leaving four characters; "f"
    // makes five, still too few, and "g" makes the six that activate the confirm button.
    type("passwordFieldInput", "ab de");
    EXPECT_EQ(input("passwordFieldInput")->text(), "abde"); // spaces cannot be typed
    type("passwordFieldInput", "f");
    EXPECT_FALSE(confirmActive());
    type("passwordFieldInput", "g");
    EXPECT_TRUE(confirmActive());

    // A status of 200 is not enough: with an empty ticket the proof counts as failed and the
    // password dialog stays.
    serve("/app/user/mobile-change/verify", {{"status", 200}, {"data", {{"changeTicket", ""}}}});
    click("confirmButton");
    ASSERT_TRUE(waitForToast("安全验证失败"));
    EXPECT_EQ(topName(), "changeMobilePasswordVerifyDialog");
    EXPECT_EQ(requestsTo("/app/user/mobile-change/verify").first().json().dump(),
              R"({"verifyType":"PASSWORD","password":"abdefg"})");

    serve("/app/user/mobile-change/verify", {{"status", 200}, {"data", {{"changeTicket", "T-1"}}}});
    clock.advance(3000);
    click("confirmButton");
    ASSERT_TRUE(waitForDialog("resetMobileDialog"));
    // The password dialog has gone by now; the reset dialog replaces it and is not stacked on top.
    EXPECT_EQ(overlay().dialogs().size(), 1);
}

TEST_F(MobileChangeTest, TheOldNumbersSmsProofLeadsToTheNewNumber) {
    signIn({{"mobile", "13800138000"}, {"mobileCountryCode", "86"}});
    serveMethods(Json::object());
    openMethods();
    click("smsMethod");
    ASSERT_TRUE(waitForDialog("smsVerifyDialog"));
    // The answer must be in place before the code is confirmed, since its ticket is what opens the
    // next dialog.
    serve("/app/user/mobile-change/verify", {{"status", 200}, {"data", {{"changeTicket", "T-SMS"}}}});
    type("codeInput", "123456");
    click("confirmButton");
    ASSERT_TRUE(waitForDialog("resetMobileDialog"));
    EXPECT_EQ(requestsTo("/app/user/mobile-change/verify").first().json()["verifyType"], "OLD_SMS");
    // A refusal will do here: the test looks at the ticket in the request, and the session need
    // not end for that.
    serve("/app/user/resetMobile", {{"status", 400}, {"message", "验证码错误"}});
    type("mobileInput", "13900139000");
    type("codeInput", "654321");
    click("confirmButton");
    ASSERT_TRUE(waitForRequest("/app/user/resetMobile"));
    EXPECT_EQ(requestsTo("/app/user/resetMobile").first().json()["changeTicket"], "T-SMS");
}

TEST_F(MobileChangeTest, TheNewNumberStepAndTheEndOfTheSession) {
    // Two routes are pushed so that the return to "/" after the change can be seen: the editor
    // route has to be gone from the names.
    AppRouter router;
    router.registerRoute("/", RouteSpec{[] { return new QLabel("main"); }});
    router.registerRoute("/bookEditor", RouteSpec{[] { return new QLabel("editor"); }});
    ASSERT_TRUE(router.pushNamed("/"));
    ASSERT_TRUE(router.pushNamed("/bookEditor"));
    signIn({{"mobile", "13800138000"}});
    openReset(QStringLiteral("T-42"));
    EXPECT_EQ(find<QLabel>("formTitle")->text(), "修改手机号码");

    // Without a number the code request is stopped in the dialog: a toast appears and nothing
    // reaches the SMS endpoint.
    click("getCodeButton");
    ASSERT_TRUE(waitForToast("请输入正确的手机号码"));
    EXPECT_TRUE(requestsTo("/app/sms/send").isEmpty());
    type("mobileInput", "13900139000");
    // Five digits leave the button inactive; the sixth, added below, activates it and gives the
    // code 123456.
    type("codeInput", "12345");
    EXPECT_FALSE(confirmActive());
    type("codeInput", "6");
    EXPECT_TRUE(confirmActive());
    click("getCodeButton");
    ASSERT_TRUE(waitForRequest("/app/sms/send"));
    EXPECT_EQ(requestsTo("/app/sms/send").first().json().dump(),
              R"({"countryCode":"86","mobile":"13900139000","type":4})");

    // The refusal is tried first. It must leave the dialog open and the writer signed in, so that
    // the same form can be sent again.
    serve("/app/user/resetMobile", {{"status", 400}, {"message", "验证码错误"}});
    click("confirmButton");
    ASSERT_TRUE(waitForToast("验证码错误"));
    EXPECT_EQ(topName(), "resetMobileDialog");
    EXPECT_TRUE(Account::instance().isLogin());

    serve("/app/user/resetMobile", {{"status", 200}});
    clock.advance(3000);
    click("confirmButton");
    ASSERT_TRUE(waitUntil([this] { return logouts == 1; }));
    const auto sent = requestsTo("/app/user/resetMobile");
    ASSERT_EQ(sent.size(), 2);
    // The second attempt carries the same ticket, T-42, as the first: a refusal does not make the
    // dialog drop it.
    EXPECT_EQ(sent[1].json().dump(),
              R"({"newCountryCode":"86","newMobile":"13900139000","code":"123456","changeTicket":"T-42"})");
    EXPECT_EQ(sent[0].json()["changeTicket"], "T-42");
    EXPECT_FALSE(Account::instance().isLogin());
    EXPECT_EQ(router.routeNames(), QStringList{"/"});
    EXPECT_TRUE(waitForToast("重置成功，需重新登陆"));
    EXPECT_TRUE(waitUntil([this] { return topContent() == nullptr; }));
    // Checked once more after the toast has come and the dialog has closed, so that a late second
    // logout event would be noticed.
    EXPECT_EQ(logouts, 1);
}
