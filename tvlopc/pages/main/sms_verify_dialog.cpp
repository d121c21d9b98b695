/*
 * Builds two untagged card dialogs from the AccountForm helpers: one proves a phone number by SMS
 * code, the other sets a new password. Typing only switches the confirm button; confirming starts
 * a coroutine that shows the loading HUD, posts the form and, on success, runs the step that the
 * purpose in _dialog.type selects. The reset purpose carries number and code into the second
 * dialog, which sends them with the password. A dialog can close while a request is running, so
 * the coroutines read the form before their first wait or check a QPointer before touching it
 * again.
 */
#include "pages/main/sms_verify_dialog.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "pages/main/account_form.h"
#include "pages/main/login_dialog.h"
#include "platform/overlay/overlay_manager.h"
#include "platform/router/app_router.h"
#include "utils/app_lock_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/pending_save_util.h"
#include "utils/timing_util.h"
#include "widget/country_code_button.h"
#include "widget/dialog_frame.h"
#include "widget/get_code_button.h"
#include "widget/text_fields.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {
struct PurposeText {
    QString title;
    QString subtitle;
};

// The default branch serves purposeResetPassword (3) and also catches a type with no case of its
// own, so a new purpose shows the reset wording until it gets one.
PurposeText purposeText(int type) {
    switch (type) {
    case SmsVerifyDialog::purposeBindMobile:
        return {QStringLiteral("绑定手机"), QStringLiteral("验证您的手机号码，完成注册")};
    case SmsVerifyDialog::purposeChangeMobile:
        return {QStringLiteral("安全验证"), QStringLiteral("验证您的手机号码，修改手机号码")};
    case SmsVerifyDialog::purposeRemoveAppLock:
        return {QStringLiteral("移除应用锁"), QStringLiteral("验证您的手机号码，移除应用锁")};
    default:
        return {QStringLiteral("安全验证"), QStringLiteral("验证您的手机号码，重置密码")};
    }
}

QCoro::Task<ResponseEntity> post(const API& api, Json body) {
    return AccountForm::post(api, std::move(body));
}

void closeTop() {
    OverlayManager::instance().close();
}


class SmsVerifyContent : public QWidget {
public:
    explicit SmsVerifyContent(SmsVerifyDialog dialog) : _dialog(std::move(dialog)) {
        setObjectName(QStringLiteral("smsVerifyDialog"));
        QLabel* title = nullptr;
        QLabel* subtitle = nullptr;
        QVBoxLayout* col = AccountForm::frame(
            this, QStringLiteral("smsVerifyCard"), [] { closeTop(); }, &title, &subtitle);
        const PurposeText text = purposeText(_dialog.type);
        title->setText(text.title);
        subtitle->setText(text.subtitle);

        const Account& account = Account::instance();
        // user() is dereferenced only behind isLogin(). A signed-in account starts with its stored
        // country and number, both locked further down; a signed-out visitor starts from the
        // default country and may edit both.
        const bool signedIn = account.isLogin();
        const CountryCodeOption option =
            signedIn ? PhoneNumberUtil::findByCode(account.user()->mobileCountryCode.value_or(QString()))
                     : PhoneNumberUtil::defaultOption();
        AccountForm::PhoneField phone = AccountForm::phoneField(option, [this] { onTextFieldChanged(); });
        _mobile = phone.field;
        _country = phone.country;
        if (signedIn) {
            // The account's own number, which only it can prove.
            _mobile->edit()->setText(account.user()->mobile.value_or(QString()));
            _mobile->setFieldEnabled(false);
            _country->setButtonEnabled(false);
        }
        col->addWidget(AccountForm::row(_mobile));
        _code = AccountForm::codeField(&_codeController, [this] { ErrorZone::spawn(onClickGetCode()); });
        connect(_code->edit(), &QLineEdit::textChanged, this, [this] { onTextFieldChanged(); });
        col->addWidget(AccountForm::row(_code, 6));

        _confirm =
            new RoundConfirmButton([this] { TimingUtil::debounce(this, &SmsVerifyContent::confirmPressed); });
        auto* confirmRow = new QHBoxLayout;
        confirmRow->setContentsMargins(0, 30, 0, 30);
        confirmRow->addStretch(1);
        confirmRow->addWidget(_confirm);
        confirmRow->addStretch(1);
        col->addLayout(confirmRow);
        // Earlier calls, such as one set off by setText above, return early because _confirm is
        // still null, so the first real state is set here. Even with a prefilled number the code
        // has 0 of 6 characters, and the button starts inactive.
        onTextFieldChanged();
    }

private:
    QString mobileText() const { return _mobile->edit()->text(); }
    const CountryCodeOption& country() const { return _country->option(); }

