#pragma once
// WeChat sign-in: the provider's QR page in a web-view window, then the token and the identity
// (openid, unionid) in one request to WeChat's API. Process-wide; also answers whether a web
// view is available.
#include "services/account/third_auth_flow.h"

class WechatUtil {
public:
    static WechatUtil& instance();

    // Starts one attempt; completes once the window is open (false: no web view could be made).
    QCoro::Task<bool> wechatLogin(ThirdAuthHandler handler);
    // Answers at once.
    static bool isWebviewAvailable() { return ThirdAuthFlow::isWebviewAvailable(); }

    ThirdAuthFlow& flow() { return _flow; }
    static QString redirectUri();
    static QUrl authorizeUrl(const QString& state);

private:
    WechatUtil();
    static QCoro::Task<ThirdAuthResult> exchange(NetworkClient& client, QString code);
    ThirdAuthFlow _flow;
};
