#pragma once
// The change of the account's mobile number: the choice of how to prove the account is the
// writer's (SMS to the old number, the password, a bound WeChat or QQ, or customer service),
// the proof by password, and the new number with its SMS code, which ends the session.
// Every proof ends in a change ticket from the server that the new-number step sends back.
#include "extension/json_util.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

class ChangeMobileVerifyMethodDialog {
public:
    // Completes once the dialog has closed.
    static QCoro::Task<void> show();

    // The proofs the method reply offers; a part of the reply that is missing or of another
    // kind leaves the value given.
    struct Methods {
        bool password = true;
        bool appeal = true;
        QSet<int> thirdAuths; // 1 QQ, 2 WeChat
    };
    static Methods readMethods(const Json& data, Methods previous);
    // The change ticket of a proof's reply; empty when there is none.
    static QString ticketOf(const Json& data);
};

class ChangeMobilePasswordVerifyDialog {
public:
    static QCoro::Task<void> show();
};

class ResetMobileDialog {
public:
    // Opened by a proof with its non-empty ticket.
    static QCoro::Task<void> show(QString changeTicket);
};
