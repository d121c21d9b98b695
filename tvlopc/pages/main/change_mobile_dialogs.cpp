/*
 * Leads the user from proving who they are to entering a new phone number. The first dialog offers
 * the methods the server allows: an SMS to the old number, the password, or a bound WeChat or QQ
 * account. Password and third-party proofs go through verify, the SMS proof through
 * SmsVerifyDialog, and each way ends in a change ticket that opens ResetMobileDialog. That dialog
 * sends the ticket with the new number and its code; on success the session is cleared and the app
 * returns to its root route. Each step closes its dialog before the next one opens.
 */
#include "pages/main/change_mobile_dialogs.h"

#include "config/deployment_config.h"
#include "data/account/account.h"
#include "data/http/http.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/main/account_form.h"
#include "pages/main/sms_verify_dialog.h"
#include "platform/overlay/overlay_manager.h"
#include "platform/router/app_router.h"
#include "services/account/wechat_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/string_util.h"
#include "utils/theme_util.h"
#include "utils/timing_util.h"
#include "utils/url_launch_util.h"
#include "widget/country_code_button.h"
#include "widget/dialog_frame.h"
#include "widget/get_code_button.h"
#include "widget/mouse_hover.h"
#include "widget/text_fields.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Posts a proof to the number-change check; a reply with a ticket closes the proof's dialog
// and opens the new-number step, one without toasts "安全验证失败".
QCoro::Task<void> verify(Json body, QPointer<QWidget> dialog) {
    QCoro::Task<ResponseEntity> request = AccountForm::postWithLoading(API::mobileChangeVerify(), std::move(body));
    const ResponseEntity response = co_await std::move(request);
    // postWithLoading has already toasted the refusal; the proof's dialog stays open for another
    // try.
    if (!response.isSuccess()) {
        co_return;
    }
    // An accepted reply leaves the loading view up, so it is removed here, before the ticket is
    // looked at.
    co_await HUDUtil::dismiss();
    const QString ticket = ChangeMobileVerifyMethodDialog::ticketOf(response.data);
    if (ticket.isEmpty()) {
        HUDUtil::showToast(QStringLiteral("安全验证失败"));
        co_return;
    }
    // dismissTop closes whatever dialog is on top. Were the proof's dialog already closed, it
    // would take down an unrelated one, so the flow ends here and the ticket is dropped.
    if (!dialog) {
        co_return;
    }
    co_await AccountForm::dismissTop();
    // show completes only when the new dialog closes, so it is spawned and verify can finish now.
    ErrorZone::spawn(ResetMobileDialog::show(ticket));
}

// One line of the method list. The hover fill and the arrow are painted by the row itself, title
// and subtitle are labels on top, and a tap anywhere on the row runs onTap, which must not be
// empty.
class MethodRow : public MouseHover {
public:
    MethodRow(const QString& name, const QString& title, const QString& subtitle,
              std::function<void()> onTap) {
        setObjectName(name);
        setAccessibleName(title);
        setFixedHeight(50);
        setCursor(Qt::PointingHandCursor);
        setPainter([](QPainter& p, const QRect& r, bool hovering) {
            if (hovering) {
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(ThemeUtil::pageBgColor());
                p.drawRoundedRect(QRectF(r), 6, 6);
            }
            // The arrow, 12 wide and centred 18 from the right edge, covers the stretch from 12 to
            // 24. The row's right margin of 32 therefore keeps the subtitle 8 clear of it.
            AccountForm::drawIcon(p, QStringLiteral("assets/svgs/arrow_right.svg"), 12,
                                  ThemeUtil::placeholderColor(), QPointF(r.width() - 18, r.height() / 2.0));
        });
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 0, 32, 0);
        auto* t = DialogFrame::themedLabel(title, 14, this, ThemeUtil::titleColor, true);
        t->setObjectName(QStringLiteral("methodTitle"));
        row->addWidget(t);
        row->addStretch(1);
        auto* sub = DialogFrame::themedLabel(subtitle, 12, this, ThemeUtil::placeholderColor);
        sub->setObjectName(QStringLiteral("methodSubtitle"));
        row->addWidget(sub);
        setOnTap([onTap = std::move(onTap)](QWidget*, QPoint) { onTap(); });
    }
};

