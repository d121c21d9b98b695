/*
 * Signs a user in through WeChat by handing its own details to the shared web-view flow: the
 * window size, the page that starts the sign-in, the redirect path to watch for and the code
 * exchange. One process-wide object owns that flow and its network client. Control runs from
 * wechatLogin into the flow, which calls back here first for the page's URL and, once a redirect
 * has been caught, for the exchange.
 */
#include "services/account/wechat_util.h"

#include "config/deployment_config.h"
#include "data/http/network_client_factory.h"
#include "utils/log_util.h"

WechatUtil& WechatUtil::instance() {
    static WechatUtil util;
    return util;
}

WechatUtil::WechatUtil()
    : _flow(
          [] {
              ThirdAuthFlow::Provider p;
              p.name = QStringLiteral("微信");
              p.title = QStringLiteral("微信登录");
              p.width = 360;
              p.height = 450;
              // Must stay the same path that redirectUri appends to the site's address; if the two
              // differ, the flow waits for a redirect that never matches.
              p.redirectPath = QStringLiteral("/wechat");
              p.exchangeDelayMs = 0;
              p.authorizeUrl = [](const QString& state) { return WechatUtil::authorizeUrl(state); };
              p.logNavigation = [](const QUrl& url) {
                  // Logs the path alone, since the query of a redirect carries the sign-in code.
                  LogUtil::d(QStringLiteral("微信登录页发生导航 route=") +
                             (url.isValid() ? url.path() : QStringLiteral("unknown")));
              };
              p.exchange = &WechatUtil::exchange;
              return p;
          }(),
          NetworkClientFactory::createClient()) {}

QString WechatUtil::redirectUri() {
    return DeploymentConfig::instance().webSiteUrl + QStringLiteral("/wechat");
}

QUrl WechatUtil::authorizeUrl(const QString& state) {
    const DeploymentConfig& c = DeploymentConfig::instance();
    const QString query =
        ThirdAuthFlow::encodeQuery({{QStringLiteral("appid"), c.wechatClientId},
                                    {QStringLiteral("redirect_uri"), redirectUri()},
                                    {QStringLiteral("response_type"), QStringLiteral("code")},
                                    {QStringLiteral("scope"), QStringLiteral("snsapi_login")},
                                    {QStringLiteral("state"), state}});
    // The fragment is joined after the encoded query, so its # stays a separator and does not end
    // up inside the state value.
    return QUrl(c.wechatOpenHost + QStringLiteral("/connect/qrconnect?") + query +
                QStringLiteral("#wechat_redirect"));
}

QCoro::Task<bool> WechatUtil::wechatLogin(ThirdAuthHandler handler) {
    QCoro::Task<bool> started = _flow.start(std::move(handler));
    const bool ok = co_await std::move(started);
    co_return ok;
}

QCoro::Task<ThirdAuthResult> WechatUtil::exchange(NetworkClient& client, QString code) {
    const DeploymentConfig& c = DeploymentConfig::instance();
    // The URL carries the app secret; neither it nor the reply is logged.
    const QUrl url(
        c.wechatApiHost + QStringLiteral("/sns/oauth2/access_token?") +
        ThirdAuthFlow::encodeQuery({{QStringLiteral("appid"), c.wechatClientId},
                                    {QStringLiteral("secret"), c.wechatClientSecret},
                                    {QStringLiteral("code"), code},
                                    {QStringLiteral("grant_type"), QStringLiteral("authorization_code")}}));
    QCoro::Task<std::optional<Json>> request = ThirdAuthFlow::getJson(client, url);
    const std::optional<Json> reply = co_await std::move(request);
    // A failed request arrives here as nullopt, and identityOf turns it into a plain failure, as
    // it does for a reply without both ids.
    co_return ThirdAuthFlow::identityOf(reply);
}
