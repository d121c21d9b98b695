/*
 * Shows the account card from the user that Account holds and runs the actions behind its rows.
 * The constructor fills the rows at once, then refresh() asks for newer user data and builds them
 * again. The mobile, password and device rows close this dialog before they open their own. The QQ
 * and WeChat rows work in place: bind() chooses between the unbind question and the web-view
 * sign-in, and both ways end in send(), which rebuilds the rows after an accepted change.
 */
#include "pages/main/edit_account_dialog.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/main/account_form.h"
#include "pages/main/change_mobile_dialogs.h"
#include "pages/main/edit_device_dialog.h"
#include "pages/main/sms_verify_dialog.h"
#include "platform/overlay/overlay_manager.h"
#include "services/account/wechat_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/string_util.h"
#include "widget/custom_alert_dialog.h"

#include <QPointer>
#include <QVBoxLayout>

namespace {
// Showing, closing and leadOn() must use this same tag, or the close button and the row actions
// would miss the open dialog.
constexpr const char* dialogTag = "editAccountDialog";

// Gives the name that goes into the unbind question. An unknown code gives an empty string, which
// leaves the question without a name.
QString kindName(const QString& authType) {
    if (authType == QLatin1String("1")) {
        return QStringLiteral("QQ");
    }
    if (authType == QLatin1String("2")) {
        return QStringLiteral("微信");
    }
    if (authType == QLatin1String("3")) {
        return QStringLiteral("微博");
    }
    if (authType == QLatin1String("4")) {
        return QStringLiteral("苹果");
    }
    return {};
}

// Closes this dialog, then opens the next one: one account dialog is open at a time.
QCoro::Task<void> leadOn(std::function<void()> next) {
    const QString tag = QString::fromLatin1(dialogTag);
    QCoro::Task<void> closing = OverlayManager::instance().dismiss(tag);
    co_await std::move(closing);
    // next was taken by value, so it lives in the coroutine and can still run when the widget that
    // held the tap callback is gone.
    next();
}

class EditAccountContent : public QWidget {
public:
    EditAccountContent() {
        setObjectName(QStringLiteral("editAccountDialog"));
        _rows = AccountForm::panel(this, QStringLiteral("editAccountCard"), QStringLiteral("账号管理"),
                                   [] { OverlayManager::instance().close(QString::fromLatin1(dialogTag)); });
        build();
        // Asked once per dialog and kept. bind() reads it only before a new binding, so unbinding
        // works without a web view.
        _webviewAvailable = WechatUtil::isWebviewAvailable();
        ErrorZone::spawn(refresh());
    }

private:
    // Appends to _rows without clearing them. With no user, or with the fields unset, the mobile
    // number is empty and both identities show as not bound.
    void build() {
        const std::optional<UserEntity>& user = Account::instance().user();
        const QString mobile = user ? user->mobile.value_or(QString()) : QString();
        const bool qq = user && user->openQQ.value_or(false);
        const bool wx = user && user->openWX.value_or(false);
        // This callback and the next two capture nothing of the widget, because leadOn() closes
        // the dialog before the following one opens.
        addRow(QStringLiteral("手机号码"), StringUtil::concealMobile(mobile), QStringLiteral("修改"), [] {
            ErrorZone::spawn(leadOn([] { ErrorZone::spawn(ChangeMobileVerifyMethodDialog::show()); }));
        });
        addRow(QStringLiteral("登录密码"), QStringLiteral("******"), QStringLiteral("修改"), [] {
            ErrorZone::spawn(leadOn([] {
                SmsVerifyDialog dialog;
                dialog.type = SmsVerifyDialog::purposeResetPassword;
                dialog.useChangeTicket = false;
                ErrorZone::spawn(dialog.show());
            }));
        });
        addRow(QStringLiteral("登录设备"), QString(), QStringLiteral("管理"),
               [] { ErrorZone::spawn(leadOn([] { ErrorZone::spawn(EditDeviceDialog::show()); })); });
        _rows->addSpacing(6);
        _rows->addWidget(AccountForm::separator());
        _rows->addSpacing(6);
        // The two binding rows keep this dialog open and call back into it, so they hold the
        // widget weakly and check it on each tap.
        QPointer<EditAccountContent> self(this);
        addRow(QStringLiteral("QQ"), qq ? QStringLiteral("已绑定") : QStringLiteral("未绑定"),
               qq ? QStringLiteral("解绑") : QStringLiteral("绑定"), [self] {
                   if (self) {
                       self->bind(QStringLiteral("1"));
                   }
               });
        addRow(QStringLiteral("微信"), wx ? QStringLiteral("已绑定") : QStringLiteral("未绑定"),
               wx ? QStringLiteral("解绑") : QStringLiteral("绑定"), [self] {
                   if (self) {
                       self->bind(QStringLiteral("2"));
                   }
               });
    }

