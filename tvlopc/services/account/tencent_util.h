#pragma once
// QQ sign-in: the provider's authorisation page in a web-view window, then the token and the
// identity (openid, unionid) from QQ's open platform. Process-wide.
#include "services/account/third_auth_flow.h"

class TencentUtil {
public:
    static TencentUtil& instance();

    // Starts one attempt; completes once the window is open (false: no web view could be made).
    // The handler is called at most once, later, and not at all when the user closes the window.
    QCoro::Task<bool> qqLogin(ThirdAuthHandler handler);

    ThirdAuthFlow& flow() { return _flow; }
    // The site's redirect target, as registered with QQ.
    static QString redirectUri();
    static QUrl authorizeUrl(const QString& state);

private:
    TencentUtil();
    static QCoro::Task<ThirdAuthResult> exchange(NetworkClient& client, QString code);
    ThirdAuthFlow _flow;
};
