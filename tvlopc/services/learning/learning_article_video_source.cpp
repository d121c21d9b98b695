/*
 * Turns an article's media item into the addresses and request headers a player needs. supports
 * and resolve apply the same address tests, but supports sends no request. resolve answers direct
 * files from their own address and hands player links to resolveSite, which reads the ids in the
 * link, has resolveCid look up a missing cid, then asks for the play addresses. Both requests go
 * through _load. Data that is absent or refused gives none or an empty text, while a failed
 * request throws out through the awaiting callers. The scheme and the loader's client are
 * process-wide statics.
 */
#include "services/learning/learning_article_video_source.h"

#include "config/deployment_config.h"
#include "data/http/network_client_factory.h"
#include "services/learning/learning_article_text.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrlQuery>
#include <cmath>
#include <memory>
#include <qcoro/qcoronetworkreply.h>
#include <stdexcept>

namespace {

const QByteArray kVideoSiteUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 Chrome/140.0 Safari/537.36";
const QByteArray kVideoSiteJsonAccept = "application/json, text/plain, */*";
// No reply of the site comes near this; a larger body is cut off as it arrives.
constexpr qint64 kVideoSiteMaxBody = 8 * 1024 * 1024;

// Returned by reference so that setSiteSchemeForTesting can replace it; the page, Referer and API
// addresses built afterwards follow the change.
QString& videoSiteScheme() {
    static QString scheme = QStringLiteral("https");
    return scheme;
}

// The member pointer picks which configured host is read. Before the configuration is loaded the
// result is empty, and learningUrlHostIs then answers false, so no link counts as a player link.
QString videoSiteHost(QString DeploymentConfig::*field) {
    return DeploymentConfig::isLoaded() ? learningTrim(DeploymentConfig::instance().*field) : QString();
}

QUrl videoSiteUrl(QString DeploymentConfig::*host, const QString& path, const QUrlQuery& query = {}) {
    QUrl url(videoSiteScheme() + QStringLiteral("://") + videoSiteHost(host) + path);
    if (!query.isEmpty()) url.setQuery(query);
    return url;
}

// The gate for addresses from both sides: the article item's own and those the site's reply names.
// Text is trimmed first because the strict parse would refuse stray blanks; a relative address has
// no scheme and so gives none.
std::optional<QUrl> videoSafeHttpUri(const QString& text) {
    std::optional<QUrl> url = learningParseUrl(learningTrim(text));
    if (!url) return std::nullopt;
    const QString scheme = url->scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return std::nullopt;
    return url;
}

// Looks at the path alone, so a ".mp4" that appears in the query does not make an address a direct
// file.
bool videoIsDirectFile(const QUrl& url) { return isLearningVideoFilePath(url.path()); }

bool videoIsPlayerLink(const QUrl& url) {
    return learningUrlHostIs(url, videoSiteHost(&DeploymentConfig::videoSitePlayerHost)) &&
           url.path().toLower().contains(QLatin1String("player"));
}

// Reads integers and decimal text alike: 0 and "0" both give 0. Other numbers and booleans go
// through their JSON text, so 0.0 becomes "0.0" and true becomes "true", and neither parses.
std::optional<qint64> videoAsInt(const Json& v) {
    if (v.is_number_integer()) return v.get<qint64>();
    QString text;
    if (v.is_string()) text = JsonUtil::q(v.get<std::string>());
    else if (v.is_number() || v.is_boolean()) text = JsonUtil::q(v.dump());
    else return std::nullopt;
    bool ok = false;
    const qint64 n = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return n;
}

// A page list's cid as text: a number in decimal, a text as it stands once trimmed. It goes into
// the play-address query and the segments' Referer, so only id characters are taken; empty for
// anything else.
QString videoCidText(const Json& v) {
    static const QRegularExpression kIdCharacters(QStringLiteral("^[0-9A-Za-z]+$"));
    QString text;
    if (v.is_number_integer()) {
        // Unsigned values are read apart because an id above the signed 64-bit maximum would come
        // out negative through qint64.
        text = v.is_number_unsigned() ? QString::number(v.get<quint64>()) : QString::number(v.get<qint64>());
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        // Up to 2^53 a double holds every integer exactly, so 123.0 becomes "123" with no digit
        // lost. 1.5, infinities and larger values leave the text empty.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) <= 9007199254740992.0) text = QString::number(qint64(d));
    } else if (v.is_string()) {
        text = JsonUtil::q(v.get<std::string>()).trimmed();
    }
    // The pattern needs at least one character and has no sign, so an empty text and a negative
    // number both end as empty.
    return kIdCharacters.match(text).hasMatch() ? text : QString();
}

// A reply without a code counts as refused, the same as one with a code other than zero.
bool videoCodeIsZero(const Json& reply) {
    const auto it = reply.find("code");
    if (it == reply.end()) return false;
    const std::optional<qint64> code = videoAsInt(*it);
    return code && *code == 0;
}

// Query values end up in the Referer of every segment request, which the player passes on as
// a comma-separated header list: only the site's own id characters are taken. None for a
// value that has others.
std::optional<QString> videoQueryId(const QUrlQuery& query, const char* key, const QRegularExpression& allowed) {
    // Decoded fully before the check, so that "%2C" is seen as the comma it stands for and
    // refused. A missing key comes back as empty text, which callers must keep apart from none:
    // empty means not given, none means not acceptable.
    const QString value = learningTrim(query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded));
    if (value.isEmpty() || allowed.match(value).hasMatch()) return value;
    return std::nullopt;
}

}  // namespace

