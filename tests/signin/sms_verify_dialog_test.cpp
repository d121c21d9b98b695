// SMS verification by purpose and the password reset, against the local API peer.
#include "signin_fixture.h"

#include "pages/main/sms_verify_dialog.h"
#include "support/png_capture.h"
#include "utils/app_lock_util.h"
#include "utils/error_zone.h"
#include "widget/country_code_button.h"

// Drives the SMS verification dialog and the password reset after it through their widgets, found
// by object name. open() shows the dialog for a purpose number; a test then types a number and a
// code, presses confirm, and checks the toast, the topmost overlay or the requests the peer
// recorded. signInAs() has to run before open() when the account's number is meant to appear in
// the field. Loops over several cases reset the overlay stack, and where it matters the account
// and the peer, before each case.
class SmsVerifyDialogTest : public SignInTest {
protected:
    // A failed assertion in here leaves only this helper, so the calling test still runs on after
    // it.
    void open(int type, std::optional<Json> params = std::nullopt) {
        SmsVerifyDialog dialog;
        dialog.type = type;
        dialog.params = std::move(params);
        ErrorZone::spawn(dialog.show());
        settle();
        ASSERT_EQ(topName(), "smsVerifyDialog");
    }
    // A null mobile or country code leaves that field of the entity untouched, which is how an
    // account without a number is made. With no country code given, the app lock removal below
    // still sends 86.
    void signInAs(const char* mobile, const char* countryCode = nullptr) {
        UserEntity u;
        u.userId = 7;
        u.nick = QStringLiteral("作者");
        if (mobile) {
            u.mobile = QString::fromLatin1(mobile);
        }
        if (countryCode) {
            u.mobileCountryCode = QString::fromLatin1(countryCode);
        }
        Account::instance().setSignedIn(u, QStringLiteral("token-7"));
    }
    void fillCode() { type("codeInput", "123456"); }
};

