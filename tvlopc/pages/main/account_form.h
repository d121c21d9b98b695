#pragma once
// The pieces the sign-in, SMS and password dialogs share: the card with its close button and
// heading, the phone field led by the calling-code button, the code field with its code
// button, the password field with its eye, the round confirm button, and the end of every
// sign-in (token, user record, merge, close).
#include "utils/phone_number_util.h"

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
class QLineEdit;
class QVBoxLayout;
class UnderlineTextField;

// The round button with the forward arrow: accent blue while active, grey #D4DAE0 otherwise.
class RoundConfirmButton : public QWidget {
public:
    explicit RoundConfirmButton(std::function<void()> onPress, QWidget* parent = nullptr);
    void setActive(bool active);
    bool isActive() const { return _active; }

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

    // The card and its column, a close button at the top right running onClose.
    static DialogCard* card(const QString& objectName, std::function<void()> onClose);
    // The heading and the line under it; both labels are named (…Title, …Subtitle).
    static QWidget* heading(QLabel** title, QLabel** subtitle);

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
    // The alert shown instead of QQ and WeChat when no web view can start.
    static void showMissingWebviewAlert();
    // The device fields of the sign-in requests, appended in their order.
    static void appendDeviceParameters(Json& body);

    // The token of a sign-in or bind reply: its data as non-empty text; empty otherwise.
    static QString tokenOf(const struct ResponseEntity& response);
    // Ends a sign-in with the reply's token: saveToken, updateUserInfo(isLogin), the merge
    // started, the loading view dismissed, then the dialog closed by its tag. A reply
    // without a token never reaches the session. False (after a toast) when the dialog
    // stays open.
    static QCoro::Task<bool> completeSignIn(QString token, QString dialogTag);
};
