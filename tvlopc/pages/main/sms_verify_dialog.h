#pragma once
// Proof by SMS code that the writer holds a phone number, then one account step chosen by the
// purpose: bind the number after a QQ or WeChat sign-in, reset the password, the first step of
// a number change, or remove the app lock. ResetPwdDialog is the reset's second step.
#include "extension/json_util.h"

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class SmsVerifyDialog {
public:
    static constexpr int purposeBindMobile = 2;
    static constexpr int purposeResetPassword = 3;
    static constexpr int purposeChangeMobile = 4;
    static constexpr int purposeRemoveAppLock = 6;

    int type = purposeResetPassword;
    // Added to the bind request (purpose 2): the QQ or WeChat sign-in body.
    std::optional<Json> params;
    // Purpose 4: check the old number through the number-change endpoint, for a change ticket.
    bool useChangeTicket = false;

    // Opens the untagged dialog; completes once it has closed.
    QCoro::Task<void> show() const;

    // The number-change dialog, opened with a change ticket. The mobile-change views bind it;
    // unbound, a toast says the change is not available yet.
    using MobileChangeHook = std::function<void(const QString& changeTicket)>;
    static MobileChangeHook& mobileChangeDialog();
};

class ResetPwdDialog {
public:
    QString countryCode;
    QString mobile;
    QString code;

    QCoro::Task<void> show() const;
};
