/*
 * Builds the sign-in dialog and runs its ways in: phone number with an SMS code, phone number with
 * a password, and QQ or WeChat. Field edits feed one validity check that switches the confirm
 * button, while clicks go through debounced handlers that spawn coroutines. A reply with a token
 * goes to AccountForm::completeSignIn; a third-party account without a phone number goes on to
 * SmsVerifyDialog instead. The overlay tag ties the content to its overlay, and coroutines copy it
 * because the widget may be gone when they resume. Confirming and third-party sign-in both require
 * the agreement tick, whose state is kept in the Hive store.
 */
#include "pages/main/login_dialog.h"

#include "config/deployment_config.h"
#include "data/http/http.h"
#include "pages/main/account_form.h"
#include "pages/main/sms_verify_dialog.h"
#include "platform/overlay/overlay_manager.h"
#include "services/account/wechat_util.h"
#include "services/error_log/client_error_log_util.h"
#include "utils/error_zone.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "utils/timing_util.h"
#include "utils/url_launch_util.h"
#include "widget/country_code_button.h"
#include "widget/dialog_frame.h"
#include "widget/get_code_button.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"
#include "widget/text_fields.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {
// thirdPartyLogin turns these into the authType strings, "1" for qq and "2" for wechat.
enum class ThirdParty { qq, wechat };

// A one-line text that runs an action on a click.
MouseHover* textLink(const QString& name, const QString& text, int px, std::function<QColor()> color,
                     std::function<void()> onTap) {
    auto* link = new MouseHover;
    link->setObjectName(name);
    link->setAccessibleName(text);
    QFont f = link->font();
    f.setPixelSize(px);
    link->setFont(f);
    const QFontMetrics fm(f);
    // The size is measured once from this text and font, so a link whose text changed later would
    // need measuring again.
    link->setFixedSize(fm.horizontalAdvance(text) + 2, fm.height() + 6);
    // The colour is passed as a function and called on each paint, so a repaint after a theme
    // change picks up the new colour.
    link->setPainter([text, color, link](QPainter& p, const QRect& r, bool) {
        p.setFont(link->font());
        p.setPen(color());
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text);
    });
    link->setOnTap([onTap = std::move(onTap)](QWidget*, QPoint) { onTap(); });
    return link;
}

// The round QQ or WeChat button.
MouseHover* thirdPartyButton(const QString& name, const QString& label, const QString& asset,
                             QColor background, std::function<void()> onTap) {
    auto* button = new MouseHover;
    button->setObjectName(name);
    button->setAccessibleName(label);
    button->setFixedSize(40, 40);
    button->setPainter([asset, background](QPainter& p, const QRect& r, bool hovering) {
        p.setPen(Qt::NoPen);
        p.setBrush(hovering ? background.darker(108) : background);
        p.drawEllipse(QRectF(r));
        // The icon is rendered for the device pixel ratio of the painted surface, which keeps it
        // sharp on scaled screens.
        const QImage icon = SvgAssetWidget::render(asset, QSizeF(20, SvgAssetWidget::heightFor(asset, 20)),
                                                   Qt::white, p.device()->devicePixelRatioF());
        // Centring needs logical units, not bitmap pixels: a 20-wide icon in the 40-wide button
        // starts at (40 - 20) / 2 = 10, whatever the screen scale.
        const QSizeF s = icon.deviceIndependentSize();
        p.drawImage(QPointF((r.width() - s.width()) / 2, (r.height() - s.height()) / 2), icon);
    });
    button->setOnTap([onTap = std::move(onTap)](QWidget*, QPoint) { onTap(); });
    return button;
}