// The method list, drawn twice: build shows rows from the default Methods at once, then open asks
// the server and rebuilds them. _methods decides which rows exist, so change it first and call
// rebuild after.
class VerifyMethodContent : public QWidget {
public:
    VerifyMethodContent() {
        setObjectName(QStringLiteral("changeMobileVerifyMethodDialog"));
        QLabel* title = nullptr;
        QLabel* subtitle = nullptr;
        QVBoxLayout* col = AccountForm::frame(
            this, QStringLiteral("verifyMethodCard"), [] { OverlayManager::instance().close(); }, &title,
            &subtitle);
        title->setText(QStringLiteral("安全验证"));
        subtitle->setText(QStringLiteral("请选择一种方式验证本人身份"));
        auto* box = new QWidget;
        _rows = new QVBoxLayout(box);
        _rows->setContentsMargins(18, 14, 18, 24);
        _rows->setSpacing(4);
        col->addWidget(box);
        build();
        // Read once when the dialog is built; byThirdAuth relies on this value at every tap.
        _webviewAvailable = WechatUtil::isWebviewAvailable();
        ErrorZone::spawn(open());
    }

private:
    // The SMS row is there whatever the server says; the others depend on _methods. The SMS and
    // password handlers capture nothing, and those for WeChat and QQ go through a guarded pointer
    // because they call a member.
    void build() {
        QPointer<VerifyMethodContent> self(this);
        const std::optional<UserEntity>& user = Account::instance().user();
        // Without a user record or a number, the empty text is what gets concealed.
        const QString mobile = user ? user->mobile.value_or(QString()) : QString();
        _rows->addWidget(new MethodRow(QStringLiteral("smsMethod"), QStringLiteral("原手机号验证码"),
                                       StringUtil::concealMobile(mobile), [] { ErrorZone::spawn(bySms()); }));
        if (_methods.password) {
            _rows->addWidget(new MethodRow(QStringLiteral("passwordMethod"), QStringLiteral("登录密码"),
                                           QStringLiteral("使用当前账号密码"),
                                           [] { ErrorZone::spawn(byPassword()); }));
        }
        // Kind 2 is WeChat and kind 1 is QQ, the same numbers that authorise takes as text.
        if (_methods.thirdAuths.contains(2)) {
            _rows->addWidget(new MethodRow(QStringLiteral("wechatMethod"), QStringLiteral("微信验证"),
                                           QStringLiteral("使用已绑定微信"), [self] {
                                               if (self) {
                                                   self->byThirdAuth(QStringLiteral("2"));
                                               }
                                           }));
        }
        if (_methods.thirdAuths.contains(1)) {
            _rows->addWidget(new MethodRow(QStringLiteral("qqMethod"), QStringLiteral("QQ验证"),
                                           QStringLiteral("使用已绑定QQ"), [self] {
                                               if (self) {
                                                   self->byThirdAuth(QStringLiteral("1"));
                                               }
                                           }));
        }
        if (_methods.appeal) {
            _rows->addWidget(new MethodRow(QStringLiteral("appealMethod"), QStringLiteral("手机号不可用"),
                                           QStringLiteral("联系客服协助处理"), [] {
                                               UrlLaunchUtil::open(DeploymentConfig::instance().webSiteUrl +
                                                                   QStringLiteral("/support/"));
                                           }));
        }
    }

    void rebuild() {
        AccountForm::clearRows(_rows);
        build();
    }

    // The user may close the dialog during either wait, so self is taken before the first one and
    // tested after each; no member may be touched before that test.
    QCoro::Task<void> open() {
        QPointer<VerifyMethodContent> self(this);
        // The outcome is not examined: after a failed refresh the list is built from the user
        // record as it stands.
        co_await Account::instance().updateUserInfo();
        if (!self) {
            co_return;
        }
        QCoro::Task<ResponseEntity> request = Http::request(API::mobileChangeMethods());
        const ResponseEntity response = co_await std::move(request);
        if (!self) {
            co_return;
        }
        // A refused request leaves _methods as it was, without a toast, and the list is still
        // rebuilt below.
        if (response.isSuccess()) {
            self->_methods = ChangeMobileVerifyMethodDialog::readMethods(response.data, self->_methods);
        }
        // The bound accounts of the user record stand in when the server names none.
        if (self->_methods.thirdAuths.isEmpty()) {
            const std::optional<UserEntity>& user = Account::instance().user();
            if (user && user->openQQ.value_or(false)) {
                self->_methods.thirdAuths.insert(1);
            }
            if (user && user->openWX.value_or(false)) {
                self->_methods.thirdAuths.insert(2);
            }
        }
        // Rebuilding also brings the SMS row up to date with the number from the refreshed user
        // record.
        self->rebuild();
    }