LearningArticleVideoSourceResolver::LearningArticleVideoSourceResolver(JsonLoader loader) : _load(std::move(loader)) {}

LearningArticleVideoSourceResolver& LearningArticleVideoSourceResolver::shared() {
    static LearningArticleVideoSourceResolver resolver(&LearningArticleVideoSourceResolver::loadJson);
    return resolver;
}

void LearningArticleVideoSourceResolver::setSiteSchemeForTesting(const QString& scheme) { videoSiteScheme() = scheme; }

// Sends one GET and waits for it without blocking the thread. Each way of failing ends in a
// runtime_error, so a returned value is a JSON object and callers may use find on it.
QCoro::Task<Json> LearningArticleVideoSourceResolver::loadJson(QUrl url, LearningVideoHeaders headers) {
    static std::unique_ptr<NetworkClient> client =
        NetworkClientFactory::createClient(NetworkClientOptions{10'000, 12'000, 10'000});
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    // deleteLater leaves the deletion to the event loop, since the coroutine may be resumed from
    // within one of the reply's own signals, where deleting it directly would pull the object from
    // under its caller.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(client->send(request, "GET", nullptr),
                                                                    [](QNetworkReply* r) { r->deleteLater(); });
    QNetworkReply* const receiving = reply.get();
    // The reply is also the connection's context object, so the lambda cannot run after it is
    // gone. Aborting finishes the reply with an error, which ends the wait below and makes the
    // error check throw.
    QObject::connect(receiving, &QNetworkReply::downloadProgress, receiving, [receiving](qint64 received, qint64) {
        if (received > kVideoSiteMaxBody) receiving->abort();
    });
    if (!reply->isFinished()) {
        co_await qCoro(reply.get()).waitForFinished();
    }
    // The status is 0 when no HTTP response arrived, which selects the message about the network
    // further down.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        // Asked before the status, because a request can time out after its status line came in;
        // it would otherwise be reported as a failure with HTTP 200.
        const NetworkTimeoutKind timeout = NetworkClient::timeoutOf(reply.get());
        if (timeout != NetworkTimeoutKind::none) throw std::runtime_error("视频地址请求超时");
        if (status != 0) throw std::runtime_error("视频地址请求失败（HTTP " + std::to_string(status) + "）");
        throw std::runtime_error("视频地址请求失败，请检查网络");
    }
    const QByteArray body = reply->readAll();
    std::optional<Json> parsed = JsonUtil::tryParse(QByteArrayView(body));
    if (!parsed || !parsed->is_object()) throw std::runtime_error("Invalid video source response");
    co_return std::move(*parsed);
}