    void onTextFieldChanged() {
        if (!_code || !_confirm) {
            return; // still being built
        }
        // The number must be valid for the chosen country and the code exactly 6 characters long.
        // Only the length of the code is tested: 5 characters leave the button inactive, 6
        // activate it, and whether the code is right is for the server to say.
        _confirm->setActive(PhoneNumberUtil::isValid(country().code, mobileText()) &&
                            _code->edit()->text().size() == 6);
    }

    // Only the signed-in account's own number may remove the app lock; signed out nobody's
    // may, or anyone at the machine could remove it with a phone of their own.
    bool isAppLockVerifyMobileMatched() const {
        if (_dialog.type != SmsVerifyDialog::purposeRemoveAppLock) {
            return true;
        }
        const Account& account = Account::instance();
        bool matched = false;
        if (account.isLogin()) {
            const QString mobile = account.user()->mobile.value_or(QString());
            const QString code = account.user()->mobileCountryCode.value_or(QString());
            // An empty stored number never matches, or an empty field would equal it. An empty
            // stored country code counts as 86: an account with no code matches when the button
            // holds 86 and fails on 852.
            matched = !mobile.isEmpty() && mobileText() == mobile &&
                      country().code == (code.isEmpty() ? QStringLiteral("86") : code);
        }
        if (!matched) {
            HUDUtil::showToast(QStringLiteral("请验证当前登录账号绑定的手机号"));
        }
        return matched;
    }

    Json phoneParams() const { return PhoneNumberUtil::params(country(), mobileText()); }

    // Both checks come before the request, so no SMS is asked for with an invalid number or, for
    // the app lock, with a number other than the account's.
    QCoro::Task<void> onClickGetCode() {
        if (!PhoneNumberUtil::isValid(country().code, mobileText())) {
            HUDUtil::showToast(QStringLiteral("请输入正确的手机号码"));
            co_return;
        }
        if (!isAppLockVerifyMobileMatched()) {
            co_return;
        }
        Json body = phoneParams();
        body["type"] = _dialog.type;
        const QPointer<QWidget> owner(this);
        QCoro::Task<void> send = AccountForm::sendCode(owner, &_codeController, std::move(body), true);
        co_await std::move(send);
    }

    void confirmPressed() { ErrorZone::spawn(verify()); }

    QCoro::Task<void> verify() {
        QPointer<SmsVerifyContent> self(this);
        if (!isAppLockVerifyMobileMatched()) {
            co_return;
        }
        const QString code = _code->edit()->text();
        if (_dialog.type == SmsVerifyDialog::purposeChangeMobile && _dialog.useChangeTicket) {
            QCoro::Task<void> next = verifyMobileChangeOldSms(code);
            co_await std::move(next);
            co_return;
        }
        // The body is complete before the first co_await, so the request needs nothing more from
        // the widget, which may be deleted during the waits.
        Json body = phoneParams();
        body["code"] = code.toStdString();
        body["type"] = _dialog.type;
        QCoro::Task<void> showing = HUDUtil::showLoading();
        co_await std::move(showing);
        QCoro::Task<ResponseEntity> request = post(API::smsVerify(), std::move(body));
        const ResponseEntity response = co_await std::move(request);
        if (!response.isSuccess()) {
            HUDUtil::showToast(response.message);
            co_return;
        }
        co_await HUDUtil::dismiss();
        // The user may have closed the dialog while the request ran. verifySuccess reads _dialog
        // and the fields, so it must not start on a deleted widget.
        if (!self) {
            co_return;
        }
        QCoro::Task<void> next = verifySuccess(code);
        co_await std::move(next);
    }

