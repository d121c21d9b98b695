#pragma once
// "账号管理": the account's mobile number, password and devices, and the QQ and WeChat
// identities bound to it (bound through the web-view sign-in, unbound after a confirmation).
#include <qcoro/qcorotask.h>

class EditAccountDialog {
public:
    // Completes once the dialog has closed.
    static QCoro::Task<void> show();
};
