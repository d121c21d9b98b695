#pragma once
// One provider's OAuth sign-in in a web-view window, shared by QQ and WeChat: open the
// provider's page, watch every URL the page is about to load, catch the redirect to the
// product's web site that carries the code, close the window and exchange the code for the
// user's openid and unionid. Each attempt keeps its own handler; a newer attempt closes the
// window of an earlier one and drops whatever that one still reports.
#include "extension/json_util.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class ClockTimer;
class NetworkClient;
class WebviewWindow;

struct ThirdAuthResult {
    bool success = false;
    QString openId;
    QString unionId;

    static ThirdAuthResult failure() { return {}; }
};
using ThirdAuthHandler = std::function<void(const ThirdAuthResult&)>;

class ThirdAuthFlow {
public:
    struct Provider {
        QString name; // "QQ" or "微信", in the log lines
        QString title;
        int width = 0;
        int height = 0;
        // The page that starts the sign-in, for an attempt's state.
        std::function<QUrl(const QString& state)> authorizeUrl;
        // The site's redirect path that carries the code.
        QString redirectPath;
        // How long after the caught redirect the exchange starts.
        qint64 exchangeDelayMs = 0;
        // The debug line before the page opens, followed by its URL; none when empty.
        QString startLog;
        // Logs one navigation (the providers log differently).
        std::function<void(const QUrl& url)> logNavigation;
        // Exchanges the code; never throws.
        std::function<QCoro::Task<ThirdAuthResult>(NetworkClient& client, QString code)> exchange;
    };

    static constexpr qint64 closeDelayMs = 350;
    static constexpr const char* userAgentName = "Webview/1.0.0";
    // The web view's cookies and cache, under the application-support folder: the shared
    // temporary folder would let another user of the machine read or plant them.
    static constexpr const char* dataFolder = "tvlo_desktop_webview_window";

    ThirdAuthFlow(Provider provider, std::unique_ptr<NetworkClient> client);
    ~ThirdAuthFlow();

    // Starts one attempt; completes once the window is open. False when no web view could be
    // made (nothing else happened then).
    QCoro::Task<bool> start(ThirdAuthHandler handler);

    // The attempt under way (tests): its window and state.
    WebviewWindow* window() const;
    QString state() const;
    NetworkClient& client() { return *_client; }

    // Whether a web view can be made here.
    static bool isWebviewAvailable();
    // A fresh state: 32 lowercase hexadecimal digits.
    static QString newState();
    // The host of the product's web site, which the redirects go to.
    static QString siteHost();
    // The query text of the pairs in order, each value percent-encoded.
    static QString encodeQuery(const QList<QPair<QString, QString>>& pairs);
    // GETs the URL and parses the body as JSON; nullopt for a failed request, an HTTP error
    // status or a body that is not JSON. Nothing of the URL or the error text is logged: the
    // exchange URLs carry the client secret, and the transport's error texts quote them.
    static QCoro::Task<std::optional<Json>> getJson(NetworkClient& client, QUrl url);
    // The JSON type of a parsed reply, for the logs ("invalid" when there was none).
    static QString typeName(const std::optional<Json>& reply);
    // Success with openid and unionid when the reply holds both as texts; failure otherwise.
    static ThirdAuthResult identityOf(const std::optional<Json>& reply);
    // The text of a string field, nullopt when the field is missing or not a text.
    static std::optional<QString> textField(const std::optional<Json>& reply, const char* key);

private:
    struct Attempt;
    bool onUrlRequest(const std::shared_ptr<Attempt>& attempt, const QUrl& url);
    QCoro::Task<void> runExchange(std::shared_ptr<Attempt> attempt);
    void finish(const std::shared_ptr<Attempt>& attempt, const ThirdAuthResult& result);
    void drop(const std::shared_ptr<Attempt>& attempt);

    Provider _provider;
    std::unique_ptr<NetworkClient> _client;
    std::shared_ptr<Attempt> _current;
};