    QCoro::Task<void> verifyMobileChangeOldSms(QString code) {
        QPointer<SmsVerifyContent> self(this);
        Json body = Json::object();
        body["verifyType"] = "OLD_SMS";
        // Only these two keys are taken over. The object is const, where operator[] on a missing
        // key is undefined, so phoneParams must supply both.
        const Json phone = phoneParams();
        body["countryCode"] = phone["countryCode"];
        body["mobile"] = phone["mobile"];
        body["code"] = code.toStdString();
        QCoro::Task<void> showing = HUDUtil::showLoading();
        co_await std::move(showing);
        QCoro::Task<ResponseEntity> request = post(API::mobileChangeVerify(), std::move(body));
        const ResponseEntity response = co_await std::move(request);
        if (!response.isSuccess()) {
            HUDUtil::showToast(response.message);
            co_return;
        }
        co_await HUDUtil::dismiss();
        const Json& data = response.data;
        // Only a JSON string counts as a ticket. A missing key, a null, a number such as 123 or a
        // reply that is no object gives an empty QString, which ends the flow below with a toast
        // even though the request succeeded.
        const auto ticket =
            data.is_object() && data.contains("changeTicket") && data["changeTicket"].is_string()
                ? QString::fromStdString(data["changeTicket"].get<std::string>())
                : QString();
        if (ticket.isEmpty()) {
            HUDUtil::showToast(QStringLiteral("安全验证失败"));
            co_return;
        }
        if (!self) {
            co_return;
        }
        // The ticket is a local and the hook is static, so the steps after the dismissal no longer
        // touch this widget.
        co_await AccountForm::dismissTop();
        const auto& hook = SmsVerifyDialog::mobileChangeDialog();
        if (hook) {
            hook(ticket);
        } else {
            HUDUtil::showToast(QStringLiteral("修改手机号暂不可用"));
        }
    }

    QCoro::Task<void> verifySuccess(QString code) {
        switch (_dialog.type) {
        case SmsVerifyDialog::purposeBindMobile: {
            QCoro::Task<void> next = bindMobile(code);
            co_await std::move(next);
            break;
        }
        case SmsVerifyDialog::purposeRemoveAppLock:
            co_await removeAppLock();
            break;
        case SmsVerifyDialog::purposeResetPassword: {
            // Number and code are copied out before dismissTop, after which the fields may be
            // gone. show() copies the object again as its first step, so this local may go out of
            // scope while the second dialog is open.
            ResetPwdDialog reset;
            reset.countryCode = country().code;
            reset.mobile = mobileText();
            reset.code = code;
            co_await AccountForm::dismissTop();
            ErrorZone::spawn(reset.show());
            break;
        }
        default:
            break;
        }
    }

    // self is handed on rather than checked: if the dialog has closed during the request,
    // completeSignIn is still called, with a null owner.
    QCoro::Task<void> bindMobile(QString code) {
        QPointer<SmsVerifyContent> self(this);
        Json body = phoneParams();
        body["code"] = code.toStdString();
        if (_dialog.params && _dialog.params->is_object()) {
            // The extra entries are written last, so a key that also occurs among the phone fields
            // or the code takes its value from params.
            for (auto it = _dialog.params->begin(); it != _dialog.params->end(); ++it) {
                body[it.key()] = it.value();
            }
        }
        QCoro::Task<void> showing = HUDUtil::showLoading();
        co_await std::move(showing);
        QCoro::Task<ResponseEntity> request = post(API::authBindMobile(), std::move(body));
        const ResponseEntity response = co_await std::move(request);
        if (!response.isSuccess()) {
            HUDUtil::showToast(response.message);
            co_return;
        }
        // The dialog is untagged: the sign-in completion closes the top dialog.
        QCoro::Task<bool> complete = AccountForm::completeSignIn(AccountForm::tokenOf(response), QString(),
                                                                 QPointer<QWidget>(self.data()));
        co_await std::move(complete);
    }

    // Static, as the widget may be gone after the first step. The lock is cleared and the pending
    // saves are flushed before the route stack is replaced by the home route; with no current
    // router that last step is skipped.
    static QCoro::Task<void> removeAppLock() {
        co_await AccountForm::dismissTop();
        co_await AppLockUtil::clear();
        co_await PendingSaveUtil::flushAll();
        if (AppRouter* router = AppRouter::current()) {
            router->pushNamedAndRemoveAll(QStringLiteral("/"));
        }
    }

