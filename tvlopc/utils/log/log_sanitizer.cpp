#include "utils/log/log_sanitizer.h"

#include "config/deployment_config.h"
#include "extension/text_ext.h"

#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

namespace {

// What ECMAScript calls white space (\s): QRegularExpression's \s is ASCII only, so a secret
// after an ideographic or no-break space would slip past the rules.
#define TVLO_WS R"~(\t\n\x{0B}\f\r \x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF})~"

QRegularExpression compile(const char* pattern, bool caseInsensitive) {
    QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption;
    if (caseInsensitive) {
        options |= QRegularExpression::CaseInsensitiveOption;
    }
    QRegularExpression re(QString::fromUtf8(pattern), options);
    Q_ASSERT_X(re.isValid(), "LogSanitizer", qPrintable(re.errorString()));
    re.optimize();
    return re;
}

struct Patterns {
    QRegularExpression bearer = compile(R"~(\bBearer[)~" TVLO_WS R"~(]+[A-Za-z0-9._~+/=-]+)~", true);
    QRegularExpression jwt = compile(R"~(\beyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\b)~", false);
    // Group 1: key, optional closing quote of the key, separator and blanks; group 2: the key;
    // group 3: the separator. Then either a double-quoted value (group 4, its closing quote in
    // group 5) or a bare value (group 6) that is not already a mask.
    QRegularExpression secret = compile(
        R"~(((\b(?:authorization|cookie|set_cookie|setCookie|token|access_token|accessToken|refresh_token|)~"
        R"~(refreshToken|session_token|sessionToken|password|pwd|secret|api_secret|apiSecret|app_secret|appSecret|)~"
        R"~(client_secret|clientSecret|api_key|apiKey|private_key|privateKey|signature|credential|changeTicket|)~"
        R"~(uploadToken|qnyToken|qiniuToken|smsCode|verifyCode|oauthCode|authCode|authorizationCode|inviteCode|)~"
        R"~(qrPayload|backupCode)\b))~"
        R"~("?[)~" TVLO_WS R"~(]*([:=])[)~" TVLO_WS R"~(]*))~"
        R"~((?:"((?:[^"\\\r\n]|\\.)*)("?)|(?!\[REDACTED\])([^,)~" TVLO_WS R"~(}\]]+)))~",
        true);
    QRegularExpression content = compile(
        R"~(((?:\b(?:content|text|body|bookContent|chapterContent|memoContent|noteContent|requestBody|responseBody)\b))~"
        R"~("?[)~" TVLO_WS R"~(]*[:=][)~" TVLO_WS R"~(]*))~"
        R"~((?:"[^"]*"|(?![)~" TVLO_WS R"~(]*\[CONTENT REDACTED\])[^,}\]\n]+))~",
        true);
    QRegularExpression argumentList =
        compile(R"~(((?:arguments|parameters|params)[)~" TVLO_WS R"~(]*[:=][)~" TVLO_WS R"~(]*)\[[^\]]*\])~", true);
    QRegularExpression queryValue =
        compile(R"~(([?&][^?&#=)~" TVLO_WS R"~(]+)=([^&#)~" TVLO_WS R"~(]*))~", false);
    QRegularExpression pathAssignment = compile(
        R"~(((?:\b(?:path|filePath|fileUri|file)\b)"?[)~" TVLO_WS R"~(]*[:=][)~" TVLO_WS R"~(]*))~"
        R"~((?:"([^"]*)"|'([^']*)'|(?![)~" TVLO_WS R"~(]*\[(?:LOCAL_PATH|PROJECT)\])([^,}\]\n]+)))~",
        true);
    QRegularExpression phone = compile(R"~((?<![0-9])1[3-9][0-9]{9}(?![0-9]))~", false);
    QRegularExpression email = compile(R"~(\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)~", true);
    // A URL (group 1, up to where a path would end) is passed over whole: its path is the
    // server's and its query values are already masked (a file: URL went with the path keys).
    // Otherwise an absolute path that starts a word: a drive letter; a folder where systems
    // keep users' files, mounts or packages (after any character that cannot be part of a
    // path, a Chinese one included); any other path of two or more segments after a blank,
    // a quote, a bracket or a separator. A route= value is the API path the HTTP client logs.
    // A path runs on over a single space when the next word holds a "/" ("/media/a/My Book/x").
    QRegularExpression absolutePath = compile(
        R"~((\b[A-Za-z][A-Za-z0-9+.-]*://[^)~" TVLO_WS R"~(,;)]*)|)~"
        R"~((?:(?<![A-Za-z0-9])[A-Za-z]:[\\/]|)~"
        R"~((?<![A-Za-z0-9_.~%+\-/\\\]])(?<!\broute=))~"
        R"~(/(?:Users|home|var|tmp|private|data|storage|media|run|mnt|root|srv|opt|Volumes)/|)~"
        R"~((?<![^)~" TVLO_WS R"~("'`=:(\[{<,;\x{FF0C}\x{FF1A}\x{FF08}\x{3010}\x{300C}\x{300E}\x{201C}\x{2018}]))~"
        R"~((?<!\broute=)/(?=[^/)~" TVLO_WS R"~(,;)]+/)))~"
        R"~([^)~" TVLO_WS R"~(,;)]*(?: [^/)~" TVLO_WS R"~(,;)]*/[^)~" TVLO_WS R"~(,;)]*)*)~",
        false);
    QRegularExpression extension = compile(R"~((\.[A-Za-z0-9]{1,10})(?::[0-9]+(?::[0-9]+)?)?["'\]}]*\z)~", false);
    QRegularExpression uuid =
        compile(R"~(\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)~", true);
    QRegularExpression longHex = compile(R"~(\b[0-9a-f]{32,64}\b)~", true);
    QRegularExpression number = compile(R"~(\b[0-9]{2,}\b)~", false);
    QRegularExpression url = compile(R"~(https?://[^)~" TVLO_WS R"~(]+)~", true);
    QRegularExpression clientId = compile(R"~(\A[0-9]{5,20}\z)~", false);
    QRegularExpression state = compile(R"~(\A[A-Za-z0-9._~-]{16,128}\z)~", false);
};

