// The sign-in dialog against the local API peer: confirm enabling, the code request, the
// request bodies, the agreement, the end of a sign-in and its failures.
#include "signin_fixture.h"

#include "pages/main/login_dialog.h"
#include "platform/webview/webview_window.h"
#include "services/account/tencent_util.h"
#include "services/account/wechat_util.h"
#include "services/error_log/client_error_log_util.h"
#include "support/picture_checks.h"
#include "support/png_capture.h"
#include "utils/error_zone.h"
#include "widget/elided_text_view.h"
#include "widget/get_code_button.h"

#include <QAccessible>

// Plays a user's sign-in on the overlay against a local peer that answers by path. A test sets
// replies with serve(), opens the dialog, then types and clicks by object name; those lookups
// search the topmost overlay content, so a picker or alert above the dialog receives them instead.
// Results are read from the toast, from the requests the peer recorded, from Account and from
// loginOpen(). The agreement is a stored flag that gates the sign-in buttons, so tests about what
// follows set it with accept() before opening, or tick it themselves.
class LoginDialogTest : public SignInTest {
protected:
    // The dialog's task is spawned, not waited for, so the test can act while the dialog is up.
    // The ASSERT returns from this helper alone: a test whose dialog failed to open is marked
    // failed but still runs its next lines.
    void open(const QString& tag = QString()) {
        ErrorZone::spawn(LoginDialog::show(tag));
        settle();
        ASSERT_EQ(topName(), "loginDialog");
    }
    // Writes the flag straight to the settings store and waits for the write, so a dialog opened
    // afterwards finds the agreement given without a click on the tick.
    void accept() {
        tvlo::test::runSync(HiveUtil().setBool(QString::fromLatin1(LoginDialog::agreementKey), true));
    }
    // Walks every dialog instead of asking topName(), so a login dialog covered by an alert still
    // counts as open. An entry in its closing state is passed over: the dialog counts as gone once
    // closing starts, before the animation ends.
    bool loginOpen() {
        for (OverlayEntry* e : overlay().dialogs()) {
            if (e->content() && e->content()->objectName() == "loginDialog" &&
                e->state() != OverlayEntry::State::closing) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(LoginDialogTest, ConfirmEnablesWithAValidNumberAndAFullSecondField) {
    open();
    EXPECT_EQ(find<QLabel>("formTitle")->text(), "手机验证码登录");
    EXPECT_EQ(find<QLabel>("formSubtitle")->text(), "未注册的手机号码将会自动注册");
    EXPECT_FALSE(confirmActive());
    type("mobileInput", "13800138000");
    type("codeInput", "12345");
    EXPECT_FALSE(confirmActive());
    // Key clicks add to what the field holds, so this makes "123456", the sixth digit that the
    // code needs.
    type("codeInput", "6");
    EXPECT_TRUE(confirmActive());
    type("codeInput", "7"); // a seventh digit cannot be typed
    EXPECT_EQ(input("codeInput")->text(), "123456");

    click("modeSwitch");
    EXPECT_EQ(find<QLabel>("formTitle")->text(), "密码登录");
    EXPECT_EQ(find<QLabel>("formSubtitle")->text(), "输入您的手机号和密码，完成登录");
    // The number is still valid here, so it is the empty password field that holds the confirm
    // button back.
    EXPECT_FALSE(confirmActive());
    type("passwordFieldInput", "abcde");
    EXPECT_FALSE(confirmActive());
    // "abcdef" has six characters, the shortest password that enables the button; five were
    // refused just above.
    type("passwordFieldInput", "f");
    EXPECT_TRUE(confirmActive());
    EXPECT_EQ(input("passwordFieldInput")->echoMode(), QLineEdit::Password);
    click("passwordEye");
    EXPECT_EQ(input("passwordFieldInput")->echoMode(), QLineEdit::Normal);

    // back in SMS mode the typed code is still there
    click("modeSwitch");
    EXPECT_EQ(input("codeInput")->text(), "123456");
    EXPECT_TRUE(confirmActive());
    QLineEdit* mobile = input("mobileInput");
    // Cleared first, because type() would otherwise append to the number already there.
    mobile->clear();
    type("mobileInput", "2380013800012345");
    EXPECT_EQ(mobile->text(), "2380013800012"); // 13 digits with +86
    // The code field is still full, so the bad number alone turns the button off.
    EXPECT_FALSE(confirmActive());
}

TEST_F(LoginDialogTest, AnotherCallingCodeChangesTheLimitAndTheRule) {
    open();
    type("mobileInput", "12345");
    EXPECT_FALSE(confirmActive());
    click("countryCodeButton");
    settle();
    ASSERT_EQ(topName(), "countryCodePickerFrame");
    // The search matches the option's keywords, so Latin letters find a row whose name is Chinese.
    type("countrySearchInput", "hongkong");
    click(QStringLiteral("countryRow_中国香港"));
    settle();
    // Choosing a row closes the picker, and lookups by name reach the login dialog again.
    ASSERT_EQ(topName(), "loginDialog");
    EXPECT_EQ(find<CountryCodeButton>("countryCodeButton")->option().code, "852");
    type("codeInput", "123456");
    EXPECT_TRUE(confirmActive()); // five digits are a number under 852
    input("mobileInput")->clear();
    type("mobileInput", "12345678901234");
    EXPECT_EQ(input("mobileInput")->text(), "123456789012"); // 15 − 3
}

TEST_F(LoginDialogTest, GetCodeSendsTheNumberAndCountsDown) {
    open();
    click("getCodeButton");
    // An empty number is turned down before anything is sent, which the request count of 0
    // confirms.
    EXPECT_TRUE(waitForToast("请输入正确的手机号码"));
    EXPECT_EQ(peer().requestCount(), 0);

    serve("/app/sms/send", {{"status", 200}, {"message", "已发送"}});
    // With its two spaces this is 13 characters, just within the input limit for 86. The body
    // checked below carries the eleven digits alone.
    type("mobileInput", "138 0013 8000");
    click("getCodeButton");
    ASSERT_TRUE(waitForToast("获取验证码成功")); // its own text, whatever the reply says
    const auto sent = requestsTo("/app/sms/send");
    ASSERT_EQ(sent.size(), 1);
    // Comparing the whole dump pins the order of the keys as well as their values, and that type
    // is sent as a number and not as a string.
    EXPECT_EQ(sent[0].json().dump(), R"({"countryCode":"86","mobile":"13800138000","type":1})");
    EXPECT_TRUE(sent[0].header("X-SIGNATURE").has_value());
    auto* button = find<GetCodeButton>("getCodeButton");
    // Only the start of the label is compared, since waiting for the toast steps the clock and the
    // seconds shown may have moved on.
    EXPECT_TRUE(button->label().startsWith("还剩"));
    EXPECT_FALSE(button->isClickable());
}

TEST_F(LoginDialogTest, RefusedCodeRequestMakesTheButtonClickableAgain) {
    serve("/app/sms/send", {{"status", 500}, {"message", "发送过于频繁"}});
    open();
    type("mobileInput", "13800138000");
    click("getCodeButton");
    ASSERT_TRUE(waitForToast("发送过于频繁"));
    auto* button = find<GetCodeButton>("getCodeButton");
    // After a refusal no countdown is left running, so the user can ask for a code again at once.
    EXPECT_TRUE(button->isClickable());
    EXPECT_EQ(button->label(), "获取验证码");
}

TEST_F(LoginDialogTest, EverySignInNeedsTheAgreement) {
    open();
    type("mobileInput", "13800138000");
    type("codeInput", "123456");
    for (const char* button : {"confirmButton", "qqLoginButton", "wechatLoginButton"}) {
        SCOPED_TRACE(button);
        // Each button gets a dialog of its own; the one from the previous pass must not satisfy
        // loginOpen() for this one.
        OverlayManager::instance().reset();
        open();
        type("mobileInput", "13800138000");
        type("codeInput", "123456");
        click(QString::fromLatin1(button));
        EXPECT_TRUE(waitForToast("请阅读并同意用户协议和隐私政策"));
        EXPECT_TRUE(loginOpen());
    }
    // Counted over all three presses: the agreement is checked before any request to the server,
    // for the third-party buttons too.
    EXPECT_EQ(peer().requestCount(), 0);
}

TEST_F(LoginDialogTest, TheTickIsStoredAndSwitchesErrorUploads) {
    ClientErrorLogUtil& reporter = ClientErrorLogUtil::instance();
    // Uploads start switched off, so that finding them on later can only come from the tick.
    tvlo::test::runSync(reporter.setUploadEnabled(false));
    open();
    click("agreementText"); // the words toggle it like the box
    ASSERT_TRUE(waitUntil([] { return HiveUtil().getBool(QString::fromLatin1(LoginDialog::agreementKey)); }));
    EXPECT_TRUE(waitUntil([&] { return reporter.isUploadEnabled(); }));

    OverlayManager::instance().reset();
    open(); // reopened: ticked, so the sign-in goes ahead
    serve("/app/auth/mobileLogin", {{"status", 403}, {"message", "验证码错误"}});
    type("mobileInput", "13800138000");
    type("codeInput", "123456");
    click("confirmButton");
    // The server's own message shows that the press got past the agreement and reached the peer.
    EXPECT_TRUE(waitForToast("验证码错误"));

    click("agreementTick");
    // The default passed here is true, so a missing key would read as agreed. The wait ends only
    // when false has really been stored.
    EXPECT_TRUE(
        waitUntil([] { return !HiveUtil().getBool(QString::fromLatin1(LoginDialog::agreementKey), true); }));
    EXPECT_TRUE(waitUntil([&] { return !reporter.isUploadEnabled(); }));
    // The reporter is a shared instance that the fixture does not reset, so it is left switched
    // off for the tests that follow.
    tvlo::test::runSync(reporter.setUploadEnabled(false));
}

TEST_F(LoginDialogTest, SignInBodiesInOrderWithTheInviteCodeOnlyForSms) {
    accept();
    // One sign-in attempt: what is typed as invite, which mode is used, the exact keys the body
    // must have, and the invite value expected. A null inviteSent means that the key must be
    // absent.
    struct Row {
        const char* name;
        const char* invite;
        bool passwordMode;
        QStringList keys;
        const char* inviteSent;
    };
    const QStringList sms = {"countryCode", "mobile", "code"};
    const Row rows[] = {
        {"sms, invite trimmed and upper-cased", "ab12cd", false,
         sms + QStringList{"inviteCode"} + deviceKeys(), "AB12CD"},
        {"sms, empty invite left out", "", false, sms + deviceKeys(), nullptr},
        {"password, invite never sent", "ab12cd", true,
         QStringList{"countryCode", "mobile", "password"} + deviceKeys(), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts the request count again at zero for the check of exactly one request. The refusal
        // set next is not tied to a path, so it answers whichever address the mode posts to.
        peer().reset();
        peer().respondJson({{"status", 500}, {"message", "服务器繁忙"}});
        OverlayManager::instance().reset();
        open();
        type("mobileInput", "13800138000");
        type("codeInput", "123456");
        // Code and invite are typed in SMS mode even for the password row, so that row proves that
        // filled fields of the other mode stay out of the body.
        type("inviteInput", QString::fromLatin1(row.invite));
        if (row.passwordMode) {
            click("modeSwitch");
            type("passwordFieldInput", "secret1");
        }
        click("confirmButton");
        ASSERT_TRUE(waitForToast("服务器繁忙"));
        ASSERT_EQ(peer().requestCount(), 1);
        const RecordedRequest r = peer().lastRequest();
        EXPECT_EQ(r.path, row.passwordMode ? "/app/auth/pwdLogin" : "/app/auth/mobileLogin");
        const Json body = r.json();
        // Lists are equal only with the same keys in the same order, so an extra, missing or moved
        // key fails here. This is also where the absence of inviteCode is checked.
        EXPECT_EQ(keysOf(body), row.keys);
        if (row.inviteSent) {
            EXPECT_EQ(body["inviteCode"], row.inviteSent);
        }
        EXPECT_EQ(body["deviceName"], "写作机 A");
        EXPECT_TRUE(r.header("X-SIGNATURE").has_value());
        EXPECT_TRUE(loginOpen()); // a refused sign-in keeps the dialog
    }
}

TEST_F(LoginDialogTest, SuccessStoresTheTokenFetchesTheUserAndCloses) {
    accept();
    serve("/app/auth/mobileLogin", {{"status", 200}, {"data", "token-abc"}});
    serveUser(42);
    open("book-global-search-login");
    type("mobileInput", "13800138000");
    type("codeInput", "123456");
    click("confirmButton");
    // The dialog closes only after both steps: the login reply with the token and then the user
    // fetch, as the test with a failing fetch shows from the other side.
    ASSERT_TRUE(waitUntil([this] { return !loginOpen(); }));
    EXPECT_TRUE(Account::instance().isLogin());
    EXPECT_EQ(Account::instance().token(), "token-abc");
    EXPECT_EQ(Account::instance().user()->userId, 42);
    ASSERT_FALSE(requestsTo("/app/user/info").isEmpty());
    // The user fetch already carries the token from the login reply, so the token has to be in
    // place before that request goes out.
    EXPECT_EQ(requestsTo("/app/user/info").last().header("Authorization"), "Bearer token-abc");
}

// By keys alone against the peer: the dialog is named by its heading, the agreement is a check
// box ticked by Space, the confirm "确认" is a Tab stop that reads unavailable until the fields
// are full, and Enter in the code field presses it.
TEST_F(LoginDialogTest, KeysAloneSignInToTheEnd) {
    // The agreement is not stored beforehand; the test ticks it by keyboard on the way.
    serve("/app/auth/mobileLogin", {{"status", 200}, {"data", "token-abc"}});
    serveUser(42);
    // Without an active window, focusWidget() would give null and there would be nothing to send
    // keys to.
    QApplication::setActiveWindow(window.get());
    open();
    OverlayEntry* entry = nullptr;
    for (OverlayEntry* e : overlay().dialogs())
        if (e->content() && e->content()->objectName() == "loginDialog") entry = e;
    ASSERT_TRUE(entry);
    QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(entry);
    EXPECT_EQ(dialog->role(), QAccessible::Dialog);
    EXPECT_EQ(dialog->text(QAccessible::Name), "手机验证码登录");
    // Presses Tab until the named widget has the focus and tells whether it got there. Thirty
    // steps bound the search if the control is not on the Tab round, and a lost focus ends it
    // early. The round wraps, so a control that lies before the current one is found too.
    auto tabTo = [&](const char* name) {
        for (int i = 0; i < 30 && QApplication::focusWidget() &&
                        QApplication::focusWidget()->objectName() != QLatin1String(name);
             ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == QLatin1String(name);
    };
    ASSERT_TRUE(tabTo("mobileInput"));
    QTest::keyClicks(QApplication::focusWidget(), "13800138000");
    ASSERT_TRUE(tabTo("agreementTick"));
    QAccessibleInterface* tick = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
    EXPECT_EQ(tick->role(), QAccessible::CheckBox);
    EXPECT_FALSE(tick->state().checked);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(tick->state().checked);
    ASSERT_TRUE(tabTo("confirmButton"));
    QAccessibleInterface* confirm = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
    EXPECT_EQ(confirm->role(), QAccessible::PushButton);
    EXPECT_EQ(confirm->text(QAccessible::Name), "确认");
    // The button reads as unavailable yet took the focus. Qt's Tab order skips widgets that are
    // really disabled, so this state has to be reported through accessibility while the widget
    // itself stays enabled.
    EXPECT_TRUE(confirm->state().disabled);
    ASSERT_TRUE(tabTo("codeInput"));
    QTest::keyClicks(QApplication::focusWidget(), "123456");
    EXPECT_FALSE(confirm->state().disabled);
    // Enter is sent to the code field, not to the button, and still submits the form.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([this] { return !loginOpen(); }));
    EXPECT_TRUE(Account::instance().isLogin());
    EXPECT_EQ(Account::instance().token(), "token-abc");
}

TEST_F(LoginDialogTest, AFailingUserFetchKeepsTheDialogAndItsInputs) {
    accept();
    serve("/app/auth/pwdLogin", {{"status", 200}, {"data", "token-abc"}});
    // The login itself succeeds and a token arrives; only the second step, fetching the user,
    // fails.
    serve("/app/user/info", {{"status", 500}, {"message", "用户信息获取失败"}});
    open();
    click("modeSwitch");
    type("mobileInput", "13800138000");
    type("passwordFieldInput", "secret1");
    click("confirmButton");
    ASSERT_TRUE(waitForToast("用户信息获取失败"));
    EXPECT_TRUE(loginOpen());
    EXPECT_EQ(input("passwordFieldInput")->text(), "secret1");
    // A token without its user does not count as signed in.
    EXPECT_FALSE(Account::instance().isLogin());
}

TEST_F(LoginDialogTest, AReplyWithoutATokenNeverReachesTheSession) {
    accept();
    // Null, empty, blank and an object that merely contains a token: status 200 alone is not
    // enough, data must be a string with something in it.
    for (const Json& data : {Json(nullptr), Json(""), Json("   "), Json{{"token", "x"}}}) {
        SCOPED_TRACE(data.dump());
        OverlayManager::instance().reset();
        serve("/app/auth/mobileLogin", {{"status", 200}, {"data", data}});
        open();
        type("mobileInput", "13800138000");
        type("codeInput", "123456");
        click("confirmButton");
        ASSERT_TRUE(waitForToast("登录失败，未获取到登录凭证，请重试"));
        EXPECT_TRUE(loginOpen());
        EXPECT_FALSE(Account::instance().isExistsToken());
        // The peer keeps its records between passes, so this also covers the earlier rows: not one
        // of them went on to fetch the user.
        EXPECT_TRUE(requestsTo("/app/user/info").isEmpty());
    }
}

TEST_F(LoginDialogTest, ForgotPasswordOpensTheResetVerification) {
    open();
    click("modeSwitch");
    click("forgotPassword");
    ASSERT_TRUE(waitUntil([this] { return topName() == "smsVerifyDialog"; }));
    // The verification takes the login dialog's place instead of lying on top of it.
    EXPECT_FALSE(loginOpen());
    EXPECT_EQ(find<QLabel>("formTitle")->text(), "安全验证");
    EXPECT_EQ(find<QLabel>("formSubtitle")->text(), "验证您的手机号码，重置密码");
}

TEST_F(LoginDialogTest, TheMaskAndTheCloseButton) {
    open("tagged-login");
    // The press goes to the overlay entry itself, near its top left corner and away from the form,
    // which makes it a press on the mask. It must not close the dialog.
    QTest::mouseClick(overlay().dialogs().last(), Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    EXPECT_TRUE(loginOpen());
    click("closeButton");
    settle();
    EXPECT_FALSE(loginOpen());
}

TEST_F(LoginDialogTest, Screenshots) {
    open();
    type("mobileInput", "13800138000");
    type("codeInput", "123456");
    type("inviteInput", "AB12");
    settle();
    const QImage sms = tvlo::test::capturePng(window.get(), "login_sms");
    // The typed number is drawn in its field.
    ASSERT_NE(input("mobileInput"), nullptr);
    // Asks for more than 30 inked pixels inside the field's area, so a field that holds the text
    // but paints nothing fails.
    EXPECT_GT(tvlo::test::inkPixels(sms, tvlo::test::regionOf(sms, window.get(), input("mobileInput"))), 30);
    click("modeSwitch");
    type("passwordFieldInput", "secret");
    settle();
    const QImage pwd = tvlo::test::capturePng(window.get(), "login_password");
    EXPECT_NE(sms, pwd);
    QWidget* login = topContent();
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(tvlo::test::paintedInTheme(sms, tvlo::test::regionOf(sms, window.get(), login), false, 500));
    click("modeSwitch");
    click("countryCodeButton");
    settle();
    ASSERT_EQ(topName(), "countryCodePickerFrame");
    const QImage picker = tvlo::test::capturePng(window.get(), "country_picker");
    EXPECT_TRUE(tvlo::test::paintedInTheme(picker, tvlo::test::regionOf(picker, window.get(), topContent()), false, 500));
}

TEST_F(LoginDialogTest, MissingWebviewShowsTheAlertWithOneButton) {
    WebviewWindow::setForcedUnavailableForTesting(true);
    // Puts the static switch back from a destructor, because a failed ASSERT returns from the test
    // early and would otherwise leave the webview unavailable for later tests.
    struct Restore {
        ~Restore() { WebviewWindow::setForcedUnavailableForTesting(false); }
    } restore;
    // With the agreement given, the press gets as far as the webview check instead of stopping at
    // the agreement toast.
    tvlo::test::runSync(HiveUtil().setBool(QString::fromLatin1(LoginDialog::agreementKey), true));
    for (const char* button : {"qqLoginButton", "wechatLoginButton"}) {
        SCOPED_TRACE(button);
        OverlayManager::instance().reset();
        ErrorZone::spawn(LoginDialog::show());
        settle();
        click(QString::fromLatin1(button));
        settle();
        QWidget* alert = topContent();
        ASSERT_NE(alert, nullptr);
        ASSERT_NE(topName(), "loginDialog");
        const QStringList texts = [&] {
            QStringList out;
            for (QLabel* l : alert->findChildren<QLabel*>()) {
                out << l->text();
            }
            return out;
        }();
        EXPECT_TRUE(texts.contains("缺少系统组件"));
        auto* message = alert->findChild<ElidedTextView*>("alertMessage");
        ASSERT_NE(message, nullptr);
        // The view breaks its text into lines, so they are joined before comparing. This also
        // fails if part of the message is cut off.
        EXPECT_EQ(message->visibleLines().join(""), "网页组件无法启动，暂时无法使用QQ/微信第三方登录");
        EXPECT_EQ(alert->findChild<QWidget*>("cancelButton"), nullptr); // one button, no download
        tvlo::test::capturePng(window.get(), "missing_webview_alert");
        QTest::mouseClick(overlay().dialogs().last(), Qt::LeftButton, {}, QPoint(5, 5)); // the mask
        settle();
        // A press on the mask leaves the alert up; its button is the way out.
        EXPECT_EQ(topContent(), alert);
        click("confirmButton"); // "确定"
        settle();
        EXPECT_EQ(topName(), "loginDialog"); // closed, and nothing opened
        // Neither provider's flow may have a window, whichever button was pressed.
        EXPECT_EQ(TencentUtil::instance().flow().window(), nullptr);
        EXPECT_EQ(WechatUtil::instance().flow().window(), nullptr);
    }
}
