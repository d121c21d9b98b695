#pragma once
// The sign-in dialog: SMS-code sign-in (which also registers a new number, with an optional
// invite code), password sign-in, and QQ and WeChat through their web-view pages. It also
// keeps the writer's acceptance of the user agreement, which switches the upload of client
// error reports. Every online feature opens it when it needs an account.
#include <QString>
#include <qcoro/qcorotask.h>

class LoginDialog {
public:
    static constexpr const char* agreementKey = "isConfirmAgreement";

    // Opens the dialog under the tag (empty: the untagged top dialog); completes once it has
    // closed. The mask does not close it.
    static QCoro::Task<void> show(QString tag = QString());
};