// Must stay in step with the choices in resolve. True is no promise of segments: for a player link
// the site may still refuse, and resolve then gives none.
bool LearningArticleVideoSourceResolver::supports(const LearningArticleEmbedData& item) {
    const std::optional<QUrl> url = videoSafeHttpUri(item.url);
    if (!url) return false;
    if (item.kind == LearningArticleEmbedKind::video) return true;
    return videoIsDirectFile(*url) || videoIsPlayerLink(*url);
}

// The item is taken by value because the coroutine can suspend, and a reference could outlive the
// caller's object. The resolver itself must live until the task ends, as _load may be called after
// a suspension.
QCoro::Task<std::optional<LearningArticleVideoSource>>
LearningArticleVideoSourceResolver::resolve(LearningArticleEmbedData item) const {
    const std::optional<QUrl> url = videoSafeHttpUri(item.url);
    if (!url) co_return std::nullopt;
    if (item.kind == LearningArticleEmbedKind::video || videoIsDirectFile(*url)) {
        const QString address = url->toString(QUrl::FullyEncoded);
        // One segment with an empty header list; the same address also serves as the page to open
        // outside.
        co_return LearningArticleVideoSource{{LearningArticleVideoSegment{address, {}}}, address};
    }
    if (!videoIsPlayerLink(*url)) co_return std::nullopt;
    QCoro::Task<std::optional<LearningArticleVideoSource>> site = resolveSite(*url);
    std::optional<LearningArticleVideoSource> source = co_await std::move(site);
    co_return source;
}

// Works in two steps: settle the ids, with an extra request when the link carries no cid, then ask
// for the play addresses and collect the usable ones.
QCoro::Task<std::optional<LearningArticleVideoSource>> LearningArticleVideoSourceResolver::resolveSite(QUrl player) const {
    static const QRegularExpression kBvid(QStringLiteral("^[0-9A-Za-z]+$"));
    static const QRegularExpression kDigits(QStringLiteral("^[0-9]+$"));
    const QUrlQuery query(player);
    const std::optional<QString> bvidGiven = videoQueryId(query, "bvid", kBvid);
    const std::optional<QString> aidGiven = videoQueryId(query, "aid", kDigits);
    // The site's cid is text; only the id characters are taken, as for the other ids.
    const std::optional<QString> cidGiven = videoQueryId(query, "cid", kBvid);
    // One id with foreign characters refuses the whole link: "aid=12a" ends here even beside a
    // valid bvid.
    if (!bvidGiven || !aidGiven || !cidGiven) co_return std::nullopt;
    const QString bvid = *bvidGiven;
    const QString aid = *aidGiven;
    QString cid = *cidGiven;
    if (bvid.isEmpty() && aid.isEmpty()) co_return std::nullopt;
    if (cid.isEmpty()) {
        bool ok = false;
        // The page number matters only without a cid. "p=3" gives 3, a missing or unreadable p
        // gives 1, and numbers outside the list, such as 0, are brought into range by resolveCid.
        int page = learningTrim(query.queryItemValue(QStringLiteral("p"))).toInt(&ok, 10);
        if (!ok) page = 1;
        QCoro::Task<QString> pages = resolveCid(aid, bvid, page);
        cid = co_await std::move(pages);
    }
    if (cid.isEmpty()) co_return std::nullopt;

    // When both ids are given, bvid wins, here and in the two API queries, so all three name the
    // same video. With aid 170 alone the path is "/video/av170".
    const QString pagePath = bvid.isEmpty() ? QStringLiteral("/video/av") + aid : QStringLiteral("/video/") + bvid;
    const QUrl pageUrl(videoSiteScheme() + QStringLiteral("://") + videoSiteHost(&DeploymentConfig::videoSiteWebHost) +
                       QString::fromLatin1(QUrl::toPercentEncoding(pagePath, "/")));
    const QByteArray referer = pageUrl.toString(QUrl::FullyEncoded).toUtf8();

    QUrlQuery play;
    // This query names the number "avid", whereas the page list in resolveCid takes it as "aid".
    if (!bvid.isEmpty()) play.addQueryItem(QStringLiteral("bvid"), bvid);
    else play.addQueryItem(QStringLiteral("avid"), aid);
    play.addQueryItem(QStringLiteral("cid"), cid);
    const std::pair<const char*, const char*> fixed[] = {{"qn", "64"},      {"fnval", "0"},       {"fnver", "0"},
                                                         {"fourk", "0"},    {"platform", "html5"}, {"high_quality", "1"}};
    for (const auto& [k, v] : fixed) play.addQueryItem(QString::fromLatin1(k), QString::fromLatin1(v));
    const QUrl playUrl = videoSiteUrl(&DeploymentConfig::videoSiteApiHost, QStringLiteral("/x/player/playurl"), play);
    LearningVideoHeaders headers{{"Accept", kVideoSiteJsonAccept}, {"Referer", referer}, {"User-Agent", kVideoSiteUserAgent}};
    QCoro::Task<Json> loading = _load(playUrl, headers);
    const Json reply = co_await std::move(loading);

    // A refusal by the site is an ordinary outcome and gives none; a failed request has already
    // thrown from the await above.
    if (!videoCodeIsZero(reply)) co_return std::nullopt;
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_object()) co_return std::nullopt;
    const auto durl = data->find("durl");
    if (durl == data->end() || !durl->is_array()) co_return std::nullopt;
    LearningArticleVideoSource source;
    source.pageUrl = pageUrl.toString(QUrl::FullyEncoded);
    // Entries without a usable http or https address are passed over, and the others keep the
    // order of the reply, which is the order of playing.
    for (const Json& entry : *durl) {
        if (!entry.is_object()) continue;
        const auto u = entry.find("url");
        if (u == entry.end() || !u->is_string()) continue;
        const std::optional<QUrl> segment = videoSafeHttpUri(JsonUtil::q(u->get<std::string>()));
        if (!segment) continue;
        source.segments.append(LearningArticleVideoSegment{
            segment->toString(QUrl::FullyEncoded),
            {{"Accept", "*/*"}, {"Range", "bytes=0-"}, {"Referer", referer}, {"User-Agent", kVideoSiteUserAgent}}});
    }
    // Keeps the promise that a returned source has at least one segment.
    if (source.segments.isEmpty()) co_return std::nullopt;
    co_return source;
}