const Patterns& patterns() {
    static const Patterns p;
    return p;
}

// Header names whose value runs to the end of its line ("Authorization: Basic <credential>",
// "Cookie: a=1; b=2"): a value with blanks would otherwise leak everything after the first.
bool isHeaderKey(QStringView key) {
    static const QSet<QString> keys = {QStringLiteral("authorization"), QStringLiteral("cookie"),
                                       QStringLiteral("set_cookie"), QStringLiteral("setcookie"),
                                       QStringLiteral("signature")};
    return keys.contains(key.toString().toLower());
}

QString hostOf(const QString& setting) {
    if (setting.contains(QLatin1String("://"))) {
        return QUrl(setting).host().toLower();
    }
    return setting.toLower();
}

struct QqHosts {
    QString authHost;
    QString webHost;
    QRegularExpression urlPattern;  // invalid when no authorisation host is configured
};

// The kept-URL pattern depends on a deployment setting that is loaded after the first lines
// may have been logged; it is rebuilt only when the setting changes.
QqHosts qqHosts() {
    static QMutex mutex;
    static QqHosts cached;
    static bool built = false;
    QString auth, web;
    if (DeploymentConfig::isLoaded()) {
        auth = hostOf(DeploymentConfig::instance().qqAuthHost);
        web = hostOf(DeploymentConfig::instance().webSiteUrl);
    }
    QMutexLocker lock(&mutex);
    if (!built || auth != cached.authHost || web != cached.webHost) {
        cached.authHost = auth;
        cached.webHost = web;
        cached.urlPattern = QRegularExpression();
        if (!auth.isEmpty()) {
            cached.urlPattern = QRegularExpression(QStringLiteral("https://") + QRegularExpression::escape(auth) +
                                                   QStringLiteral(R"~(/oauth2\.0/authorize\?[^)~" TVLO_WS R"~("\\]+)~"));
            cached.urlPattern.optimize();
        }
        built = true;
    }
    return cached;
}

