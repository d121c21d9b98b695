/*
 * Turns server picture addresses into cached files, bytes and decoded pictures. An address is
 * first resolved to a URL, and that string serves as download address and as disk cache key. The
 * cache manager fetches the file and runs the JPEG repair on it before the path is handed on;
 * reading and decoding then happen on workers. Two process-wide stores are shared: the manager,
 * and the decoded pictures keyed by URL, decode size and resize policy, so eviction has to clear
 * both.
 */
#include "utils/image/image_cache_util.h"

#include "config/deployment_config.h"
#include "utils/file_util.h"
#include "utils/image/image_validation_util.h"
#include "utils/image/jpeg_integrity_util.h"
#include "utils/log_util.h"

#include <QBuffer>
#include <QCache>
#include <QFile>
#include <QImageReader>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <memory>
#include <qcoro/qcorofuture.h>
#include <stdexcept>

namespace {

// Replacing the manager destroys the old one, so a reference from cacheManager() must not be kept
// across setCacheSettingsForTesting.
std::unique_ptr<CompatibleImageCacheManager> g_imageCacheManager;

// QCache does no locking of its own, so the functions that reach it have to stay on one thread.
QCache<QString, QImage>& decodedImageCache() {
    // Decoded pictures cost their bytes; 96 MiB in all.
    static QCache<QString, QImage> cache(96 * 1024 * 1024);
    return cache;
}

QString emptyAddressText() {
    return QStringLiteral("图片地址不能为空");
}

// An empty result has two causes, told apart by the trimmed address: "  " throws
// std::invalid_argument, while a non-blank address with an unsupported scheme throws
// ImageCacheDownloadError.
QString resolveOrThrow(const QString& address) {
    const QString url = ImageCacheUtil::resolveImageUrl(address);
    if (url.isEmpty()) {
        if (!address.trimmed().isEmpty()) {
            throw ImageCacheDownloadError(ImageCacheManager::unsupportedAddressText());
        }
        throw std::invalid_argument(emptyAddressText().toStdString());
    }
    return url;
}

} // namespace

QCoro::Task<void> CompatibleImageCacheManager::_repairOrDrop(QString key, QString path) {
    // The manager can be replaced while the repair is awaited; the pointer then turns null and the
    // removal is skipped.
    QPointer<CompatibleImageCacheManager> self = this;
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> repairing = JpegIntegrityUtil::repairFile(path);
        co_await repairing;
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the exception is kept and the removal
        // runs after the block. The caller still gets the repair's own error.
        failure = std::current_exception();
    }
    if (failure) {
        // A file that cannot be repaired would fail on every load until it expired.
        if (self) {
            QCoro::Task<void> removing = removeFile(key);
            co_await removing;
        }
        std::rethrow_exception(failure);
    }
}

QCoro::Task<CachedFileInfo> CompatibleImageCacheManager::downloadFile(QString url, QString key) {
    QCoro::Task<CachedFileInfo> downloading = _download(url, key, {});
    const CachedFileInfo info = co_await downloading;
    QCoro::Task<void> repairing = _repairOrDrop(key, info.path);
    co_await repairing;
    co_return info;
}

// A miss is returned as it is. A hit is repaired on each lookup, and a failed repair comes out as
// an exception, not as a miss.
QCoro::Task<std::optional<CachedFileInfo>> CompatibleImageCacheManager::getFileFromCache(QString key) {
    QCoro::Task<std::optional<CachedFileInfo>> looking = _lookup(key);
    const std::optional<CachedFileInfo> info = co_await looking;
    if (info) {
        QCoro::Task<void> repairing = _repairOrDrop(key, info->path);
        co_await repairing;
    }
    co_return info;
}

QCoro::Task<CachedFileInfo> CompatibleImageCacheManager::getFileStream(QString url, QString key,
                                                                       ImageCacheProgress progress) {
    // The qualified call goes to the base class; an unqualified one would dispatch back to this
    // override and recurse.
    QCoro::Task<CachedFileInfo> streaming = ImageCacheManager::getFileStream(url, key, progress);
    const CachedFileInfo info = co_await streaming;
    QCoro::Task<void> repairing = _repairOrDrop(key, info.path);
    co_await repairing;
    co_return info;
}