TEST_F(SmsVerifyDialogTest, HeadingsByPurpose) {
    struct Row {
        int type;
        const char* title;
        const char* line;
    };
    // Purposes 3 and 4 share a title, so only the subtitle tells them apart.
    const Row rows[] = {{2, "绑定手机", "验证您的手机号码，完成注册"},
                        {3, "安全验证", "验证您的手机号码，重置密码"},
                        {4, "安全验证", "验证您的手机号码，修改手机号码"},
                        {6, "移除应用锁", "验证您的手机号码，移除应用锁"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        // Takes the previous row's dialog away, so that the labels found by name belong to this
        // row.
        OverlayManager::instance().reset();
        open(row.type);
        EXPECT_EQ(find<QLabel>("formTitle")->text(), QString::fromUtf8(row.title));
        EXPECT_EQ(find<QLabel>("formSubtitle")->text(), QString::fromUtf8(row.line));
    }
}

TEST_F(SmsVerifyDialogTest, SignedInTheAccountsNumberIsShownAndLocked) {
    signInAs("85212345678", "852");
    open(3);
    EXPECT_EQ(input("mobileInput")->text(), "85212345678");
    EXPECT_FALSE(input("mobileInput")->isEnabled());
    auto* country = find<CountryCodeButton>("countryCodeButton");
    EXPECT_EQ(country->option().name, "中国香港");
    EXPECT_FALSE(country->isButtonEnabled());
    // A locked button must swallow the click; settle() gives a picker the time to open before the
    // top name is read.
    click("countryCodeButton");
    settle();
    EXPECT_EQ(topName(), "smsVerifyDialog"); // no picker
    tvlo::test::capturePng(window.get(), "sms_verify_signed_in");
}

TEST_F(SmsVerifyDialogTest, ConfirmNeedsAValidNumberAndSixDigits) {
    open(3);
    fillCode();
    // Ten digits, one short of 13800138000. Typing adds to the field, so the single 0 further down
    // completes the number.
    type("mobileInput", "1380013800");
    EXPECT_FALSE(confirmActive());
    type("mobileInput", "0");
    EXPECT_TRUE(confirmActive());
}

TEST_F(SmsVerifyDialogTest, CodeReplyMessageOrTheDefaultText) {
    struct Row {
        const char* message;
        const char* shown;
    };
    // The reply's text is shown without its outer spaces, and one made of spaces alone counts as
    // no message.
    const Row rows[] = {{"  验证码已发送至您的手机  ", "验证码已发送至您的手机"}, {"   ", "获取验证码成功"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown);
        OverlayManager::instance().reset();
        peer().reset();
        peer().respondJson({{"status", 200}, {"message", row.message}});
        open(3);
        type("mobileInput", "13800138000");
        click("getCodeButton");
        ASSERT_TRUE(waitForToast(QString::fromUtf8(row.shown)));
        // Comparing the dumped text pins the order of the keys too, and type has to be a number,
        // not a string.
        EXPECT_EQ(peer().lastRequest().json().dump(),
                  R"({"countryCode":"86","mobile":"13800138000","type":3})");
    }
}

TEST_F(SmsVerifyDialogTest, AppLockRemovalAcceptsOnlyTheSignedInAccountsNumber) {
    struct Row {
        const char* name;
        bool signedIn;
        const char* accountMobile;
        const char* typed; // replaces the shown number (nullptr: as shown)
    };
    const Row rows[] = {
        {"signed out: nobody's number removes the lock", false, nullptr, "13800138000"},
        {"signed in with another number", true, "13800138000", "13900139000"},
        {"signed in, account without a number", true, nullptr, "13800138000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OverlayManager::instance().reset();
        // The first row depends on nobody being signed in, so any account left from before has to
        // go.
        Account::instance().resetForTesting();
        peer().reset();
        if (row.signedIn) {
            signInAs(row.accountMobile);
        }
        open(6);
        // Replaces the whole text, where typing would add to the account's number, and also
        // reaches a field that is locked against key presses.
        input("mobileInput")->setText(QString::fromLatin1(row.typed));
        fillCode();
        click("getCodeButton");
        ASSERT_TRUE(waitForToast("请验证当前登录账号绑定的手机号"));
        // Both steps show the same text. The clock moves on past the first toast, or the second
        // wait could be met by it.
        clock.advance(3000);
        click("confirmButton");
        ASSERT_TRUE(waitForToast("请验证当前登录账号绑定的手机号"));
        // The refusal is decided locally: neither the code request nor the check goes out.
        EXPECT_EQ(peer().requestCount(), 0);
    }
}

TEST_F(SmsVerifyDialogTest, AppLockRemovedWithTheAccountsNumber) {
    // The lock has to be on first; otherwise the wait for it to be off would pass without any
    // removal.
    tvlo::test::runSync(AppLockUtil::setDigitPassword({1, 2, 3, 4, 5, 6}));
    signInAs("13800138000");
    open(6);
    fillCode();
    click("confirmButton");
    ASSERT_TRUE(waitUntil([] { return !AppLockUtil::isEnabled(); }));
    EXPECT_EQ(peer().lastRequest().path, "/app/sms/verify");
    EXPECT_EQ(peer().lastRequest().json().dump(),
              R"({"countryCode":"86","mobile":"13800138000","code":"123456","type":6})");
    EXPECT_TRUE(waitUntil([this] { return topContent() == nullptr; }));
}

TEST_F(SmsVerifyDialogTest, ResetOpensTheSignInDialogOnlyWhenSignedOut) {
    for (const bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "signed in" : "signed out");
        OverlayManager::instance().reset();
        Account::instance().resetForTesting();
        peer().reset();
        if (signedIn) {
            signInAs("13800138000");
        }
        open(3);
        // Signed in, the field already holds the account's number and is locked.
        if (!signedIn) {
            type("mobileInput", "13800138000");
        }
        fillCode();
        click("confirmButton");
        ASSERT_TRUE(waitUntil([this] { return topName() == "resetPwdDialog"; }));
        EXPECT_EQ(find<QLabel>("formTitle")->text(), "重置密码");
        // Five characters are one too few; the f below makes six and enables confirm.
        type("newPasswordFieldInput", "abcde");
        EXPECT_FALSE(confirmActive());
        type("newPasswordFieldInput", "f");
        EXPECT_TRUE(confirmActive());
        type("newPasswordFieldInput", "1234567890123"); // 19 characters typed
        EXPECT_EQ(input("newPasswordFieldInput")->text().size(), 18);
        click("confirmButton");
        ASSERT_TRUE(waitForToast("重置密码成功"));
        const Json body = peer().lastRequest().json();
        EXPECT_EQ(peer().lastRequest().path, "/app/auth/resetPwd");
        // The number and code entered in the first dialog travel on into the reset request.
        EXPECT_EQ(keysOf(body), (QStringList{"countryCode", "mobile", "code", "password"}));
        // Of abcdef plus thirteen digits the field keeps 18 characters, so the final 3 is cut off.
        EXPECT_EQ(body["password"], "abcdef123456789012");
        ASSERT_TRUE(waitUntil([this] { return topName() != "resetPwdDialog"; }));
        settle();
        // An empty name means that no overlay is left.
        EXPECT_EQ(topName(), signedIn ? QString() : QStringLiteral("loginDialog"));
    }
}

TEST_F(SmsVerifyDialogTest, RefusedResetKeepsTheDialog) {
    open(3);
    type("mobileInput", "13800138000");
    fillCode();
    click("confirmButton");
    ASSERT_TRUE(waitUntil([this] { return topName() == "resetPwdDialog"; }));
    // Only the reset is refused; the code check before it has already passed.
    serve("/app/auth/resetPwd", {{"status", 400}, {"message", "验证码已过期"}});
    type("newPasswordFieldInput", "abcdef");
    click("confirmButton");
    ASSERT_TRUE(waitForToast("验证码已过期"));
    EXPECT_EQ(topName(), "resetPwdDialog");
}

TEST_F(SmsVerifyDialogTest, BindSendsTheNumberThenTheSignInBodyAndSignsIn) {
    Json params = Json::object();
    params["authType"] = "1";
    params["openId"] = "open-1";
    params["unionId"] = "union-1";
    // Only the presence of the device keys is checked, so any value will do.
    for (const QString& key : deviceKeys()) {
        params[key.toStdString()] = "x";
    }
    // The replies stand ready before confirm, which sets off the code check, the binding and the
    // sign-in in one go.
    serve("/app/auth/bindMobile", {{"status", 200}, {"data", "token-bound"}});
    serveUser(9);
    open(2, params);
    type("mobileInput", "13800138000");
    fillCode();
    click("confirmButton");
    ASSERT_TRUE(waitUntil([] { return Account::instance().isLogin(); }));
    const auto bind = requestsTo("/app/auth/bindMobile");
    ASSERT_EQ(bind.size(), 1);
    // The number and code come first, followed by the params in the order they were given.
    EXPECT_EQ(keysOf(bind[0].json()),
              QStringList({"countryCode", "mobile", "code", "authType", "openId", "unionId"}) + deviceKeys());
    EXPECT_EQ(requestsTo("/app/sms/verify").first().json()["type"], 2);
    EXPECT_EQ(Account::instance().token(), "token-bound");
    EXPECT_TRUE(waitUntil([this] { return topContent() == nullptr; }));
}

TEST_F(SmsVerifyDialogTest, RefusedCodeCheckKeepsTheDialog) {
    serve("/app/sms/verify", {{"status", 400}, {"message", "验证码错误"}});
    open(2, Json::object());
    type("mobileInput", "13800138000");
    fillCode();
    click("confirmButton");
    ASSERT_TRUE(waitForToast("验证码错误"));
    EXPECT_EQ(topName(), "smsVerifyDialog");
    // A refused check must stop the chain before the binding.
    EXPECT_TRUE(requestsTo("/app/auth/bindMobile").isEmpty());
}
