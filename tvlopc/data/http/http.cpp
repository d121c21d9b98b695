/*
 * Sends API calls through one shared network client and answers with a ResponseEntity for success,
 * refusal and failure alike. Http::request() is the path: it builds and signs the headers, forms
 * the URL, encodes the body, sends, collects the reply as it arrives, decodes it, and picks a
 * branch by HTTP status and then by the envelope's own status. Helpers move large or compressed
 * bodies to worker threads. Headers take their values from the account, device and network
 * singletons at the time of the call, so those should be set up first.
 */
#include "data/http/http.h"

#include "config/deployment_config.h"
#include "data/account/account_session_state.h"
#include "data/http/device_util.h"
#include "data/http/gzip_util.h"
#include "data/http/network_state_util.h"
#include "event/events.h"
#include "extension/text_ext.h"
#include "utils/log/log_sanitizer.h"
#include "utils/log_util.h"
#include "utils/package_util.h"
#include "utils/platform_util.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cxxabi.h>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>
#include <typeinfo>

// Sent as it stands in X-CLIENT-CAPABILITIES; the names are separated by commas without blanks.
const char* Http::clientCapabilities =
    "circle_rich_comment_v1,circle_paid_post_v1,spelling_running_kick_v1,content_visibility_v1";

namespace {

// Bodies above this size are compressed, inflated and parsed on a worker thread; below it the
// thread hop costs more than the work.
constexpr qsizetype kWorkerThreshold = 256 * 1024;

// Readable type name for the logs and for the message of a local error. __cxa_demangle hands over
// a malloc buffer, which is freed here once the QString has copied it. On failure the pointer is
// null, the mangled name is used, and free() of null does nothing.
QString typeNameOf(const std::type_info& info) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled != nullptr ? demangled : info.name());
    std::free(demangled);
    return name;
}

QString jsonTypeName(const Json& v) {
    if (v.is_object())
        return QStringLiteral("map");
    if (v.is_array())
        return QStringLiteral("list");
    if (v.is_string())
        return QStringLiteral("text");
    // is_number() is true for integers as well, so the integer test has to come first or "int"
    // would never be reported.
    if (v.is_number_integer())
        return QStringLiteral("int");
    if (v.is_number())
        return QStringLiteral("double");
    if (v.is_boolean())
        return QStringLiteral("bool");
    return QStringLiteral("null");
}

QString queryComponent(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// A string goes without its JSON quotes and null becomes the empty text; numbers and booleans keep
// their JSON spelling, such as 12 or true.
QString scalarText(const Json& v) {
    if (v.is_string()) {
        return QString::fromStdString(v.get<std::string>());
    }
    if (v.is_null()) {
        return QString();
    }
    return JsonUtil::dumpQ(v);
}

// k=v pairs with standard URL encoding; a list repeats its key, a map goes as JSON text.
QString buildQuery(const Json& params) {
    // Keys and values are both percent-encoded, so a '&' or '=' inside them cannot split a pair.
    // For example {"id":[1,2],"q":"a b"} gives id=1&id=2&q=a%20b. An empty list adds nothing at
    // all, while a null value still adds "key=".
    QStringList parts;
    if (!params.is_object()) {
        return {};
    }
    for (auto it = params.begin(); it != params.end(); ++it) {
        const QString key = queryComponent(QString::fromStdString(it.key()));
        if (it->is_array()) {
            for (const Json& e : *it) {
                parts.append(key + '=' +
                             queryComponent(e.is_structured() ? JsonUtil::dumpQ(e) : scalarText(e)));
            }
        } else {
            parts.append(key + '=' +
                         queryComponent(it->is_object() ? JsonUtil::dumpQ(*it) : scalarText(*it)));
        }
    }
    return parts.join(QLatin1Char('&'));
}

QString queryKeys(const Json& params) {
    if (!params.is_object() || params.empty()) {
        return QStringLiteral("[]");
    }
    QStringList keys;
    // Only the names reach the log, not the values, and at most 12 of them: {"page":1,"q":"x"} is
    // logged as [page, q].
    for (auto it = params.begin(); it != params.end() && keys.size() < 12; ++it) {
        keys.append(QString::fromStdString(it.key()));
    }
    return QLatin1Char('[') + keys.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// UTF-16 length of a UTF-8 text without decoding it.
qsizetype utf16Length(const QByteArray& utf8) {
    qsizetype n = 0;
    for (char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes of the form 10xxxxxx continue a character and are not counted. A lead byte from
        // 0xF0 up starts a 4-byte sequence, which needs a surrogate pair in UTF-16. So "é" (2
        // bytes) counts 1 and an emoji (4 bytes) counts 2.
        if ((b & 0xC0) != 0x80) {
            n += (b >= 0xF0) ? 2 : 1;
        }
    }
    return n;
}

// PackageUtil's version once start-up has set it; the application's own before that.
QString appVersion() {
    const PackageUtil& package = PackageUtil::instance();
    return package.isInitialized() ? package.version() : QCoreApplication::applicationVersion();
}

void setHeader(HttpHeaders& headers, const QString& name, const QString& value) {
    for (auto& h : headers) {
        // The comparison ignores case, but the match is replaced together with its name: a
        // caller's "x-platform" becomes "X-PLATFORM" with the new value. That keeps the header
        // from being listed in two spellings and lets headerValue() find it.
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h = {name, value};
            return;
        }
    }
    headers.append({name, value});
}

QString headerValue(const HttpHeaders& headers, const QString& name) {
    for (const auto& h : headers) {
        // Exact spelling is enough because setHeader() leaves the names in the spelling that
        // _signatureText() asks for. A name changed in one place must be changed in the other, or
        // its value silently drops out of the signature.
        if (h.first == name) {
            return h.second;
        }
    }
    return {};
}

QString md5Hex(const QString& text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(TextExt::toUtf8(text), QCryptographicHash::Md5).toHex());
}

