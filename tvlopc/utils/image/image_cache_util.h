#pragma once
// Server pictures through one disk cache: resolving relative addresses, the process-wide
// cache manager (which repairs JPEG end markers on every file it hands out), the cached file,
// its bytes, decoded pictures for views (kept in a small memory cache) and eviction.
#include "platform/image_cache/image_cache_manager.h"
#include "utils/image/shown_image_decoder.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

// The cache manager with the JPEG end-marker repair on every file it hands out. A file whose
// repair fails is dropped from the cache: that load fails, the next one downloads again.
class CompatibleImageCacheManager : public ImageCacheManager {
    Q_OBJECT
public:
    using ImageCacheManager::ImageCacheManager;
    QCoro::Task<CachedFileInfo> downloadFile(QString url, QString key) override;
    QCoro::Task<std::optional<CachedFileInfo>> getFileFromCache(QString key) override;
    QCoro::Task<CachedFileInfo> getFileStream(QString url, QString key,
                                              ImageCacheProgress progress = {}) override;

private:
    QCoro::Task<void> _repairOrDrop(QString key, QString path);
};

// A picture whose header alone is over the decoding budget: it is never shown.
class ImageTooLargeError : public std::runtime_error {
public:
    ImageTooLargeError() : std::runtime_error("图片过大，无法显示") {}
};

// Loads one resolved address through the cache manager and decodes it (first frame) on a
// worker at the decode size, within the shown-picture budget; ImageTooLargeError when the
// picture's header is over the budget.
class NetworkImageProvider {
public:
    NetworkImageProvider(QString url, double scale = 1.0) : _url(std::move(url)), _scale(scale) {}
    const QString& url() const { return _url; }
    double scale() const { return _scale; }
    // The decoded picture's key in the memory cache.
    static QString memoryKey(const QString& url, std::optional<int> decodeWidth,
                             std::optional<int> decodeHeight, ImageResizePolicy policy);
    QCoro::Task<QImage> load(std::optional<int> decodeWidth = std::nullopt,
                             std::optional<int> decodeHeight = std::nullopt,
                             ImageResizePolicy policy = ImageResizePolicy::exact,
                             ImageCacheProgress progress = {}) const;

private:
    QString _url;
    double _scale;
};

class ImageCacheUtil {
public:
    // The absolute http or https URL of a server picture address, or empty (blank, or any
    // other scheme: server addresses never reach local files or resources).
    static QString resolveImageUrl(const QString& address);
    static CompatibleImageCacheManager& cacheManager();
    // Replaces the process-wide manager (tests: a short time-out, a fresh folder).
    static void setCacheSettingsForTesting(const ImageCacheSettings& settings);
    // Our store: "tvlo_image_cache" under the application-support folder.
    static ImageCacheSettings defaultSettings();

    // The cached file's absolute path, downloaded when missing or stale. Throws
    // std::invalid_argument "图片地址不能为空" for an empty address, ImageCacheDownloadError
    // or the repair's errors otherwise.
    static QCoro::Task<QString> getFile(QString address);
    // The cached file's bytes; std::logic_error "图片缓存文件为空" for an empty file.
    static QCoro::Task<QByteArray> getBytes(QString address);
    // Throws std::invalid_argument "图片地址不能为空" for an empty address.
    static NetworkImageProvider imageProvider(const QString& address);
    // Removes the address from the store and from the decoded pictures; nothing when empty.
    static QCoro::Task<void> evict(QString address);

    // The decoded pictures of views, by URL and decode size.
    static std::optional<QImage> memoryCached(const QString& key);
    static void putMemoryCached(const QString& key, const QImage& image);
    static void removeMemoryCached(const QString& url);
};

class LoadNetworkImageUtil {
public:
    // ImageCacheUtil::getBytes, none on any failure (logged at debug level).
    static QCoro::Task<std::optional<QByteArray>> getBytes(QString address);
};

class ImageUtil {
public:
    // "assets/images/<name>.png"
    static QString path(const QString& name);
    // The first frame of outside bytes at the shown size (ShownImageDecoder), on a worker; null
    // when they do not decode or their header is over the budget.
    static QCoro::Task<QImage> bytesToImage(QByteArray bytes, ShownImageSize size = {});
    // The same on the calling thread, upright (EXIF orientation applied).
    static QImage decodeFirstFrame(const QByteArray& bytes);
    // Decodes a file's first frame upright on the calling thread at the decode size, within the
    // shown-picture budget (ShownImageDecoder); null when it does not decode or is too large.
    static QImage decodeFile(const QString& path, std::optional<int> decodeWidth,
                             std::optional<int> decodeHeight, ImageResizePolicy policy);
};