    // Static because its first step closes this very dialog: the rest runs when the widget may be
    // gone and must not use a member. byPassword is static for the same reason.
    static QCoro::Task<void> bySms() {
        co_await AccountForm::dismissTop();
        SmsVerifyDialog dialog;
        // purposeChangeMobile and useChangeTicket mark this as the proof of the old number, whose
        // result is a ticket for the new-number step.
        dialog.type = SmsVerifyDialog::purposeChangeMobile;
        dialog.useChangeTicket = true;
        ErrorZone::spawn(dialog.show());
    }

    static QCoro::Task<void> byPassword() {
        co_await AccountForm::dismissTop();
        ErrorZone::spawn(ChangeMobilePasswordVerifyDialog::show());
    }

    void byThirdAuth(const QString& authType) {
        // Stops before a login window is tried when no web view can start; authorise shows the
        // same alert if opening fails later.
        if (!_webviewAvailable) {
            AccountForm::showMissingWebviewAlert();
            return;
        }
        // One guarded pointer does two jobs: authorise drops the identity once the dialog has
        // gone, and verify uses it to decide whether there is a dialog to close.
        QPointer<QWidget> self(this);
        ErrorZone::spawn(AccountForm::authorise(
            authType, self, [self, authType](const QString& openId, const QString& unionId) {
                Json body = Json::object();
                body["verifyType"] = "THIRD_AUTH";
                body["authType"] = JsonUtil::s(authType);
                body["openId"] = JsonUtil::s(openId);
                body["unionId"] = JsonUtil::s(unionId);
                ErrorZone::spawn(verify(std::move(body), self));
            }));
    }

    QVBoxLayout* _rows = nullptr;
    ChangeMobileVerifyMethodDialog::Methods _methods;
    bool _webviewAvailable = false;
};

// The password proof: the typed password goes to verify, which closes this dialog and opens the
// next step when a ticket comes back.
class PasswordVerifyContent : public QWidget {
public:
    PasswordVerifyContent() {
        setObjectName(QStringLiteral("changeMobilePasswordVerifyDialog"));
        QLabel* title = nullptr;
        QLabel* subtitle = nullptr;
        QVBoxLayout* col = AccountForm::frame(
            this, QStringLiteral("passwordVerifyCard"), [] { OverlayManager::instance().close(); }, &title,
            &subtitle);
        title->setText(QStringLiteral("安全验证"));
        subtitle->setText(QStringLiteral("请输入登录密码，验证本人身份"));
        _password = AccountForm::passwordField(QStringLiteral("passwordField"));
        _password->edit()->setPlaceholderText(QStringLiteral("请输入登录密码"));
        col->addWidget(AccountForm::row(_password, 20));
        _confirm = AccountForm::addConfirmButton(
            col, [this] { TimingUtil::debounce(this, &PasswordVerifyContent::confirmPressed); }, 30, 30);
        // Connected after _confirm has been created, since the handler uses it. Five characters
        // leave the button grey, the sixth turns it on, and deleting one turns it off again.
        connect(_password->edit(), &QLineEdit::textChanged, this,
                [this] { _confirm->setActive(_password->edit()->text().size() >= 6); });
    }

private:
    void confirmPressed() {
        Json body = Json::object();
        body["verifyType"] = "PASSWORD";
        // The password is sent exactly as typed, without trimming, since spaces may be part of it.
        body["password"] = JsonUtil::s(_password->edit()->text());
        // The body is complete before the wait begins, so verify needs the widget only as the
        // dialog to close.
        ErrorZone::spawn(verify(std::move(body), QPointer<QWidget>(this)));
    }