// The reply body after inflating and, for JSON replies, parsing.
struct DecodedBody {
    // At most one of the three failure flags is set, and json then stays null. Check them before
    // relying on json, since a valid reply body may also be the JSON value null.
    bool inflateFailed = false;
    bool tooLarge = false; // past the inflation limit
    bool parseFailed = false;
    bool isJson = false;
    Json json;            // the parsed body, or the body as text
    qsizetype length = 0; // UTF-16 units, for the logs
};

// raw is already inflated.
DecodedBody decodeInflated(const QByteArray& raw, bool isJson) {
    DecodedBody out;
    out.length = utf16Length(raw);
    out.isJson = isJson;
    if (isJson) {
        std::optional<Json> parsed = JsonUtil::tryParse(QByteArrayView(raw));
        if (parsed) {
            out.json = std::move(*parsed);
        } else {
            out.parseFailed = true;
        }
    } else {
        // A body that is not declared as JSON is wrapped as a JSON string, even if its text looks
        // like an object. With a 2xx status request() then treats it as a format error, and with a
        // failed status it still searches the text for a message.
        out.json = JsonUtil::s(QString::fromUtf8(raw));
    }
    return out;
}

DecodedBody decodeBody(const QByteArray& raw, bool gzipped, bool isJson) {
    // The limit also holds for bodies that were not compressed, which never pass through
    // inflateBounded().
    if (raw.size() > GZipUtil::maxInflatedSize) {
        DecodedBody out;
        out.tooLarge = true;
        return out;
    }
    if (!gzipped) {
        return decodeInflated(raw, isJson);
    }
    GZipInflated inflated = GZipUtil::inflateBounded(raw);
    if (!inflated.bytes) {
        DecodedBody out;
        // No bytes means either a broken stream or one that grew past the limit. The two are kept
        // apart because request() reports the first as a format error and the second as a reply
        // that is too large.
        out.inflateFailed = !inflated.tooLarge;
        out.tooLarge = inflated.tooLarge;
        return out;
    }
    return decodeInflated(*inflated.bytes, isJson);
}

// Shared so that a large parsed tree crosses threads without a copy (a future hands out
// copies of its result). Which thread does the work depends on the inflated size: a small
// gzip body may expand a thousandfold, so only what inflates below the threshold stays here.
QCoro::Task<std::shared_ptr<DecodedBody>> decodeBodyAsync(QByteArray raw, bool gzipped, bool isJson) {
    // A gzip body of 10 KB may inflate to 100 KB or to 5 MB. It is first inflated here with 256 KB
    // as the limit: the 100 KB case is finished on this thread, the 5 MB case stops with tooLarge
    // and starts again on a worker. raw must stay untouched until then, since the worker inflates
    // it from the beginning. A broken stream is answered at once, as a second attempt would fail
    // the same way.
    if (raw.size() < kWorkerThreshold) {
        if (!gzipped) {
            co_return std::make_shared<DecodedBody>(decodeInflated(raw, isJson));
        }
        GZipInflated small = GZipUtil::inflateBounded(raw, kWorkerThreshold);
        if (!small.tooLarge) {
            auto decoded = std::make_shared<DecodedBody>();
            if (small.bytes) {
                *decoded = decodeInflated(*small.bytes, isJson);
            } else {
                decoded->inflateFailed = true;
            }
            co_return decoded;
        }
    }
    // The future is a named local: g++ 12 destroys temporaries of a co_await operand twice.
    QFuture<std::shared_ptr<DecodedBody>> future =
        QtConcurrent::run([raw = std::move(raw), gzipped, isJson]() {
            return std::make_shared<DecodedBody>(decodeBody(raw, gzipped, isJson));
        });
    std::shared_ptr<DecodedBody> decoded = co_await future;
    co_return decoded;
}

