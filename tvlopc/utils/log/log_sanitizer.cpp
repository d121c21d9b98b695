#include "utils/log/log_sanitizer.h"

#include "config/deployment_config.h"
#include "extension/text_ext.h"

#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>
#include <atomic>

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
    // Group 1: the token.
    QRegularExpression bearer = compile(R"~(\bBearer[)~" TVLO_WS R"~(]+([A-Za-z0-9._~+/=-]+))~", true);
    QRegularExpression jwt = compile(R"~(\beyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\b)~", false);
    // Group 1: key, optional closing quote of the key, separator and blanks; group 2: the key;
    // group 3: the separator. The value is read by hand (secretValueEnd): a regular expression
    // that repeats a group once per character stops with an error on long values.
    QRegularExpression secret = compile(
        R"~(((\b(?:authorization|cookie|set_cookie|setCookie|token|access_token|accessToken|refresh_token|)~"
        R"~(refreshToken|session_token|sessionToken|password|pwd|secret|api_secret|apiSecret|app_secret|appSecret|)~"
        R"~(client_secret|clientSecret|api_key|apiKey|private_key|privateKey|signature|credential|changeTicket|)~"
        R"~(uploadToken|qnyToken|qiniuToken|smsCode|verifyCode|oauthCode|authCode|authorizationCode|inviteCode|)~"
        R"~(qrPayload|backupCode)\b))~"
        R"~("?[)~" TVLO_WS R"~(]*([:=])[)~" TVLO_WS R"~(]*))~",
        true);
    // Group 1: key, separator and blanks; group 2: a double-quoted value. A bare value is read
    // by hand so that it passes over the marks of earlier rules.
    QRegularExpression content = compile(
        R"~(((?:\b(?:content|text|body|bookContent|chapterContent|memoContent|noteContent|requestBody|responseBody)\b))~"
        R"~("?[)~" TVLO_WS R"~(]*[:=][)~" TVLO_WS R"~(]*))~"
        R"~((?:("[^"]*")|(?=[^,}\]\n])))~",
        true);
    // The list itself is read by hand (a mark inside it is no closing bracket).
    QRegularExpression argumentList =
        compile(R"~(((?:arguments|parameters|params)[)~" TVLO_WS R"~(]*[:=][)~" TVLO_WS R"~(]*)(?=\[))~", true);
    // Group 1: "?" or "&" and the name; the value is read by hand (it steps over marks).
    QRegularExpression queryValue = compile(R"~(([?&][^?&#=)~" TVLO_WS R"~(]+)=)~", false);
    // Group 1: key, separator and blanks; group 2 and 3: a double- or single-quoted value. A
    // bare value is read by hand (it ends before the word holding an earlier rule's mark).
    QRegularExpression pathAssignment = compile(
        R"~(((?:\b(?:path|filePath|fileUri|file)\b)"?[)~" TVLO_WS R"~(]*[:=][)~" TVLO_WS R"~(]*))~"
        R"~((?:"([^"]*)"|'([^']*)'|(?=[^,}\]\n])))~",
        true);
    QRegularExpression phone = compile(R"~((?<![0-9])1[3-9][0-9]{9}(?![0-9]))~", false);
    QRegularExpression email = compile(R"~(\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)~", true);
    // A URL (group 1, up to where a path would end) is passed over whole: its path is the
    // server's and its query values are already masked (a file: URL went with the path keys);
    // so is the project part an earlier pass kept (group 2).
    // Otherwise the start of an absolute path that starts a word: a drive letter; a folder where
    // systems keep users' files, mounts or packages (after any character that cannot be part of
    // a path, a Chinese one included); any other path of two or more segments after a blank, a
    // quote, a bracket or a separator, or after a Chinese character when its first folder is
    // ASCII. A route= value is the API path the HTTP client logs. Where the path ends is read by
    // hand (pathEnd).
    QRegularExpression absolutePath = compile(
        R"~((\b[A-Za-z][A-Za-z0-9+.-]*://[^)~" TVLO_WS R"~(,;)]*)|(\[PROJECT\](?=/))|)~"
        R"~((?<![A-Za-z0-9])[A-Za-z]:[\\/]|)~"
        R"~((?<![A-Za-z0-9_.~%+\-/\\\]])(?<!\broute=))~"
        R"~(/(?:Users|home|var|tmp|private|data|storage|media|run|mnt|root|srv|opt|Volumes)/|)~"
        R"~((?<![^)~" TVLO_WS R"~("'`=:(\[{<,;\x{FF0C}\x{FF1A}\x{FF08}\x{3010}\x{300C}\x{300E}\x{201C}\x{2018}]))~"
        R"~((?<!\broute=)/(?=[^/)~" TVLO_WS R"~(,;)]+/)|)~"
        R"~((?<=[\x{2E80}-\x{9FFF}\x{F900}-\x{FAFF}\x{FF00}-\x{FFEF}])/(?=[A-Za-z0-9._~-]+/))~",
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

bool isBlank(QChar c) {
    const char16_t u = c.unicode();
    return u == '\t' || u == '\n' || u == 0x0B || u == '\f' || u == '\r' || u == ' ' || u == 0xA0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F ||
           u == 0x3000 || u == 0xFEFF;
}

// The length of the mark an earlier rule (or an earlier pass) wrote at `at`, 0 when none starts
// there. A later rule takes a mark whole, so that no value ends inside one.
qsizetype markLengthAt(QStringView text, qsizetype at) {
    if (at >= text.size() || text.at(at) != QLatin1Char('[')) {
        return 0;
    }
    static const QLatin1String marks[] = {
        QLatin1String("[REDACTED]"),         QLatin1String("[REDACTED_TOKEN]"), QLatin1String("[CONTENT REDACTED]"),
        QLatin1String("[PHONE REDACTED]"),   QLatin1String("[EMAIL REDACTED]"), QLatin1String("[PROJECT]"),
        QLatin1String("[LOCAL_PATH]"),
    };
    const QStringView rest = text.mid(at);
    for (const QLatin1String mark : marks) {
        if (rest.startsWith(mark)) {
            return mark.size();
        }
    }
    const QLatin1String unsanitized("[UNSANITIZED length=");
    if (rest.startsWith(unsanitized)) {
        qsizetype i = unsanitized.size();
        while (i < rest.size() && rest.at(i).isDigit() && rest.at(i).unicode() < 0x80) {
            ++i;
        }
        if (i > unsanitized.size() && i < rest.size() && rest.at(i) == QLatin1Char(']')) {
            return i + 1;
        }
    }
    return 0;
}

// A mark of the rest's length. A rest that ends in such a mark already (a scan of an earlier
// rule stopped there) counts that mark as the length it stands for, so the mark keeps telling
// how much of the line was never read.
QString unsanitizedMark(QStringView rest) {
    qsizetype hidden = 0;
    const qsizetype at = rest.lastIndexOf(QLatin1String("[UNSANITIZED length="));
    if (at >= 0 && markLengthAt(rest, at) == rest.size() - at) {
        hidden = rest.mid(at + 20, rest.size() - at - 21).toLongLong();
        rest = rest.first(at);
    }
    return QStringLiteral("[UNSANITIZED length=%1]").arg(TextExt::codePointLength(rest.toString()) + hidden);
}

// Unpaired surrogates make the matcher refuse the whole text; each becomes U+FFFD.
QString withoutLoneSurrogates(const QString& text) {
    QString out;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        const bool paired = c.isHighSurrogate() ? i + 1 < n && text.at(i + 1).isLowSurrogate()
                            : c.isLowSurrogate() ? i > 0 && text.at(i - 1).isHighSurrogate()
                                                 : true;
        if (!paired) {
            if (out.isEmpty()) {
                out = text;
            }
            out[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    return out.isEmpty() ? text : out;
}

// Whether the value at `at` (after blanks) starts with a path mark: only an earlier pass writes
// those before a value rule runs, so the value is masked already.
bool startsWithPathMark(QStringView text, qsizetype at) {
    while (at < text.size() && isBlank(text.at(at))) {
        ++at;
    }
    const QStringView rest = text.mid(at);
    return rest.startsWith(QLatin1String("[LOCAL_PATH]")) || rest.startsWith(QLatin1String("[PROJECT]"));
}

// Where a bare value that starts at `at` ends: at a stop character or, with `cutBeforeMark`,
// before the word that holds a mark (a mark in its first word is taken with it). A mark is
// stepped over whole. `onlyMarks` tells whether the value holds nothing but marks and blanks.
template <typename Stop>
qsizetype bareValueEnd(QStringView text, qsizetype at, Stop&& stop, bool cutBeforeMark, bool* onlyMarks) {
    qsizetype i = at;
    qsizetype lastBlank = -1;
    bool marksOnly = true;
    while (i < text.size()) {
        if (const qsizetype mark = markLengthAt(text, i)) {
            if (cutBeforeMark && lastBlank > at && !marksOnly) {
                i = lastBlank;
                break;
            }
            i += mark;
            continue;
        }
        const QChar c = text.at(i);
        if (stop(c)) {
            break;
        }
        if (isBlank(c)) {
            lastBlank = i;
        } else {
            marksOnly = false;
        }
        ++i;
    }
    if (onlyMarks) {
        *onlyMarks = marksOnly;
    }
    return i;
}

// The end of a double-quoted value whose opening quote is at `at`: before the closing quote or
// the line's end; a backslash escapes the next character other than a line feed.
qsizetype quotedValueEnd(QStringView text, qsizetype at) {
    qsizetype i = at + 1;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            break;
        }
        if (c == QLatin1Char('\\')) {
            if (i + 1 >= text.size() || text.at(i + 1) == QLatin1Char('\n')) {
                break;
            }
            ++i;
        }
        ++i;
    }
    return i;
}

bool isPathStop(QChar c) {
    return isBlank(c) || c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char(')');
}

bool isPathSeparator(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

bool isClosingMark(QChar c) {
    return c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char(']') || c == QLatin1Char('}');
}

// Whether a file name ends with an extension (".txt", "main.ext:10:2", "a.txt\"").
bool hasExtension(QStringView name) {
    qsizetype end = name.size();
    while (end > 0 && isClosingMark(name.at(end - 1))) {
        --end;
    }
    for (int part = 0; part < 2; ++part) {
        qsizetype i = end;
        while (i > 0 && name.at(i - 1).unicode() >= '0' && name.at(i - 1).unicode() <= '9') {
            --i;
        }
        if (i < end && i > 0 && name.at(i - 1) == QLatin1Char(':')) {
            end = i - 1;
        } else {
            break;
        }
    }
    qsizetype i = end;
    while (i > 0 && end - i < 10 && name.at(i - 1).unicode() < 0x80 && name.at(i - 1).isLetterOrNumber()) {
        --i;
    }
    return i < end && i > 0 && name.at(i - 1) == QLatin1Char('.');
}

// Whether a "key=" follows at `at` (the next part of "server=nas.local,share=alice").
bool keyFollows(QStringView text, qsizetype at) {
    qsizetype i = at;
    while (i < text.size()) {
        const char16_t u = text.at(i).unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (i > at && ((u >= '0' && u <= '9') || u == '_' || u == '-'))) {
            ++i;
            continue;
        }
        return i > at && u == '=';
    }
    return false;
}

// Whether the "," at `at` inside a path is one of a "key=value,key=value" name.
bool isShareComma(QStringView text, qsizetype start, qsizetype at) {
    qsizetype name = at;  // back to the name's start or the previous part's comma
    while (name > start && !isPathSeparator(text.at(name - 1)) && text.at(name - 1) != QLatin1Char(',')) {
        --name;
    }
    return text.mid(name, at - name).contains(QLatin1Char('=')) && keyFollows(text, at + 1);
}

// Where an absolute path that starts at `at` ends. The path runs to a blank, ",", ";" or ")",
// except for the commas of a "key=value,key=value" name (network shares as the desktop mounts
// them). Over a single space it runs on into a word that holds a "/" ("/media/a/My Book/x")
// unless that word starts a path of its own, and into words without one while its last name has
// no extension and no closing quote yet ("/home/a/长夜 书稿", "/home/a/my book.txt").
qsizetype pathEnd(QStringView text, qsizetype at) {
    const qsizetype n = text.size();
    qsizetype i = at;
    qsizetype name = at;  // start of the last name
    bool nameHasKey = false;
    auto run = [&] {
        while (i < n) {
            if (const qsizetype mark = markLengthAt(text, i)) {  // taken whole
                i += mark;
                continue;
            }
            const QChar c = text.at(i);
            if (isPathSeparator(c)) {
                name = i + 1;
                nameHasKey = false;
            } else if (c == QLatin1Char('=')) {
                nameHasKey = true;
            } else if (c == QLatin1Char(',') && nameHasKey && keyFollows(text, i + 1)) {
                // part of the name
            } else if (isPathStop(c)) {
                break;
            }
            ++i;
        }
    };
    run();
    while (i + 1 < n && text.at(i) == QLatin1Char(' ') && !isPathStop(text.at(i + 1)) &&
           !isPathSeparator(text.at(i + 1))) {
        qsizetype j = i + 1;
        bool holdsSlash = false;
        while (j < n && !isPathStop(text.at(j))) {
            holdsSlash = holdsSlash || isPathSeparator(text.at(j));
            ++j;
        }
        if (holdsSlash) {
            ++i;
            run();
            continue;
        }
        // A file name, or a quoted value that closed, ends the path.
        if (hasExtension(text.mid(name, i - name)) || isClosingMark(text.at(i - 1))) {
            break;
        }
        ++i;
        run();
    }
    return i;
}

// bareValueEnd, where a path in the value runs on to the path's end: over the commas of a
// network share's name, and, for a value that is an absolute path, over a blank in its last name.
template <typename Stop>
qsizetype valueEnd(QStringView text, qsizetype at, Stop&& stop, bool cutBeforeMark, bool* onlyMarks) {
    bool marks = true;
    qsizetype end = bareValueEnd(text, at, stop, cutBeforeMark, &marks);
    while (end < text.size() && text.at(end) == QLatin1Char(',') && isShareComma(text, at, end)) {
        bool more = true;
        end = bareValueEnd(text, end + 1, stop, cutBeforeMark, &more);
        marks = marks && more;
    }
    if (at < text.size() && isPathSeparator(text.at(at)) && markLengthAt(text, at) == 0) {
        const qsizetype pathStop = pathEnd(text, at);
        if (pathStop > end) {
            end = pathStop;
            marks = false;
        }
    }
    if (onlyMarks) {
        *onlyMarks = marks;
    }
    return end;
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

std::atomic<int> matchLimitForTests{0};

// Replaces every match, left to right, with what `fn` appends to the output; `fn` returns the
// index where copying resumes (the match end, or further when it consumed more). Returns the
// input itself when nothing matched. A match that cannot finish (the matcher's limits) fails
// closed: the rest of the text is replaced by a mark of its length. The text holds no lone
// surrogate (callers repair it first, and every rule cuts at ASCII characters), so the matcher
// is spared checking the whole rest of the text again on every match.
template <typename Fn>
QString replaceEach(const QString& text, const QRegularExpression& rule, Fn&& fn) {
    constexpr auto options = QRegularExpression::DontCheckSubjectStringMatchOption;
    Q_ASSERT(withoutLoneSurrogates(text).isSharedWith(text));
    QRegularExpression limited;
    if (const int limit = matchLimitForTests.load(std::memory_order_relaxed); limit > 0) {
        limited = QRegularExpression(QStringLiteral("(*LIMIT_MATCH=%1)").arg(limit) + rule.pattern(),
                                     rule.patternOptions());
    }
    const QRegularExpression& re = limited.pattern().isEmpty() ? rule : limited;
    QRegularExpressionMatch m = re.match(text, 0, QRegularExpression::NormalMatch, options);
    if (!m.hasMatch() && m.isValid()) {
        return text;
    }
    QString out;
    out.reserve(text.size() + 16);
    qsizetype copied = 0;
    while (true) {
        if (!m.isValid()) {
            out += unsanitizedMark(QStringView(text).mid(copied));
            return out;
        }
        if (!m.hasMatch()) {
            break;
        }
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
        m = re.match(text, copied, QRegularExpression::NormalMatch, options);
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
    // A library part ends at its first blank; what follows is masked as a path of its own.
    QString out;
    QStringView rest(p);
    while (true) {
        qsizetype at = rest.indexOf(QLatin1String("/lib/"));
        if (at < 0) {
            at = rest.indexOf(QLatin1String("/plugins/"));
        }
        if (at < 0) {
            const QRegularExpressionMatch m = patterns().extension.match(rest);
            out += m.hasMatch() ? QStringLiteral("[LOCAL_PATH]/*") + m.captured(1) : QStringLiteral("[LOCAL_PATH]");
            break;
        }
        qsizetype blank = at;
        while (blank < rest.size() && !isBlank(rest.at(blank))) {
            blank += qMax<qsizetype>(1, markLengthAt(rest, blank));
        }
        blank = qMin(blank, rest.size());
        out += QStringLiteral("[PROJECT]");
        out += rest.mid(at, blank - at);
        if (blank + 1 >= rest.size()) {
            break;
        }
        out += rest.at(blank);
        rest = rest.mid(blank + 1);
    }
    return out;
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

void LogSanitizer::setMatchLimitForTests(int limit) {
    matchLimitForTests.store(limit, std::memory_order_relaxed);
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
    QString text = withoutLoneSurrogates(input);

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

    text = replaceEach(text, p.bearer, [&text](const QRegularExpressionMatch& m, QString& out) {
        out += QStringLiteral("Bearer [REDACTED]");
        // A token that runs into other characters ("Bearer /home/a/书") is masked to the word's
        // end, a path to the path's.
        qsizetype end = m.capturedEnd();
        while (end < text.size() && !isPathStop(text.at(end)) && !isClosingMark(text.at(end))) {
            ++end;
        }
        const qsizetype token = m.capturedEnd(0) - m.capturedLength(1);
        return isPathSeparator(text.at(token)) ? qMax(end, pathEnd(text, token)) : end;
    });
    text = replaceEach(text, p.jwt, [](const QRegularExpressionMatch& m, QString& out) {
        out += QStringLiteral("[REDACTED_TOKEN]");
        return m.capturedEnd();
    });
    text = replaceEach(text, p.secret, [&text](const QRegularExpressionMatch& m, QString& out) {
        out += m.capturedView(1);
        const qsizetype at = m.capturedEnd();
        if (at < text.size() && text.at(at) == QLatin1Char('"')) {  // mask up to the closing quote, keep both
            const qsizetype end = quotedValueEnd(text, at);
            out += QStringLiteral("\"[REDACTED]");
            if (end < text.size() && text.at(end) == QLatin1Char('"')) {
                out += QLatin1Char('"');
                return end + 1;
            }
            return end;
        }
        bool onlyMarks = true;
        qsizetype end;
        if (m.capturedView(3) == QLatin1String(":") && isHeaderKey(m.capturedView(2))) {
            end = bareValueEnd(
                text, at, [](QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); }, false,
                &onlyMarks);
        } else {
            end = valueEnd(
                text, at,
                [](QChar c) { return isBlank(c) || c == QLatin1Char(',') || c == QLatin1Char('}') || c == QLatin1Char(']'); },
                false, &onlyMarks);
        }
        if (onlyMarks) {  // nothing, or masked already
            out += QStringView(text).mid(at, end - at);
        } else {
            out += QStringLiteral("[REDACTED]");
        }
        return end;
    });
    const auto contentStop = [](QChar c) {
        return c == QLatin1Char(',') || c == QLatin1Char('}') || c == QLatin1Char(']') || c == QLatin1Char('\n');
    };
    text = replaceEach(text, p.content, [&text, &contentStop](const QRegularExpressionMatch& m, QString& out) {
        out += m.capturedView(1);
        const QLatin1String mark("[CONTENT REDACTED]");
        if (m.capturedStart(2) >= 0) {
            out += mark;
            return m.capturedEnd();
        }
        const qsizetype at = m.capturedEnd();
        qsizetype start = at;
        while (start < text.size() && isBlank(text.at(start))) {
            ++start;
        }
        if (QStringView(text).mid(start).startsWith(mark) || startsWithPathMark(text, start)) {  // masked already
            return at;
        }
        bool onlyMarks = true;
        const qsizetype end = valueEnd(text, at, contentStop, false, &onlyMarks);
        if (onlyMarks) {
            return at;
        }
        out += mark;
        return end;
    });
    qsizetype unclosedFrom = -1;  // a list opened after here has no closing bracket either
    text = replaceEach(text, p.argumentList, [&text, &unclosedFrom](const QRegularExpressionMatch& m, QString& out) {
        out += m.capturedView(1);
        const qsizetype at = m.capturedEnd();
        if (markLengthAt(text, at) > 0 || (unclosedFrom >= 0 && at > unclosedFrom)) {
            return at;
        }
        const qsizetype end =
            bareValueEnd(text, at + 1, [](QChar c) { return c == QLatin1Char(']'); }, false, nullptr);
        if (end >= text.size()) {  // no closing bracket: no list
            unclosedFrom = at;
            return at;
        }
        out += QStringLiteral("[REDACTED]");
        return end + 1;
    });
    text = replaceEach(text, p.queryValue, [&text](const QRegularExpressionMatch& m, QString& out) {
        out += m.capturedView(1);
        bool onlyMarks = true;
        const qsizetype end = valueEnd(
            text, m.capturedEnd(),
            [](QChar c) { return isBlank(c) || c == QLatin1Char('&') || c == QLatin1Char('#'); }, false, &onlyMarks);
        if ((onlyMarks && end > m.capturedEnd()) || startsWithPathMark(text, m.capturedEnd())) {  // masked already
            out += QLatin1Char('=');
            return m.capturedEnd();
        }
        out += QStringLiteral("=[REDACTED]");
        return end;
    });
    text = replaceEach(text, p.pathAssignment, [&text, &contentStop](const QRegularExpressionMatch& m, QString& out) {
        out += m.capturedView(1);
        if (m.capturedStart(2) >= 0 || m.capturedStart(3) >= 0) {
            const QStringView value = m.capturedStart(2) >= 0 ? m.capturedView(2) : m.capturedView(3);
            out += maskPath(value.trimmed().toString());
            return m.capturedEnd();
        }
        const qsizetype at = m.capturedEnd();
        if (startsWithPathMark(text, at)) {  // masked already
            return at;
        }
        bool onlyMarks = true;
        const qsizetype end = valueEnd(text, at, contentStop, true, &onlyMarks);
        if (onlyMarks) {
            return at;
        }
        out += maskPath(QStringView(text).mid(at, end - at).trimmed().toString());
        return end;
    });
    text = replaceEach(text, p.phone, [](const QRegularExpressionMatch& m, QString& out) {
        out += maskPhone(m.captured(0));
        return m.capturedEnd();
    });
    text = replaceEach(text, p.email, [](const QRegularExpressionMatch& m, QString& out) {
        out += maskEmail(m.captured(0));
        return m.capturedEnd();
    });
    text = replaceEach(text, p.absolutePath, [&text](const QRegularExpressionMatch& m, QString& out) {
        if (m.capturedStart(1) >= 0) {
            out += m.capturedView(1);
            return m.capturedEnd();
        }
        if (m.capturedStart(2) >= 0) {
            const qsizetype end = pathEnd(text, m.capturedEnd());
            out += QStringView(text).mid(m.capturedStart(), end - m.capturedStart());
            return end;
        }
        const qsizetype end = pathEnd(text, m.capturedStart());
        out += maskPath(text.mid(m.capturedStart(), end - m.capturedStart()));
        return end;
    });

    for (qsizetype i = 0; i < kept.size(); ++i) {
        text.replace(QStringLiteral("__TVLO_PUBLIC_QQ_AUTH_URL_%1__").arg(i), kept[i]);
    }
    return text;
}

QString LogSanitizer::sanitizeAndCut(const QString& text, const std::function<QString(const QString&)>& cut) {
    const QString sanitized = sanitizeText(text);
    const QString kept = cut(sanitized);
    if (kept == sanitized) {
        return kept;
    }
    return cut(sanitizeText(kept));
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
    QString text = replaceWith(withoutLoneSurrogates(input), p.uuid, QStringLiteral("<id>"));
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
