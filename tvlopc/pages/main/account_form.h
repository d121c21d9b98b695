#pragma once
// The pieces the sign-in, SMS and password dialogs share: the card with its close button and
// heading, the phone field led by the calling-code button, the code field with its code
// button, the password field with its eye, the round confirm button, and the end of every
// sign-in (token, user record, merge, close).
#include "utils/phone_number_util.h"
#include "widget/press_control.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class CountryCodeButton;
class DialogCard;
class GetCodeButton;
class GetCodeButtonController;
class MouseHover;
class QLabel;
class QPainter;
class QLineEdit;
class QVBoxLayout;
class UnderlineTextField;

// The round button with the forward arrow: accent blue while active, grey #D4DAE0 otherwise.
// For the keyboard and a reader the button "确认", a Tab stop and the dialog's default action
// (Enter in a field presses it); while grey it reads as unavailable and a key does nothing.
class RoundConfirmButton : public PressableWidget {
public:
    explicit RoundConfirmButton(std::function<void()> onPress, QWidget* parent = nullptr);
    void setActive(bool active);
    bool isActive() const { return _active; }

    bool canPress() const override { return static_cast<bool>(_onPress); }
    void press() override {
        if (_active) _onPress();
    }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    std::function<void()> _onPress;
    bool _active = false;
};

class AccountForm {
public:
    static constexpr int cardWidth = 350;
    static constexpr int fieldWidth = 290;

    // Fills the content with the card: a close button at the top right running onClose, then
    // the heading and the line under it (labels "formTitle" and "formSubtitle"). Returns the
    // card's column for the fields.
    static QVBoxLayout* frame(QWidget* content, const QString& cardName, std::function<void()> onClose,
                              QLabel** title, QLabel** subtitle);
    // Paints an asset icon of that width in the colour, centred on a point.
    static void drawIcon(QPainter& p, const QString& asset, double width, const QColor& color,
                         QPointF centre);
    // The panel of the account pages: a card 400 wide and the dialog height high (75 % of the
    // window, at most 620) with a top bar (title, close button running onClose) over a
    // scrolling column; titleTrailing (taken over) follows the title. Returns that column;
    // rebuilds empty it with clearRows.
    static QVBoxLayout* panel(QWidget* content, const QString& cardName, const QString& title,
                              std::function<void()> onClose, QWidget* titleTrailing = nullptr);
    static void clearRows(QVBoxLayout* rows);
    // Adds a settings row: the title, the value (or the trailing view, taken over) and the
    // action button running tap (none without tap).
    static void addRow(QVBoxLayout* rows, const QString& title, const QString& value, const QString& action,
                       std::function<void()> tap, QWidget* trailing = nullptr);
    // A one-pixel line in the separator colour.
    static QWidget* separator();
    // A field's text as it was sent: the request body's value of a key, or the empty text.
    static QString textOf(const Json& object, const char* key);
    // Adds the round confirm button, centred, with room above and below.
    static RoundConfirmButton* addConfirmButton(QVBoxLayout* column, std::function<void()> onPress, int above,
                                                int below);

    struct PhoneField {
        UnderlineTextField* field = nullptr;
        CountryCodeButton* country = nullptr;
    };
    // The number field (digits only) led by the calling-code button; a picked code replaces
    // the button's choice and the field's limit before onChanged runs.
    static PhoneField phoneField(const CountryCodeOption& option, std::function<void()> onChanged);
    // The 6-digit code field with the code button at its end.
    static UnderlineTextField* codeField(GetCodeButtonController* controller, std::function<void()> onGetCode,
                                         GetCodeButton** button = nullptr);
    // The password field (18 characters, hidden) with the eye button that shows it.
    static UnderlineTextField* passwordField(const QString& objectName);
    // The field's row inside the content margins.
    static QWidget* row(QWidget* child, int topSpacing = 0);

    // Opens a dialog's content centred over the dimmed mask, which does not close it (nor does
    // the back key); completes once it has closed.
    static QCoro::Task<void> show(std::function<QWidget*()> builder, QString tag);
    // Closes the most recent dialog; completes once it has gone.
    static QCoro::Task<void> dismissTop();
    // The alert shown instead of QQ and WeChat when no web view can start.
    static void showMissingWebviewAlert();
    // Opens the QQ ("1") or WeChat ("2") authorisation window. A complete identity reaches
    // onIdentity while owner lives; an incomplete one toasts "QQ授权失败" or "微信授权失败";
    // a window that cannot open shows the missing-web-view alert.
    static QCoro::Task<void>
    authorise(QString authType, QPointer<QWidget> owner,
              std::function<void(const QString& openId, const QString& unionId)> onIdentity);
    // The device fields of the sign-in requests, appended in their order.
    static void appendDeviceParameters(Json& body);

    // POSTs the body to the endpoint through the request road.
    static QCoro::Task<struct ResponseEntity> post(const class API& api, Json body);
    // The same under the loading view; a refused request toasts its message (which ends the
    // loading view). The reply either way.
    static QCoro::Task<struct ResponseEntity> postWithLoading(const class API& api, Json body);
    // A change of the user's data: postWithLoading, then the user record refreshed. Accepted
    // and refreshed: the loading view ends, rebuild runs while owner lives and
    // UserInfoUpdatedEvent fires; a failed refresh toasts the change's reply message. True
    // when the change was accepted and refreshed.
    static QCoro::Task<bool> changeUserData(const class API& api, Json body, QPointer<QWidget> owner,
                                            std::function<void()> rebuild);
    // Sends a code request and drives the code button: unclickable while it runs, counting
    // down after success, clickable again after a refusal (whose message is toasted). The
    // success toast is the reply's trimmed message when replyMessage is set and it has one,
    // else "获取验证码成功". The button is touched only while owner lives.
    static QCoro::Task<void> sendCode(QPointer<QWidget> owner, GetCodeButtonController* controller, Json body,
                                      bool replyMessage);

    // The token of a sign-in or bind reply: its data as non-empty text; empty otherwise.
    static QString tokenOf(const struct ResponseEntity& response);
    // Ends a sign-in with the reply's token: saveToken, updateUserInfo(isLogin), the merge
    // started, the loading view dismissed, then the dialog closed by its tag (unless the
    // writer closed it meanwhile: then nothing else is closed in its place). A reply
    // without a token never reaches the session. False (after a toast) when the dialog
    // stays open.
    static QCoro::Task<bool> completeSignIn(QString token, QString dialogTag, QPointer<QWidget> dialog);
};