// The request body: gzip bodies are the large pushes and always go to a worker. Never
// throws: a body that cannot be written as JSON comes back as the error.
struct EncodedBody {
    QByteArray bytes;
    // Carries the exception out of the worker as a value. request() rethrows it to learn its type
    // and text, and bytes has no meaning while this is set.
    std::exception_ptr error;
};

EncodedBody encodeBody(const Json& data, bool gzip) {
    EncodedBody res;
    try {
        res.bytes = gzip ? GZipUtil::gzipEncodeData(data) : QByteArray::fromStdString(JsonUtil::dump(data));
    } catch (...) {
        res.error = std::current_exception();
    }
    return res;
}

QCoro::Task<EncodedBody> encodeBodyAsync(std::shared_ptr<const Json> data, bool gzip) {
    // Plain bodies are written on the calling thread whatever their size. For gzip the lambda
    // holds its own share of the data, so the tree stays alive while the worker reads it.
    if (!gzip) {
        co_return encodeBody(*data, false);
    }
    QFuture<EncodedBody> future = QtConcurrent::run([data]() { return encodeBody(*data, true); });
    EncodedBody encoded = co_await future;
    co_return encoded;
}

enum class TransportClass {
    connectionTimeout,
    receiveTimeout,
    badCertificate,
    badResponse,
    cancel,
    connectionError,
    unknown
};

// The message and the kind go into the ResponseEntity for the caller; typeText is what the log
// line prints as the type.
struct TransportFailure {
    TransportClass cls = TransportClass::unknown;
    QString message;
    HttpFailureKind kind = HttpFailureKind::unknown;
    QString typeText;
};

// The order of the tests decides the answer. Qt reports an aborted reply as
// OperationCanceledError, so the client's own timeouts and certificate errors are looked up before
// the cancel test, or they could pass for a cancelled request. Timeouts also come before the
// status: a reply that sent its 200 header and then stalled is a timeout. Qt sets an error code
// for 4xx and 5xx replies too, so the status is tested before the remaining error codes.
TransportFailure classify(const QNetworkReply* reply, int httpStatus, const QString& serverMessage) {
    TransportFailure f;
    const auto error = reply->error();
    const NetworkTimeoutKind timeout = NetworkClient::timeoutOf(reply);
    if (timeout == NetworkTimeoutKind::connect || error == QNetworkReply::TimeoutError) {
        f = {TransportClass::connectionTimeout, QStringLiteral("连接超时"), HttpFailureKind::timeout,
             "connectionTimeout"};
    } else if (timeout == NetworkTimeoutKind::whole) {
        // A reply still coming in at the deadline: the network is too slow to use.
        f = {TransportClass::receiveTimeout, QStringLiteral("网络连接失败，请检查网络后重试"), HttpFailureKind::timeout,
             "receiveTimeout"};
    } else if (timeout == NetworkTimeoutKind::receive) {
        f = {TransportClass::receiveTimeout, QStringLiteral("响应超时"), HttpFailureKind::timeout,
             "receiveTimeout"};
    } else if (NetworkClient::hadCertificateErrors(reply)) {
        f = {TransportClass::badCertificate, QStringLiteral("安全证书异常，请检查系统时间或网络证书"),
             HttpFailureKind::certificate, "badCertificate"};
    } else if (httpStatus > 0 && (httpStatus < 200 || httpStatus > 299)) {
        QString message = serverMessage;
        if (message.isEmpty()) {
            message = QStringLiteral("服务器响应异常");
        }
        // 502, 503 and 504 count as a server that is unavailable for now; a 500 or a 404 keeps the
        // kind unknown.
        const bool unavailable = httpStatus >= 502 && httpStatus <= 504;
        f = {TransportClass::badResponse, message,
             unavailable ? HttpFailureKind::serverUnavailable : HttpFailureKind::unknown, "badResponse"};
    } else if (error == QNetworkReply::OperationCanceledError) {
        f = {TransportClass::cancel, QStringLiteral("请求取消"), HttpFailureKind::canceled, "cancel"};
    } else if (error == QNetworkReply::SslHandshakeFailedError) {
        // Reached when the handshake failed but no certificate errors were recorded for the reply.
        // The kind is still certificate, while the logged type stays "unknown".
        f = {TransportClass::unknown, QStringLiteral("安全连接失败，请检查系统时间或网络证书"),
             HttpFailureKind::certificate, "unknown"};
    } else if (error == QNetworkReply::ConnectionRefusedError ||
               error == QNetworkReply::RemoteHostClosedError || error == QNetworkReply::HostNotFoundError ||
               error == QNetworkReply::ContentReSendError ||
               error == QNetworkReply::TemporaryNetworkFailureError ||
               error == QNetworkReply::NetworkSessionFailedError ||
               error == QNetworkReply::UnknownNetworkError ||
               error == QNetworkReply::BackgroundRequestNotAllowedError ||
               (error >= QNetworkReply::ProxyConnectionRefusedError &&
                error <= QNetworkReply::UnknownProxyError)) {
        // The range at the end of the test covers Qt's proxy errors, whose codes run from 101 to
        // 199, so proxy trouble reads as a connection failure.
        f = {TransportClass::connectionError, QStringLiteral("网络连接失败，请检查网络后重试"),
             HttpFailureKind::connection, "connectionError"};
    } else {
        f = {TransportClass::unknown, QStringLiteral("网络请求失败，请稍后重试"), HttpFailureKind::unknown,
             "unknown"};
    }
    return f;
}