// The dialog's widget. Its two modes share one set of child widgets that are shown or hidden, so
// nothing is rebuilt on a switch.
class LoginDialogContent : public QWidget {
public:
    explicit LoginDialogContent(QString tag) : _tag(std::move(tag)) {
        setObjectName(QStringLiteral("loginDialog"));
        // Has to come first: the lines below use _tick, and applyMode uses the labels, rows and
        // links that build creates.
        build();
        // 1. the web-view check answers at once; 2. the stored tick
        _webviewAvailable = WechatUtil::isWebviewAvailable();
        // Without a stored value the tick starts off, so sign-in is refused until the writer ticks
        // it.
        _agreementAccepted = HiveUtil().getBool(QString::fromLatin1(LoginDialog::agreementKey), false);
        _tick->setAccessibleChecked(_agreementAccepted);
        applyMode();
    }

private:
    // Creates the rows from top to bottom. The confirm button comes after the input fields, so a
    // change callback fired during building finds _confirm null and returns.
    void build() {
        QVBoxLayout* col = AccountForm::frame(
            this, QStringLiteral("loginCard"), [this] { close(); }, &_title, &_subtitle);

        AccountForm::PhoneField phone =
            AccountForm::phoneField(PhoneNumberUtil::defaultOption(), [this] { onTextFieldChanged(); });
        _mobile = phone.field;
        _countryButton = phone.country;
        col->addWidget(AccountForm::row(_mobile));

        _password = AccountForm::passwordField(QStringLiteral("passwordField"));
        connect(_password->edit(), &QLineEdit::textChanged, this, [this] { onTextFieldChanged(); });
        // The row is kept as well as the field, because applyMode hides the whole row and not just
        // the input inside it.
        _passwordRow = AccountForm::row(_password, 6);
        col->addWidget(_passwordRow);

        // The controller goes both to this field and to AccountForm::sendCode, which links the
        // request to the button beside the input.
        _code = AccountForm::codeField(&_codeController, [this] { ErrorZone::spawn(onClickGetCode()); });
        connect(_code->edit(), &QLineEdit::textChanged, this, [this] { onTextFieldChanged(); });
        _codeRow = AccountForm::row(_code, 6);
        col->addWidget(_codeRow);
        // No change handler is connected here: the invite code is optional and has no part in the
        // validity check.
        _invite = new UnderlineTextField(QStringLiteral("请输入邀请码(非必填)"), 32);
        _invite->setObjectName(QStringLiteral("inviteField"));
        _invite->edit()->setObjectName(QStringLiteral("inviteInput"));
        _inviteRow = AccountForm::row(_invite, 6);
        col->addWidget(_inviteRow);

        // the link row: mode switch at the left, "忘记密码?" at the right in password mode
        auto* links = new QWidget;
        auto* linkRow = new QHBoxLayout(links);
        linkRow->setContentsMargins(30, 10, 30, 0);
        // Two links share one object name, and applyMode shows one at a time. Each names the mode
        // it leads to, so "密码登录" is the link seen in SMS mode.
        _modeSwitchSms = textLink(QStringLiteral("modeSwitch"), QStringLiteral("密码登录"), 12,
                                  ThemeUtil::accentColor, [this] { switchMode(); });
        _modeSwitchPwd = textLink(QStringLiteral("modeSwitch"), QStringLiteral("注册 | 手机验证码登录"), 12,
                                  ThemeUtil::accentColor, [this] { switchMode(); });
        _forgot = textLink(QStringLiteral("forgotPassword"), QStringLiteral("忘记密码?"), 12,
                           ThemeUtil::placeholderColor, [this] { ErrorZone::spawn(onForgotPassword()); });
        linkRow->addWidget(_modeSwitchSms);
        linkRow->addWidget(_modeSwitchPwd);
        linkRow->addStretch(1);
        linkRow->addWidget(_forgot);
        col->addWidget(links);

        // the agreement line
        auto* agreement = new QWidget;
        auto* agreementRow = new QHBoxLayout(agreement);
        agreementRow->setContentsMargins(30, 14, 30, 0);
        agreementRow->setSpacing(2);
        _tick = new MouseHover;
        _tick->setObjectName(QStringLiteral("agreementTick"));
        _tick->setAccessibleName(QStringLiteral("同意用户协议和隐私政策"));
        _tick->setAccessibleRole(QAccessible::CheckBox);
        _tick->setFixedSize(18, 18);
        _tick->setPainter([this](QPainter& p, const QRect& r, bool) {
            // The 18 x 18 widget is inset by 2 on each side, leaving a 14 x 14 box. The check
            // mark's points are offsets from that box's corner and must change with its size.
            const QRectF box = QRectF(r).adjusted(2, 2, -2, -2);
            if (_agreementAccepted) {
                p.setPen(Qt::NoPen);
                p.setBrush(ThemeUtil::accentColor());
                p.drawRoundedRect(box, 3, 3);
                QPen pen(Qt::white, 1.6);
                pen.setCapStyle(Qt::RoundCap);
                p.setPen(pen);
                p.drawPolyline(QPolygonF({box.topLeft() + QPointF(3, 7), box.topLeft() + QPointF(6, 10),
                                          box.topLeft() + QPointF(11, 4)}));
            } else {
                p.setPen(QPen(ThemeUtil::placeholderColor(), 1));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(box, 3, 3);
            }
        });
        _tick->setOnTap([this](QWidget*, QPoint) { saveConfirmAgreementState(); });
        agreementRow->addWidget(_tick);
        agreementRow->addSpacing(4);
        // The sentence toggles the tick just as the box does, giving a larger target than 18
        // pixels.
        agreementRow->addWidget(textLink(QStringLiteral("agreementText"), QStringLiteral("我已阅读并同意"),
                                         12, ThemeUtil::placeholderColor,
                                         [this] { saveConfirmAgreementState(); }));
        agreementRow->addWidget(textLink(QStringLiteral("userAgreementLink"), QStringLiteral("《用户协议》"),
                                         12, ThemeUtil::accentColor,
                                         [] { openSitePage(QStringLiteral("/legal/useragreement.html")); }));
        // Plain text, but textLink calls its action on a click, so it gets an empty one.
        agreementRow->addWidget(textLink(QStringLiteral("agreementAnd"), QStringLiteral("和"), 12,
                                         ThemeUtil::placeholderColor, [] {}));
        agreementRow->addWidget(textLink(QStringLiteral("privacyPolicyLink"), QStringLiteral("《隐私政策》"),
                                         12, ThemeUtil::accentColor,
                                         [] { openSitePage(QStringLiteral("/legal/privacypolicy.html")); }));
        agreementRow->addStretch(1);
        col->addWidget(agreement);

        // The debounce helper takes the object and a member function, hence the small void
        // wrappers such as confirmPressed that spawn the coroutines.
        _confirm = new RoundConfirmButton(
            [this] { TimingUtil::debounce(this, &LoginDialogContent::confirmPressed); });
        auto* confirmRow = new QHBoxLayout;
        confirmRow->setContentsMargins(0, 20, 0, 0);
        confirmRow->addStretch(1);
        confirmRow->addWidget(_confirm);
        confirmRow->addStretch(1);
        col->addLayout(confirmRow);

        auto* third = new QHBoxLayout;
        third->setContentsMargins(0, 24, 0, 24);
        third->setSpacing(24);
        third->addStretch(1);
        third->addWidget(
            thirdPartyButton(QStringLiteral("wechatLoginButton"), QStringLiteral("微信登录"),
                             QStringLiteral("assets/svgs/wechat_fill.svg"), QColor::fromRgba(0xFF07C160),
                             [this] { TimingUtil::debounce(this, &LoginDialogContent::wechatPressed); }));
        third->addWidget(
            thirdPartyButton(QStringLiteral("qqLoginButton"), QStringLiteral("QQ登录"),
                             QStringLiteral("assets/svgs/qq_fill.svg"), QColor::fromRgba(0xFF12B7F5),
                             [this] { TimingUtil::debounce(this, &LoginDialogContent::qqPressed); }));
        third->addStretch(1);
        col->addLayout(third);
    }