// Replaces every match, left to right, with what `fn` appends to the output; `fn` returns the
// index where copying resumes (the match end, or further when it consumed more). Returns the
// input itself when nothing matched.
template <typename Fn>
QString replaceEach(const QString& text, const QRegularExpression& re, Fn&& fn) {
    QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch()) {
        return text;
    }
    QString out;
    out.reserve(text.size() + 16);
    qsizetype copied = 0;
    while (m.hasMatch()) {
        const qsizetype start = m.capturedStart();
        out += QStringView(text).mid(copied, start - copied);
        qsizetype resume = fn(m, out);
        if (resume <= start) {  // empty match: keep the character and step over it
            resume = start + 1;
            if (start < text.size()) {
                out += text.at(start);
            }
        }
        copied = resume;
        if (copied >= text.size()) {
            break;
        }
        m = re.match(text, copied);
    }
    if (copied < text.size()) {
        out += QStringView(text).mid(copied);
    }
    return out;
}

QString textForm(const Json& value) {
    if (value.is_null()) {
        return QString();
    }
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return JsonUtil::dumpQ(value);
}

bool isSecretKey(const QString& k) {
    static const QSet<QString> keys = {
        "authorization", "cookie",      "setcookie",    "token",      "accesstoken",  "refreshtoken",
        "sessiontoken",  "password",    "pwd",          "secret",     "apisecret",    "appsecret",
        "clientsecret",  "apikey",      "privatekey",   "signature",  "xsignature",   "credential",
        "changeticket",  "uploadtoken", "qnytoken",     "qiniutoken", "smscode",      "verifycode",
        "oauthcode",     "authcode",    "authorizationcode",          "invitecode",   "qrpayload",
        "backupcode"};
    return keys.contains(k);
}

bool isPhoneKey(const QString& k) {
    return k == QLatin1String("mobile") || k == QLatin1String("phone") || k == QLatin1String("phonenumber");
}

bool isContentKey(const QString& k) {
    static const QSet<QString> keys = {"content",     "text",        "body",         "bookcontent", "chaptercontent",
                                       "memocontent", "notecontent", "requestbody", "responsebody"};
    return keys.contains(k);
}

QString contentSummary(const Json& value) {
    if (value.is_null()) {
        return QStringLiteral("[CONTENT none]");
    }
    if (value.is_array() || value.is_object()) {
        return QStringLiteral("[CONTENT items=%1]").arg(value.size());
    }
    return QStringLiteral("[CONTENT length=%1]").arg(TextExt::codePointLength(textForm(value)));
}

bool isSafeRedirect(const QString& value, const QString& webHost) {
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || webHost.isEmpty() || url.scheme() != QLatin1String("https") ||
        url.host().toLower() != webHost || url.path() != QLatin1String("/oauth/connect.php") ||
        url.hasFragment() || url.port() != -1 || !url.userInfo().isEmpty()) {
        return false;
    }
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    return items.size() == 1 && items[0].first == QLatin1String("mod") && items[0].second == QLatin1String("login");
}

}  // namespace

QString LogSanitizer::maskPath(const QString& path) {
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (const QLatin1String marker : {QLatin1String("/lib/"), QLatin1String("/plugins/")}) {
        const qsizetype at = p.indexOf(marker);
        if (at >= 0) {
            return QStringLiteral("[PROJECT]") + p.mid(at);
        }
    }
    const QRegularExpressionMatch m = patterns().extension.match(p);
    if (m.hasMatch()) {
        return QStringLiteral("[LOCAL_PATH]/*") + m.captured(1);
    }
    return QStringLiteral("[LOCAL_PATH]");
}

QString LogSanitizer::maskPhone(const QString& text) {
    QString digits;
    for (QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digits += c;
        }
    }
    if (digits.size() < 7) {
        return QStringLiteral("[PHONE REDACTED]");
    }
    return digits.left(3) + QStringLiteral("****") + digits.right(4);
}

QString LogSanitizer::maskEmail(const QString& text) {
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (at <= 0) {
        return QStringLiteral("[EMAIL REDACTED]");
    }
    return text.left(1) + QStringLiteral("***") + text.mid(at);
}

QString LogSanitizer::normalizeKey(const QString& key) {
    QString out;
    out.reserve(key.size());
    for (QChar c : key) {
        const char16_t u = c.toLower().unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
            out += QChar(u);
        }
    }
    return out;
}