QString networkErrorName(QNetworkReply::NetworkError error) {
    // valueToKey() gives null for a code the enum does not name; the log then shows the bare
    // number.
    const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return key != nullptr ? QString::fromLatin1(key) : QString::number(error);
}

// Runs a caller's callback; its exception becomes the road's local error.
void runCallback(const HttpCallback& callback, const ResponseEntity& response) {
    // Callers may leave a callback unset. One that throws inside request()'s main try ends that
    // branch and leads to the local error at the bottom.
    if (callback) {
        callback(response);
    }
}

} // namespace

Http::Http() : _client(NetworkClientFactory::createApiClient()) {}

// Created on first use and not deleted, so the client lives as long as the process and plays no
// part in the destruction of statics at exit.
Http& Http::_getInstance() {
    static Http* http = new Http();
    return *http;
}

QString Http::encodeURIComponent(const QString& text) {
    // Letters, digits and "-_.~" stay as they are, and so do "!*'()".
    return QString::fromLatin1(TextExt::toUtf8(text).toPercentEncoding("!*'()"));
}

HttpHeaders Http::_buildRequestHeaders(const API& api, const Json& data, const HttpHeaders& callerHeaders,
                                       bool includeAuthorization) {
    HttpHeaders headers;
    // The caller's headers go in first, so that the values set below win over them. A caller's
    // Authorization is dropped in any spelling: the only token sent is the one of the account
    // session, and only when includeAuthorization asks for it.
    for (const auto& h : callerHeaders) {
        if (h.first.toLower() != QLatin1String("authorization")) {
            headers.append(h);
        }
    }
    // Setting this header by hand switches off Qt's own decompression. The body therefore arrives
    // still compressed, and decodeBodyAsync() inflates it under the size limit.
    setHeader(headers, QStringLiteral("Accept-Encoding"), QStringLiteral("gzip"));
    if (api.contentEncoding) {
        setHeader(headers, QStringLiteral("Content-Encoding"), *api.contentEncoding);
    }
    const QString token = AccountSessionState::instance().token();
    if (includeAuthorization && !token.isEmpty()) {
        setHeader(headers, QStringLiteral("Authorization"), (QStringLiteral("Bearer ") + token).trimmed());
    }
    // Read at each call, not cached: a request sent before DeviceUtil::init() has finished carries
    // "unknown" as its device id.
    const DeviceUtil& device = DeviceUtil::instance();
    setHeader(headers, QStringLiteral("X-PLATFORM"), QString::number(PlatformUtil::getPlatform()));
    setHeader(headers, QStringLiteral("X-APP-VERSION"), appVersion().trimmed());
    setHeader(headers, QStringLiteral("X-CLIENT-CAPABILITIES"), QString::fromLatin1(clientCapabilities));
    setHeader(headers, QStringLiteral("X-DEVICE-ID"), device.deviceUuid.trimmed());
    setHeader(headers, QStringLiteral("X-DEVICE-VERSION"), device.deviceVersion.trimmed());
    // Host names may contain blanks or characters outside ASCII; percent-encoding keeps the header
    // value plain ASCII. The encoded form is also the one that enters the signature.
    setHeader(headers, QStringLiteral("X-DEVICE-NAME"), encodeURIComponent(device.deviceName.trimmed()));
    setHeader(headers, QStringLiteral("X-DEVICE-MODEL"), encodeURIComponent(device.deviceModel));
    setHeader(headers, QStringLiteral("X-DEVICE-ID-SOURCE"), encodeURIComponent(device.deviceIdSource));
    setHeader(headers, QStringLiteral("X-DEVICE-ID-QUALITY"), encodeURIComponent(device.deviceIdQuality));
    setHeader(headers, QStringLiteral("X-DEVICE-ID-FALLBACK-REASON"),
              encodeURIComponent(device.fallbackReason));
    setHeader(headers, QStringLiteral("X-RAW-DEVICE-ID-HASH"), device.rawDeviceIdHash);
    setHeader(headers, QStringLiteral("X-DEVICE-NET"),
              encodeURIComponent(NetworkStateUtil::instance().netLabel()));
    // Has to stay after the version and device headers, because the signature text is read back
    // from the finished list. Moved further up, it would sign empty values in their place.
    if (api.sign) {
        setHeader(headers, QStringLiteral("X-SIGNATURE"), _signatureOf(_signatureText(headers, data)));
    }
    return headers;
}