    // The path has to begin with a slash, as it is appended to the configured site address
    // unchanged.
    static void openSitePage(const QString& path) {
        UrlLaunchUtil::open(DeploymentConfig::instance().webSiteUrl + path);
    }

    // Brings headings, rows and links in line with _passwordMode. It ends with the validity check
    // because the second required field differs between the modes.
    void applyMode() {
        if (_passwordMode) {
            _title->setText(QStringLiteral("密码登录"));
            _subtitle->setText(QStringLiteral("输入您的手机号和密码，完成登录"));
        } else {
            _title->setText(QStringLiteral("手机验证码登录"));
            _subtitle->setText(QStringLiteral("未注册的手机号码将会自动注册"));
        }
        // The dialog is named by its heading.
        setAccessibleName(_title->text());
        _passwordRow->setVisible(_passwordMode);
        _codeRow->setVisible(!_passwordMode);
        _inviteRow->setVisible(!_passwordMode);
        _modeSwitchSms->setVisible(!_passwordMode);
        _modeSwitchPwd->setVisible(_passwordMode);
        _forgot->setVisible(_passwordMode);
        onTextFieldChanged();
    }

    // Text in the fields being hidden is not cleared, so it is there again after switching back.
    void switchMode() {
        _passwordMode = !_passwordMode;
        applyMode();
    }