bool LogSanitizer::isSafeQqAuthorizationUrl(const QString& text) {
    const QqHosts hosts = qqHosts();
    const QUrl url(text, QUrl::StrictMode);
    if (hosts.authHost.isEmpty() || !url.isValid() || url.scheme() != QLatin1String("https") ||
        url.host().toLower() != hosts.authHost || url.path() != QLatin1String("/oauth2.0/authorize") ||
        url.hasFragment() || url.port() != -1 || !url.userInfo().isEmpty()) {
        return false;
    }
    static const QSet<QString> allowed = {"client_id", "redirect_uri", "response_type", "scope", "state"};
    QSet<QString> seen;
    QString clientId, responseType, scope, state, redirect;
    bool hasResponseType = false, hasScope = false, hasRedirect = false;
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (!allowed.contains(key) || seen.contains(key)) {
            return false;
        }
        seen.insert(key);
        if (key == QLatin1String("client_id")) {
            clientId = value;
        } else if (key == QLatin1String("response_type")) {
            hasResponseType = true;
            responseType = value;
        } else if (key == QLatin1String("scope")) {
            hasScope = true;
            scope = value;
        } else if (key == QLatin1String("state")) {
            state = value;
        } else {
            hasRedirect = true;
            redirect = value;
        }
    }
    const Patterns& p = patterns();
    if (!clientId.isEmpty() && !p.clientId.match(clientId).hasMatch()) {
        return false;
    }
    if ((hasResponseType && responseType != QLatin1String("code")) ||
        (hasScope && scope != QLatin1String("get_user_info"))) {
        return false;
    }
    if (!state.isEmpty() && !p.state.match(state).hasMatch()) {
        return false;
    }
    return !hasRedirect || isSafeRedirect(redirect, hosts.webHost);
}

QString LogSanitizer::sanitizeText(const QString& input) {
    const Patterns& p = patterns();
    QString text = input;

    // Public sign-in URLs stay readable: park them behind placeholders for the other rules.
    QStringList kept;
    const QqHosts hosts = qqHosts();
    if (hosts.urlPattern.isValid() && text.contains(QLatin1String("oauth2.0"))) {
        text = replaceEach(text, hosts.urlPattern, [&](const QRegularExpressionMatch& m, QString& out) {
            const QString url = m.captured(0);
            if (isSafeQqAuthorizationUrl(url)) {
                out += QStringLiteral("__TVLO_PUBLIC_QQ_AUTH_URL_%1__").arg(kept.size());
                kept << url;
            } else {
                out += url;
            }
            return m.capturedEnd();
        });
    }

    text = replaceEach(text, p.bearer, [](const QRegularExpressionMatch& m, QString& out) {
        out += QStringLiteral("Bearer [REDACTED]");
        return m.capturedEnd();
    });
    text = replaceEach(text, p.jwt, [](const QRegularExpressionMatch& m, QString& out) {
        out += QStringLiteral("[REDACTED_TOKEN]");
        return m.capturedEnd();
    });
    text = replaceEach(text, p.secret, [&text](const QRegularExpressionMatch& m, QString& out) {
        out += m.capturedView(1);
        if (m.capturedStart(4) >= 0) {  // quoted: mask up to the closing quote, keep both quotes
            out += QStringLiteral("\"[REDACTED]");
            out += m.capturedView(5);
            return m.capturedEnd();
        }
        out += QStringLiteral("[REDACTED]");
        qsizetype end = m.capturedEnd();
        if (m.capturedView(3) == QLatin1String(":") && isHeaderKey(m.capturedView(2))) {
            while (end < text.size() && text.at(end) != QLatin1Char('\n') && text.at(end) != QLatin1Char('\r')) {
                ++end;
            }
        }
        return end;
    });
    text = replaceEach(text, p.content, [](const QRegularExpressionMatch& m, QString& out) {
        out += m.capturedView(1);
        out += QStringLiteral("[CONTENT REDACTED]");
        return m.capturedEnd();
    });
    text = replaceEach(text, p.argumentList, [](const QRegularExpressionMatch& m, QString& out) {
        out += m.capturedView(1);
        out += QStringLiteral("[REDACTED]");
        return m.capturedEnd();
    });
    text = replaceEach(text, p.queryValue, [](const QRegularExpressionMatch& m, QString& out) {
        out += m.capturedView(1);
        out += QStringLiteral("=[REDACTED]");
        return m.capturedEnd();
    });
    text = replaceEach(text, p.pathAssignment, [](const QRegularExpressionMatch& m, QString& out) {
        out += m.capturedView(1);
        QStringView value = m.capturedStart(2) >= 0   ? m.capturedView(2)
                            : m.capturedStart(3) >= 0 ? m.capturedView(3)
                                                      : m.capturedView(4);
        out += maskPath(value.trimmed().toString());
        return m.capturedEnd();
    });
    text = replaceEach(text, p.phone, [](const QRegularExpressionMatch& m, QString& out) {
        out += maskPhone(m.captured(0));
        return m.capturedEnd();
    });
    text = replaceEach(text, p.email, [](const QRegularExpressionMatch& m, QString& out) {
        out += maskEmail(m.captured(0));
        return m.capturedEnd();
    });
    text = replaceEach(text, p.absolutePath, [](const QRegularExpressionMatch& m, QString& out) {
        out += m.capturedStart(1) < 0 ? maskPath(m.captured(0)) : m.captured(0);
        return m.capturedEnd();
    });

    for (qsizetype i = 0; i < kept.size(); ++i) {
        text.replace(QStringLiteral("__TVLO_PUBLIC_QQ_AUTH_URL_%1__").arg(i), kept[i]);
    }
    return text;
}

