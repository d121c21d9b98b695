/*
 * Runs a browser sign-in for whichever provider it is given, one attempt at a time. start opens
 * the provider's page in a window, onUrlRequest watches each navigation for the redirect to the
 * site, and runExchange turns the code found there into an identity that finish hands to the
 * caller. _current names the live attempt; code that resumes after a wait compares its own attempt
 * with it, so late results of a replaced one are dropped. The static helpers at the end serve the
 * providers' exchange functions.
 */
#include "services/account/third_auth_flow.h"

#include "config/deployment_config.h"
#include "data/http/http.h"
#include "data/http/network_client_factory.h"
#include "platform/clock/clock.h"
#include "platform/webview/webview_window.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>
#include <qcoro/qcoronetworkreply.h>

// State of one sign-in, owned by _current and, during the exchange, by the coroutine as well.
// handled is set once the redirect has been seen, finished once a result was delivered or the
// attempt dropped; between the two the exchange is pending.
struct ThirdAuthFlow::Attempt {
    ThirdAuthHandler handler;
    QPointer<WebviewWindow> window;
    QString state;
    QString code;
    bool handled = false;
    bool finished = false;
    std::unique_ptr<ClockTimer> exchangeTimer;
    std::unique_ptr<ClockTimer> closeTimer;
};

ThirdAuthFlow::ThirdAuthFlow(Provider provider, std::unique_ptr<NetworkClient> client)
    : _provider(std::move(provider)), _client(std::move(client)) {}

ThirdAuthFlow::~ThirdAuthFlow() = default;

bool ThirdAuthFlow::isWebviewAvailable() {
    return WebviewWindow::isAvailable();
}

// Four random 32-bit words give 16 bytes, written as 32 hex digits. A fresh value for each attempt
// ties the redirect to the page this attempt opened.
QString ThirdAuthFlow::newState() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex());
}

QString ThirdAuthFlow::siteHost() {
    return QUrl(DeploymentConfig::instance().webSiteUrl).host();
}

// Only values are encoded, so keys must be plain already. A value "a=b&c" becomes "a%3Db%26c" and
// cannot split the query.
QString ThirdAuthFlow::encodeQuery(const QList<QPair<QString, QString>>& pairs) {
    QStringList parts;
    for (const auto& [key, value] : pairs) {
        parts << key + QLatin1Char('=') + Http::encodeURIComponent(value);
    }
    return parts.join(QLatin1Char('&'));
}

WebviewWindow* ThirdAuthFlow::window() const {
    return _current ? _current->window.data() : nullptr;
}

QString ThirdAuthFlow::state() const {
    return _current ? _current->state : QString();
}

QCoro::Task<bool> ThirdAuthFlow::start(ThirdAuthHandler handler) {
    // A newer attempt supersedes the one before: its window goes and its results are dropped.
    if (_current) {
        drop(_current);
    }
    auto attempt = std::make_shared<Attempt>();
    attempt->handler = std::move(handler);
    // Set before the wait below, so that another start during it finds this attempt and replaces
    // it.
    _current = attempt;
    const QString relative = QString::fromLatin1(dataFolder);
    const QString folder =
        co_await FileUtil::getAbsolutePathFromSandBox(relative, DirectoryType::applicationSupport);
    if (_current != attempt) {
        co_return true; // superseded while the folder was resolved
    }
    WebviewWindowOptions options;
    options.width = _provider.width;
    options.height = _provider.height;
    options.title = _provider.title;
    options.failureText = _provider.name + QStringLiteral("授权失败");
    options.titleBarHeight = 10;
    options.titleBarTopPadding = 20;
    options.userDataFolder = folder;
    WebviewWindow* window = WebviewWindow::create(options);
    if (!window) {
        _current.reset();
        co_return false;
    }
    attempt->window = window;
    attempt->state = newState();
    const QUrl authorizeUrl = _provider.authorizeUrl(attempt->state);
    if (!_provider.startLog.isEmpty()) {
        LogUtil::d(_provider.startLog + authorizeUrl.toString());
    }
    window->setApplicationNameForUserAgent(QString::fromLatin1(userAgentName));
    // The window's callbacks hold the attempt weakly, so they don't prolong its life. Once it is
    // gone, lock gives null and further navigations are refused.
    std::weak_ptr<Attempt> weak = attempt;
    window->setOnUrlRequest([this, weak](const QUrl& url) {
        const std::shared_ptr<Attempt> a = weak.lock();
        return a ? onUrlRequest(a, url) : false;
    });
    QObject::connect(window, &WebviewWindow::closed, [] { LogUtil::d(QStringLiteral("关闭弹窗")); });
    // A page whose program crashed or was killed before the redirect ends the attempt as a
    // failed sign-in; a window the writer closes ends it without a word, as before.
    QObject::connect(window, &WebviewWindow::failed, window, [this, weak] {
        const std::shared_ptr<Attempt> a = weak.lock();
        // After the redirect the page is no longer needed: the exchange runs without it, so a
        // crash then must not turn the sign-in into a failure.
        if (a && !a->handled) {
            finish(a, ThirdAuthResult::failure());
        }
    });
    window->launch(authorizeUrl);
    co_return true;
}