    QString mobileText() const { return _mobile->edit()->text(); }
    const CountryCodeOption& country() const { return _countryButton->option(); }

    // Confirm becomes active with a valid phone number plus the current mode's second field: a
    // password of at least 6 characters or a code of exactly 6. A five-character password keeps it
    // inactive. Just the length of the code is checked, not that it consists of digits.
    void onTextFieldChanged() {
        if (!_confirm) {
            return; // still being built
        }
        const bool valid = PhoneNumberUtil::isValid(country().code, mobileText());
        const bool secondOk =
            _passwordMode ? _password->edit()->text().size() >= 6 : _code->edit()->text().size() == 6;
        _confirm->setActive(valid && secondOk);
    }

    // Flips the state in memory, for accessibility and on screen at once; the write to the store
    // runs in the background and is not awaited.
    void saveConfirmAgreementState() {
        _agreementAccepted = !_agreementAccepted;
        _tick->setAccessibleChecked(_agreementAccepted);
        _tick->update();
        const bool accepted = _agreementAccepted;
        ErrorZone::spawn(storeAgreement(accepted));
    }

    // Static, so it uses nothing of the dialog and does not depend on it staying open until the
    // write ends.
    static QCoro::Task<void> storeAgreement(bool accepted) {
        // The store and the key outlive the write: it takes them by reference.
        const HiveUtil hive;
        const QString key = QString::fromLatin1(LoginDialog::agreementKey);
        QCoro::Task<void> storing = hive.setBool(key, accepted);
        co_await std::move(storing);
        // The same consent also switches the upload of client error logs, so unticking turns that
        // off too. It runs after the write, and an exception from the write would skip it.
        QCoro::Task<void> switching = ClientErrorLogUtil::instance().setUploadEnabled(accepted);
        co_await std::move(switching);
    }

    // Called before the confirm and third-party requests. Requesting a code and resetting a
    // password do not pass through it.
    bool requireAgreement() const {
        if (!_agreementAccepted) {
            HUDUtil::showToast(QStringLiteral("请阅读并同意用户协议和隐私政策"));
            return false;
        }
        return true;
    }

    void close() { OverlayManager::instance().close(_tag); }