// Asks for the video's page list and takes the cid of the wanted page. An empty result stands for
// every answer that yields no usable cid, and resolveSite then gives up.
QCoro::Task<QString> LearningArticleVideoSourceResolver::resolveCid(QString aid, QString bvid, int page) const {
    QUrlQuery query;
    if (!bvid.isEmpty()) query.addQueryItem(QStringLiteral("bvid"), bvid);
    else query.addQueryItem(QStringLiteral("aid"), aid);
    query.addQueryItem(QStringLiteral("jsonp"), QStringLiteral("jsonp"));
    const QUrl url = videoSiteUrl(&DeploymentConfig::videoSiteApiHost, QStringLiteral("/x/player/pagelist"), query);
    const QByteArray home =
        (videoSiteScheme() + QStringLiteral("://") + videoSiteHost(&DeploymentConfig::videoSiteWebHost) + u'/').toUtf8();
    LearningVideoHeaders headers{{"Accept", kVideoSiteJsonAccept}, {"Referer", home}, {"User-Agent", kVideoSiteUserAgent}};
    QCoro::Task<Json> loading = _load(url, headers);
    const Json reply = co_await std::move(loading);
    if (!videoCodeIsZero(reply)) co_return QString();
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_array() || data->empty()) co_return QString();
    // Pages count from 1. With three entries, page 0 gives index 0, page 2 index 1 and page 9
    // index 2. The empty-list check above has to come first, because std::clamp needs an upper
    // bound no lower than 1.
    const int index = std::clamp(page, 1, static_cast<int>(data->size())) - 1;
    const Json& entry = (*data)[static_cast<std::size_t>(index)];
    if (!entry.is_object()) co_return QString();
    const auto cid = entry.find("cid");
    if (cid == entry.end()) co_return QString();
    co_return videoCidText(*cid);
}

QCoro::Task<std::optional<LearningArticleVideoSource>> resolveLearningArticleVideoSource(LearningArticleEmbedData item) {
    QCoro::Task<std::optional<LearningArticleVideoSource>> resolving =
        LearningArticleVideoSourceResolver::shared().resolve(std::move(item));
    std::optional<LearningArticleVideoSource> source = co_await std::move(resolving);
    co_return source;
}
