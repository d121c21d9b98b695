#pragma once
// The portal's sign-in gate: true at once when signed in; otherwise the sign-in dialog under
// the action's own tag, and whether a user is signed in once it has closed.
#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

class YouthLogin {
public:
    // The sign-in dialog, bound at start-up (tests record the tags).
    static std::function<QCoro::Task<void>(QString tag)>& loginDialog();
};

QCoro::Task<bool> requireYouthLogin(QString tag);