    // Checks the number itself, because the confirm button's state says nothing about the code
    // button: a code can be requested while confirm is still inactive.
    QCoro::Task<void> onClickGetCode() {
        if (!PhoneNumberUtil::isValid(country().code, mobileText())) {
            HUDUtil::showToast(QStringLiteral("请输入正确的手机号码"));
            co_return;
        }
        Json body = PhoneNumberUtil::params(country(), mobileText());
        body["type"] = 1;
        // The sign-in dialog shows its own text, whatever the reply says.
        const QPointer<QWidget> owner(this);
        QCoro::Task<void> send = AccountForm::sendCode(owner, &_codeController, std::move(body), false);
        co_await std::move(send);
    }

    void confirmPressed() { ErrorZone::spawn(onClickConfirm()); }
    void qqPressed() { ErrorZone::spawn(thirdPartyLogin(ThirdParty::qq)); }
    void wechatPressed() { ErrorZone::spawn(thirdPartyLogin(ThirdParty::wechat)); }

    // Both modes start from the same phone parameters and then differ in the second field and the
    // endpoint. The device parameters are appended last, for either mode.
    QCoro::Task<void> onClickConfirm() {
        if (!requireAgreement()) {
            co_return;
        }
        Json body = PhoneNumberUtil::params(country(), mobileText());
        // A pointer because the endpoint is chosen in the branches below; both branches set it
        // before it is dereferenced.
        const API* api = nullptr;
        if (_passwordMode) {
            // The password is sent exactly as typed, blanks included, unlike the invite code
            // below.
            body["password"] = _password->edit()->text().toStdString();
            api = &API::authPwdLogin();
        } else {
            body["code"] = _code->edit()->text().toStdString();
            // Trimmed and upper-cased, so " ab12 " is sent as "AB12". Blank input leaves the
            // inviteCode key out instead of sending an empty string.
            const QString invite = _invite->edit()->text().trimmed().toUpper();
            if (!invite.isEmpty()) {
                body["inviteCode"] = invite.toStdString();
            }
            api = &API::authMobileLogin();
        }
        AccountForm::appendDeviceParameters(body);
        co_await signIn(*api, std::move(body));
    }

    // Sends a sign-in request and, with a token in the reply, completes the sign-in.
    QCoro::Task<void> signIn(const API& api, Json body) {
        // The dialog can be closed while the request is running. The QPointer then turns null, and
        // the copied tag stays usable, so nothing after the await reads a member.
        QPointer<LoginDialogContent> self(this);
        const QString tag = _tag;
        QCoro::Task<ResponseEntity> request = AccountForm::postWithLoading(api, std::move(body));
        const ResponseEntity response = co_await std::move(request);
        if (!response.isSuccess()) {
            co_return;
        }
        const QString token = AccountForm::tokenOf(response);
        QCoro::Task<bool> complete = AccountForm::completeSignIn(token, tag, QPointer<QWidget>(self.data()));
        co_await std::move(complete);
    }

    // The agreement is checked first, then the web view that the authorisation page needs, so a
    // missing web view is reported only to someone who has agreed.
    QCoro::Task<void> thirdPartyLogin(ThirdParty kind) {
        QPointer<LoginDialogContent> self(this);
        if (!requireAgreement()) {
            co_return;
        }
        if (!_webviewAvailable) {
            AccountForm::showMissingWebviewAlert();
            co_return;
        }
        // The same string selects the provider for the authorisation page and is sent again as
        // authType in the sign-in request.
        const QString authType = kind == ThirdParty::qq ? QStringLiteral("1") : QStringLiteral("2");
        QCoro::Task<void> authorising =
            AccountForm::authorise(authType, QPointer<QWidget>(self.data()),
                                   [self, authType](const QString& openId, const QString& unionId) {
                                       ErrorZone::spawn(self->thirdLogin(authType, openId, unionId));
                                   });
        co_await std::move(authorising);
    }