QString Http::_signatureText(const HttpHeaders& headers, const Json& data) {
    // The four values are joined in this order with nothing between them, exactly as they are
    // sent. Version "1.2", id "QUJD", name "my%20pc" and system version "12" give
    // "1.2QUJDmy%20pc12". A header that is not found adds nothing.
    QString text = headerValue(headers, QStringLiteral("X-APP-VERSION")) +
                   headerValue(headers, QStringLiteral("X-DEVICE-ID")) +
                   headerValue(headers, QStringLiteral("X-DEVICE-NAME")) +
                   headerValue(headers, QStringLiteral("X-DEVICE-VERSION"));
    // Only an object with members adds to the text; a list, a scalar or null as the body leaves
    // just the headers and the suffix. The keys set the order but are not written: {"b":2,"a":"x"}
    // adds "x2".
    if (data.is_object() && !data.empty()) {
        // Pointers spare a copy of the values and stay valid because data is not changed here. The
        // entries are sorted anew since JSON keys are UTF-8, whose byte order can differ: U+1F600
        // begins with the unit D83D and sorts before U+FF01 here, but its first byte F0 sorts
        // after EF.
        std::vector<std::pair<QString, const Json*>> entries;
        entries.reserve(data.size());
        for (auto it = data.begin(); it != data.end(); ++it) {
            entries.emplace_back(QString::fromStdString(it.key()), &it.value());
        }
        // QString orders by UTF-16 code units.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [key, value] : entries) {
            // Strings go in without quotes. Everything else goes in as JSON text, so the members
            // of a nested object keep the order in which the JSON library writes them.
            text += value->is_string() ? QString::fromStdString(value->get<std::string>())
                                       : JsonUtil::dumpQ(*value);
        }
    }
    return text + DeploymentConfig::instance().requestSignatureSuffix;
}

QString Http::_signatureOf(const QString& text) {
    // The second round hashes the 32 lowercase hex characters of the first one, not its 16 raw
    // bytes.
    return md5Hex(md5Hex(text));
}

QString Http::_getServerMessage(const QByteArray& body) {
    // Only text that starts with '{' is worth parsing. An HTML error page or a plain sentence
    // gives the empty text, and classify() then puts its general message in its place.
    const QString text = QString::fromUtf8(body).trimmed();
    if (!text.startsWith(QLatin1Char('{'))) {
        return {};
    }
    const auto parsed = JsonUtil::tryParse(text);
    return parsed ? _getServerMessage(*parsed) : QString();
}

QString Http::_getServerMessage(const Json& reply) {
    return ResponseEntity::messageOf(reply).trimmed();
}