    UnderlineTextField* _password = nullptr;
    RoundConfirmButton* _confirm = nullptr;
};

// The last step: a new number, the code sent to it and the ticket of the earlier proof.
// onTextFieldChanged is the single check behind the confirm button; both edits and the country
// choice lead to it.
class ResetMobileContent : public QWidget {
public:
    explicit ResetMobileContent(QString ticket) : _ticket(std::move(ticket)) {
        setObjectName(QStringLiteral("resetMobileDialog"));
        QLabel* title = nullptr;
        QLabel* subtitle = nullptr;
        QVBoxLayout* col = AccountForm::frame(
            this, QStringLiteral("resetMobileCard"), [] { OverlayManager::instance().close(); }, &title,
            &subtitle);
        title->setText(QStringLiteral("修改手机号码"));
        subtitle->setText(QStringLiteral("验证您的新手机号码，修改手机号码"));
        AccountForm::PhoneField phone =
            AccountForm::phoneField(PhoneNumberUtil::defaultOption(), [this] { onTextFieldChanged(); });
        _mobile = phone.field;
        _country = phone.country;
        _mobile->edit()->setPlaceholderText(QStringLiteral("请输入新的手机号码"));
        col->addWidget(AccountForm::row(_mobile, 20));
        _code = AccountForm::codeField(&_codeController, [this] { ErrorZone::spawn(onClickGetCode()); });
        connect(_code->edit(), &QLineEdit::textChanged, this, [this] { onTextFieldChanged(); });
        col->addWidget(AccountForm::row(_code, 6));
        _confirm = AccountForm::addConfirmButton(
            col, [this] { TimingUtil::debounce(this, &ResetMobileContent::confirmPressed); }, 30, 30);
        // Sets the button's first state now that all the fields exist; earlier calls return at the
        // check for fields still being built.
        onTextFieldChanged();
    }

private:
    QString mobileText() const { return _mobile->edit()->text(); }

    void onTextFieldChanged() {
        if (!_code || !_confirm) {
            return; // still being built
        }
        // The number is judged by the country chosen at this moment, so picking another country
        // can turn the button grey with the digits unchanged. The code must have exactly 6
        // characters.
        _confirm->setActive(PhoneNumberUtil::isValid(_country->option().code, mobileText()) &&
                            _code->edit()->text().size() == 6);
    }

    QCoro::Task<void> onClickGetCode() {
        // The code button can be pressed while the confirm button is still grey, so the number
        // needs its own check here.
        if (!PhoneNumberUtil::isValid(_country->option().code, mobileText())) {
            HUDUtil::showToast(QStringLiteral("请输入正确的手机号码"));
            co_return;
        }
        Json body = PhoneNumberUtil::params(_country->option(), mobileText());
        // The same purpose as the SMS proof in bySms; here the code goes to the new number.
        body["type"] = SmsVerifyDialog::purposeChangeMobile;
        // The controller is a member and dies with this widget, so the widget itself is the owner
        // that sendCode tests before touching it.
        const QPointer<QWidget> owner(this);
        QCoro::Task<void> send = AccountForm::sendCode(owner, &_codeController, std::move(body), true);
        co_await std::move(send);
    }

    // Reads the fields when the confirm runs. The ticket ties the new number to the proof given
    // earlier, so it must be the one this dialog was opened with.
    void confirmPressed() {
        Json body = Json::object();
        body["newCountryCode"] = JsonUtil::s(_country->option().code);
        body["newMobile"] = JsonUtil::s(mobileText());
        body["code"] = JsonUtil::s(_code->edit()->text());
        body["changeTicket"] = JsonUtil::s(_ticket);
        ErrorZone::spawn(resetMobile(std::move(body)));
    }