bool ThirdAuthFlow::onUrlRequest(const std::shared_ptr<Attempt>& attempt, const QUrl& url) {
    if (_provider.logNavigation) {
        _provider.logNavigation(url);
    }
    // The site's host exactly: a look-alike host that merely contains it is a foreign page.
    const bool isRedirect = url.host().compare(siteHost(), Qt::CaseInsensitive) == 0 &&
                            !siteHost().isEmpty() && url.path() == _provider.redirectPath;
    // Without the empty check above, an unset site address would equal the empty host of a URL
    // that has none.
    if (!isRedirect) {
        return true;
    }
    // A repeated redirect is refused here, so one code is exchanged once.
    if (attempt->handled) {
        return false;
    }
    attempt->handled = true;
    // Stopping and closing from inside the engine's own navigation call is unsafe: both wait
    // for the next turn of the event loop.
    QPointer<WebviewWindow> window = attempt->window;
    QTimer::singleShot(0, [window] {
        if (window) {
            window->stop();
        }
    });
    const QUrlQuery query(url);
    // A redirect without a state yields an empty string, which differs from the 32 digits too and
    // fails the attempt before any code is used.
    if (query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != attempt->state) {
        QTimer::singleShot(0, [window] {
            if (window) {
                window->close();
            }
        });
        finish(attempt, ThirdAuthResult::failure());
        return false;
    }
    attempt->code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    LogUtil::d(_provider.name + QStringLiteral("登录授权成功"));
    ErrorZone::spawn(HUDUtil::showLoading());
    std::weak_ptr<Attempt> weak = attempt;
    // With a delay of 1000 the exchange starts a second after the redirect, on a timer the attempt
    // owns and drop can cancel. With 0 it waits for the next event loop turn; that call can't be
    // cancelled and relies on the weak pointer and the check in runExchange.
    if (_provider.exchangeDelayMs > 0) {
        attempt->exchangeTimer = Clock::instance().singleShot(_provider.exchangeDelayMs, [this, weak] {
            if (const std::shared_ptr<Attempt> a = weak.lock()) {
                ErrorZone::spawn(runExchange(a));
            }
        });
    } else {
        QTimer::singleShot(0, [this, weak] {
            if (const std::shared_ptr<Attempt> a = weak.lock()) {
                ErrorZone::spawn(runExchange(a));
            }
        });
    }
    attempt->closeTimer = Clock::instance().singleShot(closeDelayMs, [window] {
        if (window) {
            window->close();
        }
    });
    return false;
}

// Takes the pointer by value to keep the attempt alive across the wait. A newer start does not
// stop a running exchange; finish discards its result.
QCoro::Task<void> ThirdAuthFlow::runExchange(std::shared_ptr<Attempt> attempt) {
    if (_current != attempt) {
        co_return;
    }
    const QString code = attempt->code;
    QCoro::Task<ThirdAuthResult> exchange = _provider.exchange(*_client, code);
    const ThirdAuthResult result = co_await std::move(exchange);
    finish(attempt, result);
}

void ThirdAuthFlow::finish(const std::shared_ptr<Attempt>& attempt, const ThirdAuthResult& result) {
    if (attempt->finished || _current != attempt) {
        return; // superseded: the newer attempt's caller must not see this identity
    }
    attempt->finished = true;
    const ThirdAuthHandler handler = attempt->handler;
    // Cleared before the handler runs, so a handler that starts a new sign-in does not have that
    // one wiped afterwards.
    _current.reset();
    if (handler) {
        handler(result);
    }
}

// Ends an attempt without calling its handler. The argument may be _current itself, as in start,
// so the reset comes last and attempt is not used after it.
void ThirdAuthFlow::drop(const std::shared_ptr<Attempt>& attempt) {
    attempt->finished = true;
    attempt->exchangeTimer.reset();
    attempt->closeTimer.reset();
    if (attempt->window) {
        attempt->window->close();
    }
    if (_current == attempt) {
        _current.reset();
    }
}

QCoro::Task<std::optional<Json>> ThirdAuthFlow::getJson(NetworkClient& client, QUrl url) {
    QNetworkRequest request(url);
    // Deleted through the event loop, because the coroutine may resume from within the reply's own
    // finished signal.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        client.send(request, "GET", nullptr), [](QNetworkReply* r) { r->deleteLater(); });
    if (!reply->isFinished()) {
        co_await qCoro(reply.get()).waitForFinished();
    }
    // With no HTTP response the attribute is absent and reads as 0, which falls outside 200 to 299
    // and is rejected.
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || httpStatus < 200 || httpStatus > 299) {
        co_return std::nullopt;
    }
    const QByteArray body = reply->readAll();
    co_return JsonUtil::tryParse(QByteArrayView(body));
}

QString ThirdAuthFlow::typeName(const std::optional<Json>& reply) {
    return reply ? QString::fromLatin1(reply->type_name()) : QStringLiteral("invalid");
}

// A field of another type counts as missing: an "openid" sent as a number gives no value, not its
// text.
std::optional<QString> ThirdAuthFlow::textField(const std::optional<Json>& reply, const char* key) {
    if (!reply || !reply->is_object()) {
        return std::nullopt;
    }
    const auto it = reply->find(key);
    if (it == reply->end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

ThirdAuthResult ThirdAuthFlow::identityOf(const std::optional<Json>& reply) {
    const std::optional<QString> openId = textField(reply, "openid");
    const std::optional<QString> unionId = textField(reply, "unionid");
    if (!openId || !unionId) {
        return ThirdAuthResult::failure();
    }
    return ThirdAuthResult{true, *openId, *unionId};
}
