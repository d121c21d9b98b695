/*
 * Supplies the QQ-specific parts of an OAuth authorisation-code sign-in and leaves the window, the
 * state check and the timing to ThirdAuthFlow. The flow opens the page authorizeUrl builds, waits
 * for its redirect and hands the code from it to exchange. That makes two requests in turn: the
 * code for an access token, then the token for the openid and unionid. The single instance holds a
 * single flow, so a second sign-in replaces the first.
 */
#include "services/account/tencent_util.h"

#include "config/deployment_config.h"
#include "data/http/network_client_factory.h"
#include "utils/log_util.h"

namespace {
QString qqHost() {
    return DeploymentConfig::instance().qqAuthHost;
}

ThirdAuthFlow::Provider qqProvider() {
    ThirdAuthFlow::Provider p;
    p.name = QStringLiteral("QQ");
    p.title = QStringLiteral("QQ登录");
    p.width = 500;
    p.height = 450;
    // Compared with the path of a URL alone, so the "?mod=login" that redirectUri adds is left
    // out. Change both together, or the flow no longer notices the redirect.
    p.redirectPath = QStringLiteral("/oauth/connect.php");
    p.exchangeDelayMs = 1000;
    p.startLog = QStringLiteral("QQ发起完整授权URL=");
    p.authorizeUrl = [](const QString& state) { return TencentUtil::authorizeUrl(state); };
    p.logNavigation = [](const QUrl& url) {
        if (url.host() == QUrl(qqHost()).host() && url.path() == QStringLiteral("/oauth2.0/authorize")) {
            LogUtil::d(QStringLiteral("QQ WebView收到完整授权URL=") + url.toString());
        } else {
            // Other pages are logged by path only, which keeps the code in the redirect's query
            // out of this log line.
            LogUtil::d(QStringLiteral("QQ登录页发生导航 route=") + url.path());
        }
    };
    return p;
}
} // namespace

TencentUtil& TencentUtil::instance() {
    static TencentUtil util;
    return util;
}

TencentUtil::TencentUtil()
    : _flow(
          [] {
              ThirdAuthFlow::Provider p = qqProvider();
              // exchange is private, so the free function qqProvider cannot name it; it is filled
              // in here, within class scope.
              p.exchange = &TencentUtil::exchange;
              return p;
          }(),
          NetworkClientFactory::createClient(NetworkClientOptions{60'000, 60'000})) {}

// Goes into both the authorisation and the token request. OAuth wants the same value in each, so
// both take it from here.
QString TencentUtil::redirectUri() {
    return DeploymentConfig::instance().webSiteUrl + QStringLiteral("/oauth/connect.php?mod=login");
}

QUrl TencentUtil::authorizeUrl(const QString& state) {
    const DeploymentConfig& c = DeploymentConfig::instance();
    const QString query =
        ThirdAuthFlow::encodeQuery({{QStringLiteral("client_id"), c.qqClientId},
                                    {QStringLiteral("redirect_uri"), redirectUri()},
                                    {QStringLiteral("response_type"), QStringLiteral("code")},
                                    {QStringLiteral("scope"), QStringLiteral("get_user_info")},
                                    {QStringLiteral("state"), state}});
    return QUrl(qqHost() + QStringLiteral("/oauth2.0/authorize?") + query);
}

QCoro::Task<bool> TencentUtil::qqLogin(ThirdAuthHandler handler) {
    QCoro::Task<bool> started = _flow.start(std::move(handler));
    const bool ok = co_await std::move(started);
    co_return ok;
}

QCoro::Task<ThirdAuthResult> TencentUtil::exchange(NetworkClient& client, QString code) {
    const DeploymentConfig& c = DeploymentConfig::instance();
    // The token URL carries the client secret: it is never logged.
    const QUrl tokenUrl(
        qqHost() + QStringLiteral("/oauth2.0/token?") +
        ThirdAuthFlow::encodeQuery({{QStringLiteral("client_id"), c.qqClientId},
                                    {QStringLiteral("client_secret"), c.qqClientSecret},
                                    {QStringLiteral("code"), code},
                                    {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                    {QStringLiteral("redirect_uri"), redirectUri()},
                                    {QStringLiteral("fmt"), QStringLiteral("json")}}));
    QCoro::Task<std::optional<Json>> tokenRequest = ThirdAuthFlow::getJson(client, tokenUrl);
    const std::optional<Json> token = co_await std::move(tokenRequest);
    LogUtil::d(QStringLiteral("QQ访问令牌响应 responseType=") + ThirdAuthFlow::typeName(token));
    const std::optional<QString> accessToken = ThirdAuthFlow::textField(token, "access_token");
    // A failed request, a reply that is no object and a missing or non-string field all arrive as
    // no value. textField passes an empty string through, hence the second test.
    if (!accessToken || accessToken->isEmpty()) {
        co_return ThirdAuthResult::failure();
    }
    // getJson parses nothing but JSON, hence fmt; identityOf fails without a unionid, hence the
    // request for one.
    const QUrl meUrl(qqHost() + QStringLiteral("/oauth2.0/me?") +
                     ThirdAuthFlow::encodeQuery({{QStringLiteral("access_token"), *accessToken},
                                                 {QStringLiteral("fmt"), QStringLiteral("json")},
                                                 {QStringLiteral("unionid"), QStringLiteral("1")}}));
    QCoro::Task<std::optional<Json>> meRequest = ThirdAuthFlow::getJson(client, meUrl);
    const std::optional<Json> me = co_await std::move(meRequest);
    LogUtil::d(QStringLiteral("QQ联合标识响应 responseType=") + ThirdAuthFlow::typeName(me));
    co_return ThirdAuthFlow::identityOf(me);
}