    // Static, with the whole request in body: it closes its own dialog along the way and must not
    // depend on a member. A refused request leaves the dialog open with its fields, so the user
    // can correct them.
    static QCoro::Task<void> resetMobile(Json body) {
        QCoro::Task<ResponseEntity> request = AccountForm::postWithLoading(API::resetMobile(), std::move(body));
        const ResponseEntity response = co_await std::move(request);
        if (!response.isSuccess()) {
            co_return;
        }
        // The account moved to the new number: this session ends, and the writer signs in again.
        HUDUtil::showToast(QStringLiteral("重置成功，需重新登陆"));
        // The account is cleared before the dialog closes, the route changes and the event fires,
        // so whatever reacts to those already finds the user signed out.
        co_await Account::instance().clear();
        // Closed by tag, which must match the one given in ResetMobileDialog::show; another dialog
        // on top is then not taken for this one.
        OverlayManager::instance().close(QStringLiteral("resetMobileDialog"));
        // Without a current router only the navigation is skipped; the logout event still fires.
        if (AppRouter* router = AppRouter::current()) {
            router->pushNamedAndRemoveAll(QStringLiteral("/"));
        }
        eventBus().fire(LogoutSuccessEvent{});
    }

    QString _ticket;
    GetCodeButtonController _codeController;
    UnderlineTextField* _mobile = nullptr;
    CountryCodeButton* _country = nullptr;
    UnderlineTextField* _code = nullptr;
    RoundConfirmButton* _confirm = nullptr;
};

// The SMS proof of the old number leads on to the new-number step.
const bool mobileChangeStepInstalled = [] {
    // Set while the program's static objects are initialised, so no setup call is needed. The hook
    // passes on the SMS proof's ticket, just as verify does for the other proofs.
    SmsVerifyDialog::mobileChangeDialog() = [](const QString& ticket) {
        ErrorZone::spawn(ResetMobileDialog::show(ticket));
    };
    return true;
}();
} // namespace

ChangeMobileVerifyMethodDialog::Methods ChangeMobileVerifyMethodDialog::readMethods(const Json& data,
                                                                                    Methods previous) {
    // A reply that is no object tells nothing about the methods, so the previous ones stay. Any
    // object replaces them all, even an empty one.
    if (!data.is_object()) {
        return previous;
    }
    Methods out;
    // The two flags lean opposite ways when missing or not boolean: password needs an explicit
    // true, appeal goes away only on an explicit false. An empty object therefore gives no
    // password row but keeps the appeal row.
    out.password = data.contains("password") && data["password"].is_boolean() && data["password"].get<bool>();
    out.appeal = !(data.contains("appeal") && data["appeal"].is_boolean() && !data["appeal"].get<bool>());
    if (data.contains("thirdAuths") && data["thirdAuths"].is_array()) {
        for (const Json& item : data["thirdAuths"]) {
            // Kinds may come as text or as numbers: "2", " 2 " and 2 all become 2. An entry that
            // is no whole number, such as "wx", is skipped and the rest still count.
            const QString text =
                item.is_string() ? JsonUtil::q(item.get<std::string>()) : JsonUtil::dumpQ(item);
            bool ok = false;
            const int kind = text.trimmed().toInt(&ok);
            if (ok) {
                out.thirdAuths.insert(kind);
            }
        }
    }
    return out;
}

QString ChangeMobileVerifyMethodDialog::ticketOf(const Json& data) {
    // A missing ticket or one that is not text comes out empty, which verify treats as a failed
    // proof.
    return AccountForm::textOf(data, "changeTicket");
}

QCoro::Task<void> ChangeMobileVerifyMethodDialog::show() {
    // Opened without a tag: this dialog is closed as the topmost one, by its close button or by
    // dismissTop.
    QCoro::Task<void> shown = AccountForm::show([] { return new VerifyMethodContent; }, QString());
    co_await std::move(shown);
}

QCoro::Task<void> ChangeMobilePasswordVerifyDialog::show() {
    QCoro::Task<void> shown = AccountForm::show([] { return new PasswordVerifyContent; }, QString());
    co_await std::move(shown);
}

QCoro::Task<void> ResetMobileDialog::show(QString changeTicket) {
    // The builder captures its own copy of the ticket, so it does not depend on this coroutine's
    // parameter.
    const QString ticket = changeTicket;
    QCoro::Task<void> shown = AccountForm::show([ticket] { return new ResetMobileContent(ticket); },
                                                QStringLiteral("resetMobileDialog"));
    co_await std::move(shown);
}
