/*
 * Keeps the decoded pictures of the current document, keyed by URL. A sync with a new root drops
 * what the document no longer uses and starts a load for each URL that is neither held, failed nor
 * pending. A load gets its bytes from a data URI, the network or a bundled resource, decodes them
 * on a worker thread and records the outcome back on this object's thread. The pending table ties
 * this together: a result counts only while its URL is still listed there with the same token.
 */
#include "mindmap_engine/src/widgets/mind_map_widget_images.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace mindmap {

namespace {

// The first frame only; QImageReader keeps its allocation limit, so a picture claiming a
// huge size fails instead of filling the memory.
std::optional<QImage> mmDecodeFirstFrame(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the picture, without which many phone photos would appear
    // turned.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

void mmCollectUrls(const NodeData& node, QStringList& urls, QSet<QString>& seen) {
    for (const ImageData& image : node.effectiveImages()) {
        // Blank URLs are skipped, but the others are kept untrimmed, since the exact string is the
        // key in every table.
        if (image.url.trimmed().isEmpty() || seen.contains(image.url))
            continue;
        seen.insert(image.url);
        urls.push_back(image.url);
    }
    for (const NodePtr& child : node.children())
        mmCollectUrls(*child, urls, seen);
}

} // namespace

MindMapWidgetImageLoader::MindMapWidgetImageLoader(QObject* parent)
    : QObject(parent), _network(new QNetworkAccessManager(this)) {}

MindMapWidgetImageLoader::~MindMapWidgetImageLoader() {
    // Aborting emits finished() while this object is still connected; clearPending() empties the
    // table first, so those handlers find no entry and return.
    clearPending();
}

QStringList MindMapWidgetImageLoader::collectNodeImageUrls(const NodeData& root) {
    QStringList urls;
    QSet<QString> seen;
    mmCollectUrls(root, urls, seen);
    return urls;
}

std::optional<QByteArray> MindMapWidgetImageLoader::tryDecodeDataUri(const QString& url) {
    const qsizetype comma = url.indexOf(u',');
    // Needs text on both sides of the comma: "data:image/png;base64," has its comma at index 21 of
    // 22 characters and is refused as empty.
    if (comma < 1 || comma >= url.size() - 1)
        return std::nullopt;
    if (!url.left(comma).toLower().contains(QLatin1String(";base64")))
        return std::nullopt;
    // Strict decoding: one character outside the Base64 alphabet refuses the whole payload instead
    // of being skipped.
    auto decoded = QByteArray::fromBase64Encoding(url.mid(comma + 1).toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return decoded.decoded;
}

std::optional<QString> MindMapWidgetImageLoader::resolveResourcePath(const QString& url) {
    // Qt would read any other name as a file path: a synced map must not pull local files
    // into the view or its exported pictures.
    if (url.isEmpty() || url.startsWith(u'/') || url.startsWith(u':') || url.contains(u'\\') ||
        url.contains(u':') || url.contains(u'\0'))
        return std::nullopt;
    // The check is by whole path part, so "a/../b.png" is refused while "a..b.png" passes and gets
    // the root put in front.
    for (const QString& part : url.split(u'/'))
        if (part == QLatin1String("..") || part == QLatin1String("."))
            return std::nullopt;
    return resourceRoot + url;
}

bool MindMapWidgetImageLoader::sync(const NodePtr& root) {
    // Compares the root object and not its content: a tree changed in place under the same root is
    // not noticed. A null root leaves all tables as they are.
    if (!root || root == _imageSyncedRoot)
        return false;
    _imageSyncedRoot = root;
    const QStringList wanted = collectNodeImageUrls(*root);
    const QSet<QString> wantedSet(wanted.begin(), wanted.end());
    for (auto it = _nodeImages.begin(); it != _nodeImages.end();)
        it = wantedSet.contains(it.key()) ? std::next(it) : _nodeImages.erase(it);
    // A failed URL is forgotten once the document stops using it, so it gets a new attempt if a
    // later root brings it back.
    for (auto it = _failedImageUrls.begin(); it != _failedImageUrls.end();)
        it = wantedSet.contains(*it) ? std::next(it) : _failedImageUrls.erase(it);
    // Aborting reports the reply finished at once: abort only once the entry is gone.
    std::vector<QPointer<QNetworkReply>> abandoned;
    for (auto it = _pendingImageLoads.begin(); it != _pendingImageLoads.end();) {
        if (wantedSet.contains(it.key())) {
            ++it;
            continue;
        }
        abandoned.push_back(it->reply);
        it = _pendingImageLoads.erase(it);
    }
    for (const auto& reply : abandoned)
        if (reply)
            reply->abort();
    for (const QString& url : wanted)
        if (!_nodeImages.contains(url) && !_failedImageUrls.contains(url) && !_pendingImageLoads.contains(url))
            load(url);
    return true;
}

void MindMapWidgetImageLoader::clearPending() {
    // The table is emptied before the first abort, so the finished handlers that abort() triggers
    // see no entry and record no failure.
    const auto pending = std::exchange(_pendingImageLoads, {});
    for (const Pending& load : pending)
        if (load.reply)
            load.reply->abort();
}

void MindMapWidgetImageLoader::load(const QString& url) {
    // A URL dropped and then wanted again gets a new token, so a late result of the first load
    // cannot settle the second.
    const std::uint64_t token = _nextToken++;
    _pendingImageLoads.insert(url, Pending{token, {}});
    const QString lower = url.toLower();
    if (lower.startsWith(QLatin1String("data:image/"))) {
        if (auto bytes = tryDecodeDataUri(url)) {
            decode(url, std::move(*bytes));
            return;
        }
    } else if (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"))) {
        QNetworkRequest request{QUrl(url)};
        request.setTransferTimeout(transferTimeoutMs);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply* reply = _network->get(request);
        // Stored so that sync() and clearPending() can abort the transfer.
        _pendingImageLoads[url].reply = reply;
        connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
            // Stops an oversized download while it is arriving. The abort ends in the finished
            // handler as an error, so the URL is marked failed.
            if (received > maxEncodedBytes)
                reply->abort();
        });
        connect(reply, &QNetworkReply::finished, this, [this, reply, url, token] {
            // Scheduled before the token check, so that replies of abandoned loads are freed too.
            reply->deleteLater();
            const auto it = _pendingImageLoads.constFind(url);
            if (it == _pendingImageLoads.cend() || it->token != token)
                return;
            if (reply->error() != QNetworkReply::NoError) {
                finish(url, token, std::nullopt);
                return;
            }
            decode(url, reply->readAll());
        });
        return;
    }
    // A data URI that cannot be decoded ends here too, and fails as a resource.
    if (const auto path = resolveResourcePath(url)) {
        QFile file(*path);
        if (file.open(QIODevice::ReadOnly) && file.size() <= maxEncodedBytes) {
            decode(url, file.readAll());
            return;
        }
    }
    // Reported from the event loop, like every other outcome.
    QMetaObject::invokeMethod(this, [this, url, token] { finish(url, token, std::nullopt); }, Qt::QueuedConnection);
}

void MindMapWidgetImageLoader::decode(const QString& url, QByteArray bytes) {
    // Reads the token from the pending entry, so callers must have that entry in place: load() has
    // just inserted it, and the network handler has just checked it.
    const std::uint64_t token = _pendingImageLoads.value(url).token;
    // The worker holds only the bytes and never touches this object; the continuation runs on this
    // object's thread, so the tables need no lock.
    QtConcurrent::run([bytes = std::move(bytes)] { return mmDecodeFirstFrame(bytes); })
        .then(this, [this, url, token](std::optional<QImage> image) { finish(url, token, std::move(image)); });
}

void MindMapWidgetImageLoader::finish(const QString& url, std::uint64_t token, std::optional<QImage> image) {
    const auto it = _pendingImageLoads.constFind(url);
    if (it == _pendingImageLoads.cend() || it->token != token)
        return; // abandoned: removed from the document or the view went away
    // Removed before changed() is emitted, so a listener that asks isPending() already gets the
    // final answer.
    _pendingImageLoads.erase(it);
    if (image) {
        _failedImageUrls.remove(url);
        _nodeImages.insert(url, std::move(*image));
    } else {
        _failedImageUrls.insert(url);
    }
    Q_EMIT changed();
}

} // namespace mindmap
