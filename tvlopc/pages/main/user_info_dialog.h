#pragma once
// The popup under the left bar's user area while signed in: id, nickname, points with the
// points-task red dot, the invitation and gift-code entries, then the profile, the account
// settings and sign-out. Each opening refreshes the user record and the red dot.
#include "extension/json_util.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class UserInfoDialog {
public:
    static constexpr const char* tag = "userInfoDialog";

    explicit UserInfoDialog(QWidget* context) : _context(context) {}
    // Opens the popup attached below the context; a click outside closes it.
    void show() const;

    // Every run of whitespace removed, then upper case.
    static QString normalizeGiftCode(const QString& code);
    // The success toast of an exchange, from the reply's data.
    static QString giftCodeExchangeMessage(const Json& data);

private:
    QPointer<QWidget> _context;
};