// With a plain URL U, width 200 and no height the key is "U|200x0|" plus the policy number. An
// unset side and 0 share an entry. removeMemoryCached searches for the URL and the first bar, so
// both must change together.
QString NetworkImageProvider::memoryKey(const QString& url, std::optional<int> decodeWidth,
                                        std::optional<int> decodeHeight, ImageResizePolicy policy) {
    return QStringLiteral("%1|%2x%3|%4")
        .arg(url)
        .arg(decodeWidth.value_or(0))
        .arg(decodeHeight.value_or(0))
        .arg(int(policy));
}

QCoro::Task<QImage> NetworkImageProvider::load(std::optional<int> decodeWidth,
                                               std::optional<int> decodeHeight, ImageResizePolicy policy,
                                               ImageCacheProgress progress) const {
    const QString url = _url;
    const QString memoryKey = NetworkImageProvider::memoryKey(url, decodeWidth, decodeHeight, policy);
    // A hit returns before the disk cache is touched, so no progress is reported.
    if (const std::optional<QImage> hit = ImageCacheUtil::memoryCached(memoryKey)) {
        co_return *hit;
    }
    QCoro::Task<CachedFileInfo> fetching = ImageCacheUtil::cacheManager().getFileStream(url, url, progress);
    const CachedFileInfo info = co_await fetching;
    const QString path = info.path;
    QFuture<ShownImageDecoder::Result> decoding = QtConcurrent::run(ShownImageDecoder::pool(), [path, decodeWidth, decodeHeight, policy] {
        return ShownImageDecoder::decodeFile(path, ShownImageSize{decodeWidth, decodeHeight, policy});
    });
    const ShownImageDecoder::Result decoded = co_await decoding;
    // Kept apart from the decode failure below, so callers can tell an oversized picture from a
    // broken one.
    if (decoded.status == ShownImageDecoder::Status::tooLarge) {
        throw ImageTooLargeError();
    }
    QImage image = decoded.image;
    if (image.isNull()) {
        throw ImageCacheDownloadError(QStringLiteral("图片解码失败"));
    }
    // The ratio changes the logical size, not the pixels: 400 pixels at 2.0 are drawn 200 units
    // wide. _scale is read after the awaits, so the provider must outlive the task.
    if (_scale > 0 && _scale != 1.0) {
        image.setDevicePixelRatio(_scale);
    }
    // Reached after a successful decode, so failures are not remembered and the next load tries
    // again.
    ImageCacheUtil::putMemoryCached(memoryKey, image);
    co_return image;
}

QString ImageCacheUtil::resolveImageUrl(const QString& address) {
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty()) {
        return QString();
    }
    if (trimmed.startsWith(QLatin1String("http://")) || trimmed.startsWith(QLatin1String("https://"))) {
        return trimmed;
    }
    const DeploymentConfig& config = DeploymentConfig::instance();
    QUrl resolved;
    if (trimmed.startsWith(QLatin1Char('/'))) {
        // The path replaces the API base's path.
        resolved = QUrl(config.apiBaseUrl).resolved(QUrl(trimmed));
    } else {
        QString base = config.webSiteUrl;
        // Without the final slash, URL resolution drops the last path segment: "a.png" against a
        // base ending in "/site" would give "/a.png" instead of "/site/a.png".
        if (!base.endsWith(QLatin1Char('/'))) {
            base += QLatin1Char('/');
        }
        resolved = QUrl(base).resolved(QUrl(trimmed));
    }
    // An address with its own scheme (file:, qrc:, data: …) resolves to itself.
    if (!ImageCacheManager::isFetchableUrl(resolved)) {
        return QString();
    }
    return resolved.toString();
}

ImageCacheSettings ImageCacheUtil::defaultSettings() {
    ImageCacheSettings settings;
    settings.folder = FileUtil::absolutePath(QStringLiteral("tvlo_image_cache"));
    return settings;
}

CompatibleImageCacheManager& ImageCacheUtil::cacheManager() {
    // Created on first use without a lock, so first calls must not race.
    if (!g_imageCacheManager) {
        g_imageCacheManager = std::make_unique<CompatibleImageCacheManager>(defaultSettings());
    }
    return *g_imageCacheManager;
}

void ImageCacheUtil::setCacheSettingsForTesting(const ImageCacheSettings& settings) {
    // Otherwise a load could be answered from memory without reaching the new manager.
    decodedImageCache().clear();
    g_imageCacheManager = std::make_unique<CompatibleImageCacheManager>(settings);
}