    SmsVerifyDialog _dialog;
    GetCodeButtonController _codeController;
    UnderlineTextField* _mobile = nullptr;
    CountryCodeButton* _country = nullptr;
    UnderlineTextField* _code = nullptr;
    RoundConfirmButton* _confirm = nullptr;
};

class ResetPwdContent : public QWidget {
public:
    explicit ResetPwdContent(ResetPwdDialog dialog) : _dialog(std::move(dialog)) {
        setObjectName(QStringLiteral("resetPwdDialog"));
        QLabel* title = nullptr;
        QLabel* subtitle = nullptr;
        QVBoxLayout* col = AccountForm::frame(
            this, QStringLiteral("resetPwdCard"), [] { closeTop(); }, &title, &subtitle);
        title->setText(QStringLiteral("重置密码"));
        subtitle->setText(QStringLiteral("请输入您6-18位的新密码"));
        _password = AccountForm::passwordField(QStringLiteral("newPasswordField"));
        // _confirm is created only below. The lambda reads it when the text changes, so no text
        // may be set in the field before that.
        connect(_password->edit(), &QLineEdit::textChanged, this,
                [this] { _confirm->setActive(_password->edit()->text().size() >= 6); });
        col->addWidget(AccountForm::row(_password));
        _confirm =
            new RoundConfirmButton([this] { TimingUtil::debounce(this, &ResetPwdContent::confirmPressed); });
        auto* confirmRow = new QHBoxLayout;
        confirmRow->setContentsMargins(0, 30, 0, 30);
        confirmRow->addStretch(1);
        confirmRow->addWidget(_confirm);
        confirmRow->addStretch(1);
        col->addLayout(confirmRow);
    }

private:
    void confirmPressed() { ErrorZone::spawn(reset()); }

    // Needs no QPointer: the values are in the body before the first co_await, and the later steps
    // use only the response and static calls. A failed request returns before dismissTop, so the
    // dialog is left open for another try.
    QCoro::Task<void> reset() {
        Json body = Json::object();
        body["countryCode"] = _dialog.countryCode.toStdString();
        body["mobile"] = _dialog.mobile.toStdString();
        body["code"] = _dialog.code.toStdString();
        body["password"] = _password->edit()->text().toStdString();
        QCoro::Task<void> showing = HUDUtil::showLoading();
        co_await std::move(showing);
        QCoro::Task<ResponseEntity> request = post(API::authResetPwd(), std::move(body));
        const ResponseEntity response = co_await std::move(request);
        if (!response.isSuccess()) {
            HUDUtil::showToast(response.message);
            co_return;
        }
        // This toast is awaited, unlike the one for a failure, so the dialog is dismissed only
        // after that task completes. Only a signed-out user is then led on to the sign-in dialog.
        QCoro::Task<void> toasting = HUDUtil::showToast(QStringLiteral("重置密码成功"));
        co_await std::move(toasting);
        co_await AccountForm::dismissTop();
        if (!Account::instance().isLogin()) {
            ErrorZone::spawn(LoginDialog::show());
        }
    }

    ResetPwdDialog _dialog;
    UnderlineTextField* _password = nullptr;
    RoundConfirmButton* _confirm = nullptr;
};
} // namespace

// The settings are copied into the factory lambda, so the content can be built even if the object
// show() was called on has gone, as with the local in verifySuccess.
QCoro::Task<void> SmsVerifyDialog::show() const {
    const SmsVerifyDialog copy = *this;
    QCoro::Task<void> shown = AccountForm::show([copy] { return new SmsVerifyContent(copy); }, QString());
    co_await std::move(shown);
}

// Returned by reference so that a caller can assign the hook. It lives for the whole process and
// starts empty, which verifyMobileChangeOldSms tests for before the call.
SmsVerifyDialog::MobileChangeHook& SmsVerifyDialog::mobileChangeDialog() {
    static MobileChangeHook hook;
    return hook;
}

QCoro::Task<void> ResetPwdDialog::show() const {
    const ResetPwdDialog copy = *this;
    QCoro::Task<void> shown = AccountForm::show([copy] { return new ResetPwdContent(copy); }, QString());
    co_await std::move(shown);
}
