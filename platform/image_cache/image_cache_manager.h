#pragma once
// The cached-image store: pictures downloaded from the network kept as files under our own
// folder, one file per URL key named by the SHA-256 of the key, with an index of fetch and use
// times. Entries older than the stale period are fetched again; past the object limit the least
// recently used entries go. One download per key runs at a time; other loads of that key wait
// for it. Lives on the UI thread; file work runs on workers.
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

class QNetworkAccessManager;
class QUrl;

struct ImageCacheSettings {
    QString folder;                                 // absolute; created on first use
    qint64 stalePeriodMs = 30LL * 24 * 3600 * 1000; // 30 days
    int maxObjects = 1000;
    int downloadTimeoutMs = 30'000;           // longest silence while a picture arrives
    qint64 maxFileBytes = 64LL * 1024 * 1024; // a larger reply is refused
};

struct CachedFileInfo {
    QString path; // absolute
    QString originalUrl;
    QDateTime validTill;
};

// A failed download; the text carries the HTTP status and reason where there was a reply.
class ImageCacheDownloadError : public std::runtime_error {
public:
    ImageCacheDownloadError(const QString& message, int httpStatus = 0);
    int httpStatus() const { return _httpStatus; }

private:
    int _httpStatus;
};

using ImageCacheProgress = std::function<void(qint64 received, qint64 total)>;

class ImageCacheManager : public QObject {
    Q_OBJECT
public:
    explicit ImageCacheManager(ImageCacheSettings settings, QObject* parent = nullptr);
    ~ImageCacheManager() override;

    const ImageCacheSettings& settings() const { return _settings; }

    // Downloads the URL into the entry of the key (replacing it) and answers its file.
    virtual QCoro::Task<CachedFileInfo> downloadFile(QString url, QString key);
    // The stored entry of the key (fresh or not), or none.
    virtual QCoro::Task<std::optional<CachedFileInfo>> getFileFromCache(QString key);
    // The file of the key: the stored one while fresh, else downloaded, reporting progress.
    virtual QCoro::Task<CachedFileInfo> getFileStream(QString url, QString key,
                                                      ImageCacheProgress progress = {});
    // getFileStream without progress.
    QCoro::Task<CachedFileInfo> getSingleFile(QString url, QString key);
    // Removes the entry and its file; nothing for an unknown key.
    QCoro::Task<void> removeFile(QString key);
    // Removes every entry (tests, the settings' cache clearing).
    QCoro::Task<void> emptyCache();

    // Whether an address may be fetched: http or https with a host. Anything else (file:, qrc:,
    // data: …) fails like a missing picture and is never read or copied into the cache.
    static bool isFetchableUrl(const QUrl& url);
    static QString unsupportedAddressText();
    // The file name of a key: SHA-256 of the key in hex.
    static QString fileNameFor(const QString& key);
    // Tests: how many network downloads started, and how many removals.
    int downloadCount() const { return _downloadCount; }
    int removeCount() const { return _removeCount; }
    // Whether the file work handed out so far (index writes, removals) has all ended.
    bool diskIdle() const;

protected:
    // The undecorated lookup and download, for subclasses that add work around them.
    QCoro::Task<std::optional<CachedFileInfo>> _lookup(QString key);
    QCoro::Task<CachedFileInfo> _download(QString url, QString key, ImageCacheProgress progress);

private:
    struct Entry {
        QString url;
        QString file; // name inside the folder
        qint64 fetchedAt = 0;
        qint64 usedAt = 0;
    };
    struct Shared;

    QCoro::Task<void> _ensureLoaded();
    void _touch(const QString& key);
    void _saveIndex();
    void _enforceLimit();
    CachedFileInfo _infoOf(const Entry& e) const;

    ImageCacheSettings _settings;
    QHash<QString, Entry> _entries;
    bool _loaded = false;
    std::shared_ptr<Shared> _shared;
    // Downloads whose file is being committed on the disk thread, kept by the manager: the
    // continuation waiting for the commit only looks them up, so an undelivered continuation
    // dropped at exit finishes no future after the application object has gone.
    QHash<QString, std::shared_ptr<void>> _committing;
    QNetworkAccessManager* _network = nullptr;
    int _downloadCount = 0;
    int _removeCount = 0;
};