QCoro::Task<QString> ImageCacheUtil::getFile(QString address) {
    // As this is a coroutine, an address error is stored in the task and surfaces when the caller
    // awaits it.
    const QString url = resolveOrThrow(address);
    QCoro::Task<CachedFileInfo> fetching = cacheManager().getSingleFile(url, url);
    const CachedFileInfo info = co_await fetching;
    co_return info.path;
}

QCoro::Task<QByteArray> ImageCacheUtil::getBytes(QString address) {
    QCoro::Task<QString> fetching = getFile(address);
    const QString path = co_await fetching;
    QFuture<QByteArray> reading = QtConcurrent::run([path] {
        QFile file(path);
        // A file that cannot be opened gives empty bytes too, and so ends in the same error as an
        // empty file.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    });
    const QByteArray bytes = co_await reading;
    if (bytes.isEmpty()) {
        throw std::logic_error("图片缓存文件为空");
    }
    co_return bytes;
}

NetworkImageProvider ImageCacheUtil::imageProvider(const QString& address) {
    // No coroutine here: a bad address throws at once, before a load is started.
    return NetworkImageProvider(resolveOrThrow(address), 1.0);
}

QCoro::Task<void> ImageCacheUtil::evict(QString address) {
    const QString url = resolveImageUrl(address);
    if (url.isEmpty()) {
        co_return;
    }
    // Done before the await, so decoded pictures are gone before the file removal is waited for.
    removeMemoryCached(url);
    QCoro::Task<void> removing = cacheManager().removeFile(url);
    co_await removing;
}

std::optional<QImage> ImageCacheUtil::memoryCached(const QString& key) {
    // The cache owns the pointer. The returned copy shares the pixels and stays valid after the
    // entry is dropped.
    if (QImage* image = decodedImageCache().object(key)) {
        return *image;
    }
    return std::nullopt;
}

void ImageCacheUtil::putMemoryCached(const QString& key, const QImage& image) {
    // The cache takes ownership, and deletes an image at once when its cost exceeds the whole
    // limit: 6000x5000 at 4 bytes is 120,000,000, above 100,663,296. The cap keeps the cost from
    // overflowing int.
    decodedImageCache().insert(key, new QImage(image), int(qMin<qsizetype>(image.sizeInBytes(), INT_MAX)));
}

void ImageCacheUtil::removeMemoryCached(const QString& url) {
    // The bar stops "a.png" from also matching "a.png2". The keys are a separate list, so removing
    // entries does not disturb the loop.
    const QString prefix = url + QLatin1Char('|');
    const QList<QString> keys = decodedImageCache().keys();
    for (const QString& key : keys) {
        if (key.startsWith(prefix)) {
            decodedImageCache().remove(key);
        }
    }
}

QCoro::Task<std::optional<QByteArray>> LoadNetworkImageUtil::getBytes(QString address) {
    try {
        QCoro::Task<QByteArray> reading = ImageCacheUtil::getBytes(address);
        const QByteArray bytes = co_await reading;
        co_return bytes;
    } catch (const std::exception& e) {
        LogUtil::d(QStringLiteral("加载网络图片失败: ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

QString ImageUtil::path(const QString& name) {
    return QStringLiteral("assets/images/") + name + QStringLiteral(".png");
}

QImage ImageUtil::decodeFirstFrame(const QByteArray& bytes) {
    ImageValidationUtil::ensureDecoderAllocationLimit();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the EXIF orientation, so sides can be swapped against the stored ones: 4000x3000
    // turned by a quarter comes out as 3000x4000.
    reader.setAutoTransform(true);
    return reader.read();
}

QCoro::Task<QImage> ImageUtil::bytesToImage(QByteArray bytes, ShownImageSize size) {
    // The decoder's status is dropped, so an oversized and an undecodable picture both give a null
    // image.
    QFuture<QImage> decoding =
        QtConcurrent::run(ShownImageDecoder::pool(), [bytes, size] { return ShownImageDecoder::decodeBytes(bytes, size).image; });
    const QImage image = co_await decoding;
    co_return image;
}

QImage ImageUtil::decodeFile(const QString& path, std::optional<int> decodeWidth,
                             std::optional<int> decodeHeight, ImageResizePolicy policy) {
    return ShownImageDecoder::decodeFile(path, ShownImageSize{decodeWidth, decodeHeight, policy}).image;
}