    void addRow(const QString& title, const QString& value, const QString& action,
                std::function<void()> tap) {
        AccountForm::addRow(_rows, title, value, action, std::move(tap));
    }

    // The rows must be cleared first, since build() only appends and would otherwise show each row
    // twice.
    void rebuild() {
        AccountForm::clearRows(_rows);
        build();
    }

    // A QCoro task runs inside the call up to its first suspension, so _rows must be set before
    // the constructor spawns this. After the wait only self may be used, as the dialog can close
    // meanwhile.
    QCoro::Task<void> refresh() {
        QPointer<EditAccountContent> self(this);
        co_await Account::instance().updateUserInfo();
        if (self) {
            self->rebuild();
        }
    }

    // The state is read at the tap, not taken from the button text. "1" looks at openQQ and any
    // other code at openWX: "2" with openWX true asks to unbind, while "2" with openWX false or
    // unset goes on to authorise().
    void bind(const QString& authType) {
        const std::optional<UserEntity>& user = Account::instance().user();
        const bool qq = authType == QLatin1String("1");
        const bool bound = user && (qq ? user->openQQ : user->openWX).value_or(false);
        if (bound) {
            showUnbindDialog(authType);
            return;
        }
        if (!_webviewAvailable) {
            AccountForm::showMissingWebviewAlert();
            return;
        }
        ErrorZone::spawn(authorise(authType));
    }

    // authType is a copy because the sign-in outlasts the caller's string. The two ids it yields
    // are sent with the code to bind the identity.
    QCoro::Task<void> authorise(QString authType) {
        QPointer<EditAccountContent> self(this);
        QCoro::Task<void> authorising =
            AccountForm::authorise(authType, QPointer<QWidget>(this),
                                   [self, authType](const QString& openId, const QString& unionId) {
                                       Json body = Json::object();
                                       body["authType"] = JsonUtil::s(authType);
                                       body["openId"] = JsonUtil::s(openId);
                                       body["unionId"] = JsonUtil::s(unionId);
                                       ErrorZone::spawn(self->send(API::userBindThird(), std::move(body)));
                                   });
        co_await std::move(authorising);
    }

    void showUnbindDialog(const QString& authType) {
        CustomAlertDialog alert;
        alert.title = QStringLiteral("温馨提示");
        alert.content =
            QStringLiteral("是否解除") + kindName(authType) + QStringLiteral("绑定，解除后可重新绑定");
        alert.cancelText = QStringLiteral("取消");
        alert.confirmText = QStringLiteral("解除");
        alert.dismissible = false;
        QPointer<EditAccountContent> self(this);
        alert.onConfirm = [self, authType] {
            if (!self) {
                return;
            }
            // Unbinding names only the kind of identity; no openId or unionId is sent, unlike when
            // binding.
            Json body = Json::object();
            body["authType"] = JsonUtil::s(authType);
            ErrorZone::spawn(self->send(API::userUnbindThird(), std::move(body)));
        };
        alert.show();
    }

    // Binds or unbinds; an accepted change shows itself in the rows, no toast.
    QCoro::Task<void> send(const API& api, Json body) {
        QPointer<EditAccountContent> self(this);
        QCoro::Task<bool> changing =
            AccountForm::changeUserData(api, std::move(body), QPointer<QWidget>(this), [self] { self->rebuild(); });
        co_await std::move(changing);
    }

    // The row layout of the card, set by the constructor before build() first uses it.
    QVBoxLayout* _rows = nullptr;
    bool _webviewAvailable = false;
};
} // namespace

QCoro::Task<void> EditAccountDialog::show() {
    QCoro::Task<void> shown =
        AccountForm::show([] { return new EditAccountContent; }, QString::fromLatin1(dialogTag));
    co_await std::move(shown);
}