    // The strings are taken by value because the authorisation callback receives references, which
    // need not last while this coroutine is suspended.
    QCoro::Task<void> thirdLogin(QString authType, QString openId, QString unionId) {
        QPointer<LoginDialogContent> self(this);
        const QString tag = _tag;
        Json body = Json::object();
        body["authType"] = authType.toStdString();
        body["openId"] = openId.toStdString();
        body["unionId"] = unionId.toStdString();
        AccountForm::appendDeviceParameters(body);
        // The body is passed without a move because the unbound branch below needs it again for
        // the phone binding.
        QCoro::Task<ResponseEntity> request = AccountForm::post(API::authThirdLogin(), body);
        const ResponseEntity response = co_await std::move(request);
        if (!response.isSuccess()) {
            HUDUtil::showToast(response.message);
            co_return;
        }
        // A successful reply with null or an empty string means the account has no phone number;
        // other data is handed to tokenOf.
        const bool unbound = response.data.is_null() ||
                             (response.data.is_string() && response.data.get<std::string>().empty());
        if (unbound) {
            // No phone number on that account yet: bind one, which finishes the sign-in.
            co_await HUDUtil::dismiss();
            if (!self) {
                co_return; // the writer closed the sign-in dialog meanwhile
            }
            // Waits for this dialog to be dismissed so that the two do not overlap. From here on
            // just locals are used, since the widget may no longer exist.
            QCoro::Task<void> closing = OverlayManager::instance().dismiss(tag);
            co_await std::move(closing);
            SmsVerifyDialog dialog;
            dialog.type = SmsVerifyDialog::purposeBindMobile;
            // Hands over the provider's ids and the device parameters, so the binding request can
            // refer to the same third-party account.
            dialog.params = body;
            dialog.useChangeTicket = false;
            ErrorZone::spawn(dialog.show());
            co_return;
        }
        const QString token = AccountForm::tokenOf(response);
        QCoro::Task<bool> complete = AccountForm::completeSignIn(token, tag, QPointer<QWidget>(self.data()));
        co_await std::move(complete);
    }

    // Replaces this dialog with the password reset. The tag is copied first, and no member is
    // touched after the dismissal.
    QCoro::Task<void> onForgotPassword() {
        const QString tag = _tag;
        QCoro::Task<void> closing = OverlayManager::instance().dismiss(tag);
        co_await std::move(closing);
        SmsVerifyDialog dialog;
        dialog.type = SmsVerifyDialog::purposeResetPassword;
        ErrorZone::spawn(dialog.show());
    }

    // The key under which the overlay manager knows this dialog; closing and dismissing both go
    // through it.
    QString _tag;
    GetCodeButtonController _codeController;
    bool _passwordMode = false;
    bool _agreementAccepted = false;
    // Read once in the constructor, so a web view installed while the dialog is open is noticed
    // when it is next opened.
    bool _webviewAvailable = false;
    // The widget pointers are filled in by build and are not deleted here: widgets placed in the
    // layouts belong to Qt's parent-child tree.
    QLabel* _title = nullptr;
    QLabel* _subtitle = nullptr;
    UnderlineTextField* _mobile = nullptr;
    CountryCodeButton* _countryButton = nullptr;
    UnderlineTextField* _password = nullptr;
    UnderlineTextField* _code = nullptr;
    UnderlineTextField* _invite = nullptr;
    QWidget* _passwordRow = nullptr;
    QWidget* _codeRow = nullptr;
    QWidget* _inviteRow = nullptr;
    MouseHover* _modeSwitchSms = nullptr;
    MouseHover* _modeSwitchPwd = nullptr;
    MouseHover* _forgot = nullptr;
    MouseHover* _tick = nullptr;
    // Null until build creates it, which onTextFieldChanged uses as its sign that building is
    // still under way.
    RoundConfirmButton* _confirm = nullptr;
};
} // namespace

// The content is created by the factory, not here. The content and the overlay must get the same
// tag, or the close button would address a different overlay.
QCoro::Task<void> LoginDialog::show(QString tag) {
    const QString shownTag = tag;
    QCoro::Task<void> shown = AccountForm::show([shownTag] { return new LoginDialogContent(shownTag); }, tag);
    co_await std::move(shown);
}