// Both parameters are taken by value: a coroutine keeps its parameters in its frame, while a
// reference could dangle after the first co_await. Work that can be refused comes first, and
// refuse() answers it without sending. After that a try block covers the exchange, and what is
// thrown there becomes a local error with status -1. The returned envelope is the same one the
// matching callback receives.
QCoro::Task<ResponseEntity> Http::request(API api, HttpRequestArgs args) {
    Http& self = _getInstance();
    NetworkStateUtil& network = NetworkStateUtil::instance();
    AccountSessionState& account = AccountSessionState::instance();

    // 1. The token this request is sent with: a 401 counts only while it is still held.
    const QString tokenSnapshot = args.includeAuthorization ? account.token() : QString();
    // 5-6. What the logs may say about the request.
    const QString route = LogSanitizer::safeRoute(api.url);
    // The method is logged as given here and turned to upper case only when it is sent.
    const QString method = args.options && args.options->method ? *args.options->method : api.method;
    QElapsedTimer stopwatch;
    stopwatch.start();
    const auto elapsed = [&stopwatch] { return stopwatch.elapsed(); };

    // A request that cannot be prepared (a body that is not JSON, a target that leaves its
    // path) is answered locally; the caller still gets an envelope and nothing is sent.
    const auto refuse = [&](const QString& errorType, const QString& detail) {
        // Status -1 marks an outcome that did not come from the server. The fail callback runs
        // within its own try, so that a throwing callback cannot keep the caller from getting this
        // envelope.
        ResponseEntity refused(-1, QStringLiteral("请求处理异常：") + errorType, nullptr,
                               HttpFailureKind::unknown);
        LogUtil::e(QStringLiteral("HTTP处理异常 route=%1, exceptionType=%2, durationMs=%3")
                       .arg(route, errorType)
                       .arg(elapsed()),
                   detail);
        try {
            runCallback(args.fail, refused);
        } catch (...) {
            LogUtil::w(QStringLiteral("HTTP回调异常 route=%1").arg(route));
        }
        return refused;
    };

    // 2-3. Headers and content type.
    const HttpOptions options = args.options.value_or(HttpOptions{});
    HttpHeaders headers;
    std::optional<std::pair<QString, QString>> prepareError;
    try {
        // The signature is computed from args.data, so this must run before the body is moved into
        // the encoder further down.
        headers = _buildRequestHeaders(api, args.data, options.headers, args.includeAuthorization);
    } catch (const std::exception& e) {
        prepareError = {typeNameOf(typeid(e)), QString::fromUtf8(e.what())};
    }
    if (prepareError) {
        co_return refuse(prepareError->first, prepareError->second);
    }
    const QString contentType = options.contentType.value_or(api.contentType);
    // Also reads args.data before the move; the text is kept for the log line written just before
    // sending.
    const QString payload = LogSanitizer::describePayload(args.data);
    const QString keys = queryKeys(args.queryParameters);
    const QString query = buildQuery(args.queryParameters);
    QString urlText = api.url;
    if (!query.isEmpty()) {
        // An API url may already have a query of its own: "/list" becomes "/list?a=1", and
        // "/list?x=2" becomes "/list?x=2&a=1".
        urlText += (urlText.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + query;
    }
    // Strict mode makes a malformed address invalid instead of repairing it. The test below
    // compares the path with its normalised form: "/a/../b" would turn into "/b", so the two
    // differ and the request is refused.
    const QUrl url = QUrl::fromEncoded(urlText.toUtf8(), QUrl::StrictMode);
    // "." and ".." segments would be resolved away by the client and send the request to
    // another endpoint.
    if (!url.isValid() || url.adjusted(QUrl::NormalizePathSegments).path() != url.path()) {
        co_return refuse(QStringLiteral("InvalidRequestTarget"), QString());
    }
    // 4. The body, compressed for the gzip descriptors.
    const bool hasBody = !args.data.is_null();
    QByteArray body;
    if (hasBody) {
        const bool gzip = api.contentEncoding && *api.contentEncoding == QLatin1String("gzip");
        // args.data is moved from here on, which is why hasBody was worked out beforehand. The
        // shared pointer gives the worker an owner of the tree without copying it. Nothing below
        // may read args.data again.
        auto shared = std::make_shared<const Json>(std::move(args.data));
        EncodedBody encoded = co_await encodeBodyAsync(std::move(shared), gzip);
        if (encoded.error) {
            QString type = QStringLiteral("unknown");
            QString what;
            try {
                std::rethrow_exception(encoded.error);
            } catch (const std::exception& e) {
                type = typeNameOf(typeid(e));
                what = QString::fromUtf8(e.what());
            } catch (...) {
            }
            co_return refuse(type, what);
        }
        body = std::move(encoded.bytes);
    }

    ResponseEntity response;
    try {
        LogUtil::d(QStringLiteral("HTTP请求 method=%1, route=%2, body=%3, queryKeys=%4")
                       .arg(method, route, payload, keys));

        QNetworkRequest request(url);
        for (const auto& [name, value] : headers) {
            request.setRawHeader(name.toUtf8(), value.toUtf8());
        }
        request.setRawHeader("Content-Type", contentType.toUtf8());

        // Deletion is left to the event loop because the coroutine can resume from within one of
        // the reply's own signals, where deleting it directly would pull the object away from
        // under its caller. A null body pointer tells the client that there is no body, which
        // differs from an empty one.
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
            self._client->send(request, method.toUpper().toLatin1(), hasBody ? &body : nullptr,
                               options.sendOnce),
            [](QNetworkReply* r) { r->deleteLater(); });
        // A reply body larger than any inflated one is cut off as it arrives.
        auto oversized = std::make_shared<bool>(false);
        QNetworkReply* const receiving = reply.get();
        // The reply is the context object of both connections, so they end with it. The flags and
        // the buffer are shared because deleteLater() lets the reply outlive this frame for a
        // while. The flag is set before abort(), as abort() can emit further signals that must
        // find it set.
        QObject::connect(receiving, &QNetworkReply::downloadProgress, receiving,
                         [receiving, oversized](qint64 received, qint64) {
                             if (received > GZipUtil::maxInflatedSize && !*oversized) {
                                 *oversized = true;
                                 receiving->abort();
                             }
                         });
        // The body is taken as it arrives, into one buffer sized by its announced length: reading
        // a large reply whole at its end copied it in one piece on this thread.
        auto arrived = std::make_shared<QByteArray>();
        QObject::connect(receiving, &QIODevice::readyRead, receiving, [receiving, oversized, arrived]() {
            if (*oversized || !receiving->isOpen()) {
                return;
            }
            if (arrived->isEmpty()) {
                bool known = false;
                const qint64 announced = receiving->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
                // The announced length only saves regrowth. Without it, or when it lies above 64
                // MiB, nothing is reserved up front and the buffer grows with the data.
                if (known && announced > 0 && announced <= GZipUtil::maxInflatedSize) {
                    arrived->reserve(qsizetype(announced));
                }
            }
            const qint64 available = receiving->bytesAvailable();
            if (available <= 0) {
                return;
            }
            // The buffer is first enlarged by what is available and then cut to what was read.
            // With 1000 bytes held, 500 available and 300 read, it goes to 1500 and back to 1300.
            // A failed read returns -1, which counts as 0 and restores the old size.
            const qsizetype at = arrived->size();
            arrived->resize(at + qsizetype(available));
            const qint64 got = receiving->read(arrived->data() + at, available);
            arrived->resize(at + qsizetype(std::max<qint64>(got, 0)));
        });
        // The reply can already be finished at this point, and then there is nothing left to wait
        // for.
        if (!reply->isFinished()) {
            co_await qCoro(reply.get()).waitForFinished();
        }

        const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // The attribute is missing when no response header arrived, for instance after a refused
        // connection; 0 stands for that.
        const int httpStatus = statusAttr.isValid() ? statusAttr.toInt() : 0;
        const QByteArray contentEncoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        // Both names take the same route, since inflateBounded() tells gzip from zlib framing by
        // the header of the stream.
        const bool gzipped = contentEncoding == "gzip" || contentEncoding == "deflate";
        const bool isJson = reply->header(QNetworkRequest::ContentTypeHeader)
                                .toString()
                                .contains(QLatin1String("json"), Qt::CaseInsensitive);
        const QNetworkReply::NetworkError error = reply->error();
        // A 2xx status alone is not enough: a connection lost in the middle of the body keeps its
        // 200 but has an error set.
        const bool received = httpStatus >= 200 && httpStatus <= 299 && error == QNetworkReply::NoError;
        // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
        QByteArray rawBody;
        // The slot may have left bytes in the reply, so what remains is added after what was
        // collected; the other way round the body would be scrambled. A closed or cut-off reply is
        // not read, and its body counts as empty.
        if (reply->isOpen() && !*oversized) {
            rawBody = std::move(*arrived);
            rawBody.append(reply->readAll());
        }
        *arrived = QByteArray();
        std::shared_ptr<DecodedBody> decodedPtr =
            co_await decodeBodyAsync(std::move(rawBody), gzipped, isJson);
        DecodedBody& decoded = *decodedPtr;

        // Tested before the status, so an error reply that is too large is reported as too large
        // and not by its HTTP code.
        if (*oversized || decoded.tooLarge) {
            response = ResponseEntity(-1, QStringLiteral("服务器响应过大"), nullptr,
                                      HttpFailureKind::invalidResponse);
            runCallback(args.fail, response);
            LogUtil::w(QStringLiteral("HTTP响应过大 route=%1, httpStatus=%2, limitBytes=%3, durationMs=%4")
                           .arg(route)
                           .arg(httpStatus)
                           .arg(GZipUtil::maxInflatedSize)
                           .arg(elapsed()));
            co_return response;
        }

        // From here on the envelope's own status decides. An HTTP 200 whose object says another
        // status is a business failure: the fail callback runs, and the response keeps that status
        // and its data.
        if (received && !decoded.inflateFailed && !decoded.parseFailed) {
            if (decoded.json.is_object()) {
                response = ResponseEntity::fromJson(std::move(decoded.json));
                if (response.status == 200) {
                    runCallback(args.success, response);
                    LogUtil::d(QStringLiteral("HTTP响应成功 route=%1, httpStatus=%2, businessStatus=%3, "
                                              "responseLength=%4, durationMs=%5")
                                   .arg(route)
                                   .arg(httpStatus)
                                   .arg(response.status)
                                   .arg(decoded.length)
                                   .arg(elapsed()));
                    co_return response;
                }
                if (response.status == 401) {
                    // A request sent with token A may be answered after the user has signed in
                    // again with token B. Its 401 then concerns A alone and must not end the new
                    // session. A request sent without authorization has an empty snapshot and so
                    // never counts as current.
                    const bool current = !tokenSnapshot.isEmpty() && tokenSnapshot == account.token();
                    LogUtil::w(
                        QStringLiteral("HTTP认证异常 route=%1, status=%2, currentRequest=%3, durationMs=%4")
                            .arg(route)
                            .arg(response.status)
                            .arg(current ? QStringLiteral("true") : QStringLiteral("false"))
                            .arg(elapsed()));
                    if (current) {
                        eventBus().fire(TokenInvalidEvent());
                    }
                    // The caller sees this text for a late 401 as well; only the event depends on
                    // the token.
                    response.message = QStringLiteral("登录过期，请重新登录");
                }
                runCallback(args.fail, response);
                LogUtil::w(QStringLiteral("HTTP业务失败 route=%1, status=%2, durationMs=%3")
                               .arg(route)
                               .arg(response.status)
                               .arg(elapsed()));
                co_return response;
            }
            // The exchange worked but the body is no object, for example a list or plain text.
            // Status 500 is set here and does not come from the server, whose real HTTP status
            // goes to the log.
            response = ResponseEntity(500, QStringLiteral("服务器响应格式异常"), nullptr,
                                      HttpFailureKind::invalidResponse);
            runCallback(args.fail, response);
            LogUtil::e(QStringLiteral("HTTP响应格式错误 route=%1, httpStatus=%2, responseType=%3, "
                                      "responseLength=%4, durationMs=%5")
                           .arg(route)
                           .arg(httpStatus)
                           .arg(decoded.isJson ? jsonTypeName(decoded.json) : QStringLiteral("text"))
                           .arg(decoded.length)
                           .arg(elapsed()));
            co_return response;
        }

        // A failed exchange.
        TransportFailure failure;
        // The status was 2xx and the transfer complete, so the body itself failed to inflate or to
        // parse. classify() would find no error to go by here.
        if (received) {
            failure = {TransportClass::unknown, QStringLiteral("服务器响应格式异常"),
                       HttpFailureKind::invalidResponse, "unknown"};
        } else {
            // The message is read from the parsed reply: writing it out again would walk the
            // whole tree once more.
            const QString serverMessage =
                decoded.json.is_string()
                    ? _getServerMessage(QByteArray::fromStdString(decoded.json.get<std::string>()))
                    : _getServerMessage(decoded.json);
            // A text body was searched for a JSON message above, a parsed one is read directly.
            // The message found is used only in the branch for bad statuses; a timeout or
            // certificate error keeps its own text.
            failure = classify(reply.get(), httpStatus, serverMessage);
        }
        // A 409 carries what it refused in its body (the identity repair of a push reads it),
        // like a reply whose envelope says 409.
        Json refused = nullptr;
        // Only an object can hold "data"; if the member is missing, the response carries null, as
        // it does for the other failed statuses.
        if (httpStatus == 409 && decoded.json.is_object()) {
            refused = decoded.json.value("data", Json());
        }
        // A transfer broken off after a 2xx header is a failure, never a success's status.
        const bool failedStatus = httpStatus > 0 && (httpStatus < 200 || httpStatus > 299);
        // A 503 is passed on as 503. Without any response, or with a 200 whose transfer broke off,
        // the status is -1, so code that tests for 200 cannot take it for a success.
        response = ResponseEntity(failedStatus && !received ? httpStatus : -1, failure.message,
                                  std::move(refused), failure.kind);
        // When the last connectivity check found no network, this replaces the whole response,
        // including status, message and any 409 data. The log line below then shows the new
        // failure kind next to the original type.
        if (network.lastResult() == ConnectivityResult::none) {
            response = ResponseEntity(600, QStringLiteral("无网络连接"), nullptr, HttpFailureKind::noNetwork);
        }
        runCallback(args.fail, response);
        LogUtil::w(QStringLiteral("HTTP网络异常 route=%1, type=%2, httpStatus=%3, failureKind=%4, "
                                  "rawErrorType=%5, durationMs=%6")
                       .arg(route, failure.typeText,
                            httpStatus > 0 ? QString::number(httpStatus) : QStringLiteral("null"),
                            httpFailureKindText(response.failureKind),
                            error != QNetworkReply::NoError                ? networkErrorName(error)
                            : decoded.parseFailed || decoded.inflateFailed ? QStringLiteral("FormatException")
                                                                           : QStringLiteral("null"))
                       .arg(elapsed()));
        co_return response;
    } catch (const std::exception& e) {
        // A JSON parse error is put down to the server's reply and gets the format message. Any
        // other exception, one from a callback included, is named by its type as a local
        // processing error.
        const bool format = dynamic_cast<const Json::parse_error*>(&e) != nullptr;
        response =
            ResponseEntity(-1,
                           format ? QStringLiteral("服务器响应格式异常")
                                  : QStringLiteral("请求处理异常：") + typeNameOf(typeid(e)),
                           nullptr, format ? HttpFailureKind::invalidResponse : HttpFailureKind::unknown);
        LogUtil::e(QStringLiteral("HTTP处理异常 route=%1, exceptionType=%2, durationMs=%3")
                       .arg(route, typeNameOf(typeid(e)))
                       .arg(elapsed()),
                   QString::fromUtf8(e.what()));
    } catch (...) {
        response =
            ResponseEntity(-1, QStringLiteral("请求处理异常：unknown"), nullptr, HttpFailureKind::unknown);
        LogUtil::e(QStringLiteral("HTTP处理异常 route=%1, exceptionType=unknown, durationMs=%2")
                       .arg(route)
                       .arg(elapsed()));
    }
    // The callbacks of a local error: one that throws again is only logged.
    try {
        // Runs after both handlers above. If the success callback threw, the fail callback is
        // still called with the local error, so a caller may see both for one request. Whatever is
        // thrown here is only logged, and the envelope is returned all the same.
        runCallback(args.fail, response);
    } catch (const std::exception& e) {
        LogUtil::w(
            QStringLiteral("HTTP回调异常 route=%1, exceptionType=%2").arg(route, typeNameOf(typeid(e))));
    } catch (...) {
        LogUtil::w(QStringLiteral("HTTP回调异常 route=%1").arg(route));
    }
    co_return response;
}