Json LogSanitizer::sanitizeValue(const Json& value, const QString& key) {
    const QString k = normalizeKey(key);
    if (!k.isEmpty()) {
        if (isSecretKey(k)) {
            return "[REDACTED]";
        }
        if (isPhoneKey(k)) {
            return JsonUtil::s(maskPhone(textForm(value)));
        }
        if (isContentKey(k)) {
            return JsonUtil::s(contentSummary(value));
        }
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            out[it.key()] = sanitizeValue(it.value(), QString::fromStdString(it.key()));
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& element : value) {
            out.push_back(sanitizeValue(element, key));
        }
        return out;
    }
    if (value.is_string()) {
        return JsonUtil::s(sanitizeText(QString::fromStdString(value.get<std::string>())));
    }
    return value;
}

QString LogSanitizer::sanitizeConsoleLine(const std::optional<QString>& line) {
    const QString text = line.value_or(QStringLiteral("null"));
    if (const std::optional<Json> decoded = JsonUtil::tryParse(text)) {
        try {
            return JsonUtil::dumpQ(sanitizeValue(*decoded));
        } catch (const std::exception&) {
        }
    }
    return sanitizeText(text);
}

QString LogSanitizer::normalizeForFingerprint(const QString& input) {
    const Patterns& p = patterns();
    auto replaceWith = [](const QString& text, const QRegularExpression& re, const QString& with) {
        return replaceEach(text, re, [&with](const QRegularExpressionMatch& m, QString& out) {
            out += with;
            return m.capturedEnd();
        });
    };
    QString text = replaceWith(input, p.uuid, QStringLiteral("<id>"));
    text = replaceWith(text, p.longHex, QStringLiteral("<hash>"));
    text = sanitizeText(text);
    text = replaceWith(text, p.number, QStringLiteral("<number>"));
    return replaceWith(text, p.url, QStringLiteral("<url>"));
}

QString LogSanitizer::describePayload(const Json& body) {
    if (body.is_null()) {
        return QStringLiteral("none");
    }
    if (body.is_object()) {
        QStringList keys;
        for (auto it = body.begin(); it != body.end() && keys.size() < 12; ++it) {
            keys << QString::fromStdString(it.key());
        }
        return QStringLiteral("map(count=%1, keys=[%2])").arg(body.size()).arg(keys.join(QStringLiteral(", ")));
    }
    if (body.is_array()) {
        const bool integers = !body.empty() && std::all_of(body.begin(), body.end(), [](const Json& e) {
            return e.is_number_integer();
        });
        return integers ? QStringLiteral("bytes(length=%1)").arg(body.size())
                        : QStringLiteral("list(count=%1)").arg(body.size());
    }
    if (body.is_string()) {
        return QStringLiteral("String");
    }
    if (body.is_boolean()) {
        return QStringLiteral("bool");
    }
    return body.is_number_integer() ? QStringLiteral("int") : QStringLiteral("double");
}

QString LogSanitizer::describePayload(const QByteArray& body) {
    return QStringLiteral("bytes(length=%1)").arg(body.size());
}

QString LogSanitizer::safeRoute(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        return QStringLiteral("[INVALID_ROUTE]");
    }
    const QString path = url.path(QUrl::FullyEncoded);
    return path.isEmpty() ? QStringLiteral("/") : path;
}
