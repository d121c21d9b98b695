/*
 * Stores pictures fetched over HTTP as files in one folder and finds them again through an
 * in-memory table that a JSON index mirrors. Every public load, removal or clearing first waits
 * for that index to be read once in the background. A miss or a stale hit goes on to a download,
 * whose chunks pass from the network reply to a single disk thread and end in a rename and a new
 * entry. The table and the counters belong to the manager's thread; disk jobs get copies of the
 * paths and text they need. Because coroutines can outlive the manager, they look at a guarded
 * pointer after waiting, before touching members.
 */
#include "platform/image_cache/image_cache_manager.h"

#include "extension/json_util.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QSaveFile>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>

namespace {

using IndexJson = nlohmann::ordered_json;
const char* kIndexName = "index.json";

struct DownloadOutcome {
    bool ok = false;
    QString message;
    int httpStatus = 0;
};

// Always gives its future a result: a download whose reply goes with the manager (or never
// finishes) ends as a failure instead of a finished future without a value.
struct DownloadPromise {
    QPromise<DownloadOutcome> promise;
    bool done = false;
    // Started before any future is handed out, so a waiter sees a running operation from the
    // beginning.
    DownloadPromise() { promise.start(); }
    void finish(const DownloadOutcome& outcome) {
        // The first outcome wins. After a normal finish the destructor calls this again with its
        // closed outcome, which is dropped here.
        if (done) {
            return;
        }
        done = true;
        promise.addResult(outcome);
        promise.finish();
    }
    ~DownloadPromise() {
        DownloadOutcome closed;
        closed.message = QStringLiteral("图片缓存已关闭");
        finish(closed);
    }
};

// The most of a reply held in memory: the network thread waits while this much is unread.
constexpr qint64 kReplyBufferBytes = 512 * 1024;

// A download's file while it arrives. Opened on the window thread, written and committed on
// the disk thread, each write after the one before.
class PartFile {
public:
    explicit PartFile(const QString& path) : _file(path) {}
    bool open() { return _file.open(QIODevice::WriteOnly | QIODevice::Truncate); }
    void write(const QByteArray& chunk) {
        // A part that never opened skips its writes; commit() then refuses it through wasOpen. A
        // short write is remembered for good: later chunks that succeed do not clear it, so a file
        // with a gap is not put in place.
        if (_file.isOpen() && _file.write(chunk) != chunk.size()) {
            _shortWrite = true;
        }
    }
    // Closes the part and, when the download ended well and every byte reached the disk, puts
    // it in the place of the target; otherwise removes it. Whether the target now holds it.
    bool commit(const QString& target, bool fetched) {
        const bool wasOpen = _file.isOpen();
        if (wasOpen) {
            // Closing flushes what is still buffered, so the error test below also covers the last
            // bytes.
            _file.close();
        }
        bool stored = false;
        if (fetched && wasOpen && !_shortWrite && _file.error() == QFileDevice::NoError) {
            // QFile::rename does not overwrite an existing file, so the old picture has to go
            // first when a key is downloaded again.
            QFile::remove(target);
            stored = QFile::rename(_file.fileName(), target);
        }
        if (!stored) {
            QFile::remove(_file.fileName());
        }
        return stored;
    }

private:
    QFile _file;
    bool _shortWrite = false;
};

struct LoadedEntry {
    QString key;
    QString url;
    QString file;
    qint64 fetchedAt = 0;
    qint64 usedAt = 0;
};

QString str(const IndexJson& j, const char* k) {
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A missing or non-integer value counts as 0. For fetchedAt that is the start of 1970, so with the
// default 30 days the entry ran out on 31 January 1970 and is fetched again; for usedAt it puts
// the entry first in line for eviction.
qint64 num(const IndexJson& j, const char* k) {
    auto it = j.find(k);
    return it != j.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

// Reads the index; a missing or damaged one means nothing is cached. Files the index does not
// know (left by a damaged index or a crash mid-download) are removed, so the folder never
// grows past what the index counts.
QList<LoadedEntry> loadIndex(const QString& folder) {
    QDir().mkpath(folder);
    QList<LoadedEntry> entries;
    QFile file(QDir(folder).filePath(QString::fromLatin1(kIndexName)));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray text = file.readAll();
        const IndexJson json = JsonUtil::tryParse(QByteArrayView(text)).value_or(IndexJson());
        if (json.is_object() && json.contains("entries") && json["entries"].is_array()) {
            for (const IndexJson& e : json["entries"]) {
                if (!e.is_object()) {
                    continue;
                }
                LoadedEntry entry{str(e, "key"), str(e, "url"), str(e, "file"), num(e, "fetchedAt"),
                                  num(e, "usedAt")};
                // The name must be the hash of the entry's own key, so a path taken from the index
                // cannot lead out of the folder. An entry whose picture has vanished is dropped
                // too, which covers a stop between removing files and rewriting the index.
                if (entry.key.isEmpty() || entry.file != ImageCacheManager::fileNameFor(entry.key) ||
                    !QFileInfo(QDir(folder).filePath(entry.file)).isFile()) {
                    continue;
                }
                entries.append(entry);
            }
        }
    }
    QSet<QString> known;
    for (const LoadedEntry& e : entries) {
        known.insert(e.file);
    }
    // This also sweeps up ".part" files, since their names are not in the index. It must therefore
    // run before this manager opens a part, which holds because _download() waits for
    // _ensureLoaded() first.
    const QStringList files = QDir(folder).entryList(QDir::Files);
    for (const QString& name : files) {
        if (name != QLatin1String(kIndexName) && !known.contains(name)) {
            QFile::remove(QDir(folder).filePath(name));
        }
    }
    return entries;
}

} // namespace

// State that may be needed after the manager is gone: the handlers of a running reply hold it as
// well.
struct ImageCacheManager::Shared {
    QThreadPool diskPool; // one thread: downloads' writes, index writes and removals keep their order
    // A key is here from the start of its download until just before its waiters are answered; a
    // second load of the key takes the future from here.
    QHash<QString, QFuture<DownloadOutcome>> inflight;
    // Kept after the load has ended, so the folder is read once and late callers get the same
    // result.
    std::optional<QFuture<QList<LoadedEntry>>> loading;
    Shared() { diskPool.setMaxThreadCount(1); }
    // Whoever lets go of the last hold blocks here until the queued disk jobs have ended.
    ~Shared() { diskPool.waitForDone(); }
};

ImageCacheDownloadError::ImageCacheDownloadError(const QString& message, int httpStatus)
    : std::runtime_error(message.toStdString()), _httpStatus(httpStatus) {}

ImageCacheManager::ImageCacheManager(ImageCacheSettings settings, QObject* parent)
    : QObject(parent), _settings(std::move(settings)), _shared(std::make_shared<Shared>()),
      _network(new QNetworkAccessManager(this)) {
    // Redirects from http to https are followed, those from https to http are not.
    _network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

ImageCacheManager::~ImageCacheManager() = default;

bool ImageCacheManager::isFetchableUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

QString ImageCacheManager::unsupportedAddressText() {
    return QStringLiteral("图片下载失败：不支持的图片地址");
}

// Hashing turns a key of any length, with slashes or other characters a file name cannot hold,
// into 64 hex digits. loadIndex() relies on the same key giving the same name in later runs.
QString ImageCacheManager::fileNameFor(const QString& key) {
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The expiry is worked out from the current settings and not stored, so a changed stale period
// applies to old entries too. The default 30 days add 2,592,000,000 ms to the fetch time.
CachedFileInfo ImageCacheManager::_infoOf(const Entry& e) const {
    return {QDir(_settings.folder).filePath(e.file), e.url,
            QDateTime::fromMSecsSinceEpoch(e.fetchedAt + _settings.stalePeriodMs)};
}

// Several callers can wait here together. The first to resume fills the table and sets _loaded.
QCoro::Task<void> ImageCacheManager::_ensureLoaded() {
    if (_loaded) {
        co_return;
    }
    if (!_shared->loading) {
        const QString folder = _settings.folder;
        _shared->loading = QtConcurrent::run([folder] { return loadIndex(folder); });
    }
    QPointer<ImageCacheManager> self = this;
    // A copy of the future, held by the coroutine itself, stays valid if the manager and its
    // shared state go during the wait.
    QFuture<QList<LoadedEntry>> loading = *_shared->loading;
    const QList<LoadedEntry> entries = co_await loading;
    // A later waiter must stop here: inserting the disk entries again would undo downloads and
    // removals made since the first one resumed.
    if (!self || _loaded) {
        co_return;
    }
    for (const LoadedEntry& e : entries) {
        _entries.insert(e.key, Entry{e.url, e.file, e.fetchedAt, e.usedAt});
    }
    _loaded = true;
}

// A zero timeout only asks and does not block. The initial index read runs on another pool and is
// not counted.
bool ImageCacheManager::diskIdle() const {
    return _shared->diskPool.waitForDone(0);
}

// Changes memory only; the new time reaches the disk with the next _saveIndex().
void ImageCacheManager::_touch(const QString& key) {
    auto it = _entries.find(key);
    if (it != _entries.end()) {
        it->usedAt = QDateTime::currentMSecsSinceEpoch();
    }
}

// The text is built on the calling thread, so the disk job never reads _entries while it changes.
// Jobs run in the order they were queued, so the newest snapshot is written last.
void ImageCacheManager::_saveIndex() {
    IndexJson list = IndexJson::array();
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it) {
        list.push_back({{"key", it.key().toStdString()},
                        {"url", it->url.toStdString()},
                        {"file", it->file.toStdString()},
                        {"fetchedAt", it->fetchedAt},
                        {"usedAt", it->usedAt}});
    }
    IndexJson json = {{"version", 1}, {"entries", std::move(list)}};
    const QByteArray text = QByteArray::fromStdString(json.dump());
    const QString path = QDir(_settings.folder).filePath(QString::fromLatin1(kIndexName));
    _shared->diskPool.start([text, path] {
        // QSaveFile writes beside the target and replaces it on commit, so a stop halfway leaves
        // the previous index whole.
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(text);
            file.commit();
        }
    });
}

// Does not write the index itself; the caller saves it afterwards.
void ImageCacheManager::_enforceLimit() {
    if (_entries.size() <= _settings.maxObjects) {
        return;
    }
    QList<QPair<qint64, QString>> byUse;
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it) {
        byUse.append({it->usedAt, it.key()});
    }
    // Oldest use first; entries with equal times are ordered by key.
    std::sort(byUse.begin(), byUse.end());
    QStringList doomed;
    // The bound uses the size of byUse, which stays fixed while _entries shrinks. With 1003
    // entries and a limit of 1000, i runs over 0, 1 and 2, so the three least recently used go.
    for (qsizetype i = 0; i < byUse.size() - _settings.maxObjects; ++i) {
        // The path is read before the entry is removed, as the file name is known only from there.
        doomed.append(QDir(_settings.folder).filePath(_entries.value(byUse[i].second).file));
        _entries.remove(byUse[i].second);
    }
    _shared->diskPool.start([doomed] {
        for (const QString& path : doomed) {
            QFile::remove(path);
        }
    });
}

// The key is taken by value because the coroutine needs it after suspending, when a caller's
// reference could be dead.
QCoro::Task<std::optional<CachedFileInfo>> ImageCacheManager::_lookup(QString key) {
    QPointer<ImageCacheManager> self = this;
    QCoro::Task<void> loading = _ensureLoaded();
    co_await loading;
    if (!self) {
        co_return std::nullopt;
    }
    auto it = _entries.constFind(key);
    if (it == _entries.constEnd()) {
        co_return std::nullopt;
    }
    const CachedFileInfo info = _infoOf(*it);
    // The file was deleted behind the manager's back: forget the entry and report a miss, so that
    // getFileStream() downloads it again.
    if (!QFileInfo(info.path).isFile()) {
        _entries.remove(key);
        _saveIndex();
        co_return std::nullopt;
    }
    _touch(key);
    co_return info;
}

// Starts a download or joins the one running for the key, then waits for its outcome. Failures
// reach the awaiting caller as ImageCacheDownloadError.
QCoro::Task<CachedFileInfo> ImageCacheManager::_download(QString url, QString key,
                                                         ImageCacheProgress progress) {
    if (!isFetchableUrl(QUrl(url))) {
        throw ImageCacheDownloadError(unsupportedAddressText());
    }
    QPointer<ImageCacheManager> self = this;
    QCoro::Task<void> loading = _ensureLoaded();
    co_await loading;
    if (!self) {
        throw ImageCacheDownloadError(QStringLiteral("图片缓存已关闭"));
    }
    QFuture<DownloadOutcome> future;
    // A caller that joins gets the first caller's result; its own url and progress are not used.
    // Nothing suspends between this search and the insert below, so two callers cannot both start
    // a request.
    if (auto it = _shared->inflight.constFind(key); it != _shared->inflight.constEnd()) {
        future = *it;
    } else {
        ++_downloadCount;
        auto promise = std::make_shared<DownloadPromise>();
        future = promise->promise.future();
        _shared->inflight.insert(key, future);

        const QString name = fileNameFor(key);
        const QString target = QDir(_settings.folder).filePath(name);
        // The picture grows under another name, so an older file of the key stays readable until
        // the new one is complete.
        auto part = std::make_shared<PartFile>(target + QStringLiteral(".part"));
        QDir().mkpath(_settings.folder);
        QNetworkRequest request{QUrl(url)};
        request.setTransferTimeout(_settings.downloadTimeoutMs);
        QNetworkReply* reply = _network->get(request);
        // A fast server would otherwise hand a whole picture to one turn of the window thread.
        reply->setReadBufferSize(kReplyBufferBytes);
        const qint64 maxBytes = _settings.maxFileBytes;
        auto tooLarge = std::make_shared<bool>(false);
        auto received = std::make_shared<qint64>(0);
        std::shared_ptr<Shared> shared = _shared;
        // The bytes go to the disk thread in the order they came: a write can block on a busy
        // disk, and the window thread must not wait for it.
        auto store = [shared, part, maxBytes, tooLarge, received](QNetworkReply* from) {
            // Reading also frees the reply's limited buffer, which lets the network side go on
            // receiving.
            const QByteArray chunk = from->readAll();
            if (chunk.isEmpty()) {
                return;
            }
            // The limit itself is allowed: with a limit of 1000 and 900 received, a chunk of 100
            // passes and one of 101 is refused. The flag is set before abort() because abort()
            // runs the finished handler at once, and that handler picks its message by the flag.
            if (*received + chunk.size() > maxBytes) {
                *tooLarge = true;
                from->abort();
                return;
            }
            *received += chunk.size();
            shared->diskPool.start([part, chunk] { part->write(chunk); });
        };
        connect(reply, &QNetworkReply::readyRead, reply, [reply, store] { store(reply); });
        if (progress) {
            connect(reply, &QNetworkReply::downloadProgress, reply, progress);
        }
        connect(reply, &QNetworkReply::finished, this,
                [this, reply, part, promise, key, url, name, target, tooLarge, store] {
                    reply->deleteLater();
                    // Takes the bytes left unread at the end. An aborted reply is already closed
                    // and is skipped. This last chunk can also pass the limit, so the flag is
                    // tested again below.
                    if (reply->isOpen() && !*tooLarge) {
                        store(reply);
                    }
                    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                    const QString reason =
                        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
                    DownloadOutcome outcome;
                    if (*tooLarge) {
                        outcome.message = QStringLiteral("图片下载失败：文件过大");
                    } else if (status >= 400) {
                        // Tested before the reply's error, which Qt sets for these statuses too,
                        // so that the caller gets the number: a 404 gives "HTTP 404 Not Found" and
                        // httpStatus 404.
                        outcome.httpStatus = status;
                        outcome.message = QStringLiteral("图片下载失败：HTTP %1 %2").arg(status).arg(reason);
                    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
                        // The transfer timeout reports this error. So does the abort for size,
                        // which is why the size flag is tested first.
                        outcome.message = QStringLiteral("图片下载失败：连接超时");
                    } else if (reply->error() != QNetworkReply::NoError) {
                        // Qt's text may name the address; the URL is left out of ours.
                        outcome.message = QStringLiteral("图片下载失败：") +
                                          reply->errorString().replace(url, QString()).trimmed();
                    }
                    // An empty message means no failure so far. The commit is queued either way,
                    // because a failed download needs its part removed.
                    const bool fetched = outcome.message.isEmpty();
                    // After the part's last write on the same thread.
                    QFuture<bool> storing = QtConcurrent::run(&_shared->diskPool, [part, target, fetched] {
                        return part->commit(target, fetched);
                    });
                    // Should the manager go first, the continuation is dropped and the manager's
                    // own hold finishes the download as closed.
                    _committing.insert(key, promise);
                    std::weak_ptr<DownloadPromise> waiting = promise;
                    storing.then(this, [this, waiting, key, url, name, outcome](bool stored) mutable {
                        // Locked before the entry in _committing goes: that may be the last hold,
                        // and dropping it would end the download as closed.
                        const std::shared_ptr<DownloadPromise> live = waiting.lock();
                        _committing.remove(key);
                        if (!live) {
                            return;
                        }
                        if (outcome.message.isEmpty()) {
                            outcome.ok = stored;
                            if (!stored) {
                                outcome.message = QStringLiteral("图片下载失败：无法写入缓存");
                            }
                        }
                        if (outcome.ok) {
                            const qint64 now = QDateTime::currentMSecsSinceEpoch();
                            // The entry must be in the table before the waiters are answered,
                            // since each of them looks the key up again when it resumes.
                            _entries.insert(key, Entry{url, name, now, now});
                            _enforceLimit();
                            _saveIndex();
                        }
                        // Taken out before finishing, so a load that comes later starts a new
                        // request and does not join one that has ended.
                        _shared->inflight.remove(key);
                        live->finish(outcome);
                    });
                });
        // After the finished handler is connected: abort() reports the end at once.
        if (!part->open()) {
            reply->abort();
        }
    }
    const DownloadOutcome outcome = co_await future;
    if (!outcome.ok) {
        throw ImageCacheDownloadError(outcome.message, outcome.httpStatus);
    }
    if (!self) {
        throw ImageCacheDownloadError(QStringLiteral("图片缓存已关闭"));
    }
    // Between the outcome and this point the entry may have been removed by removeFile(),
    // emptyCache() or the object limit.
    auto it = _entries.constFind(key);
    if (it == _entries.constEnd()) {
        throw ImageCacheDownloadError(QStringLiteral("图片下载失败：缓存记录已移除"));
    }
    const CachedFileInfo info = _infoOf(*it);
    co_return info;
}

// Does not look in the cache: even a fresh entry is fetched again, unless a download of the key is
// already running.
QCoro::Task<CachedFileInfo> ImageCacheManager::downloadFile(QString url, QString key) {
    QCoro::Task<CachedFileInfo> downloading = _download(url, key, {});
    const CachedFileInfo info = co_await downloading;
    co_return info;
}

QCoro::Task<std::optional<CachedFileInfo>> ImageCacheManager::getFileFromCache(QString key) {
    QCoro::Task<std::optional<CachedFileInfo>> looking = _lookup(key);
    const std::optional<CachedFileInfo> info = co_await looking;
    co_return info;
}

QCoro::Task<CachedFileInfo> ImageCacheManager::getFileStream(QString url, QString key,
                                                             ImageCacheProgress progress) {
    QCoro::Task<std::optional<CachedFileInfo>> looking = _lookup(key);
    const std::optional<CachedFileInfo> cached = co_await looking;
    // A picture fetched on 1 January with the default period is served until the same time on 31
    // January.
    if (cached && cached->validTill > QDateTime::currentDateTime()) {
        co_return *cached;
    }
    // If the server cannot be reached this throws and the stale file is not returned in its place;
    // its entry stays available through getFileFromCache().
    QCoro::Task<CachedFileInfo> downloading = _download(url, key, progress);
    const CachedFileInfo info = co_await downloading;
    co_return info;
}

QCoro::Task<CachedFileInfo> ImageCacheManager::getSingleFile(QString url, QString key) {
    // Goes through the virtual getFileStream(), so a subclass's override applies here too.
    QCoro::Task<CachedFileInfo> streaming = getFileStream(url, key, {});
    const CachedFileInfo info = co_await streaming;
    co_return info;
}

QCoro::Task<void> ImageCacheManager::removeFile(QString key) {
    QPointer<ImageCacheManager> self = this;
    QCoro::Task<void> loading = _ensureLoaded();
    co_await loading;
    if (!self) {
        co_return;
    }
    // Counts calls that got past loading, including those for an unknown key.
    ++_removeCount;
    auto it = _entries.find(key);
    if (it == _entries.end()) {
        co_return;
    }
    const QString path = QDir(_settings.folder).filePath(it->file);
    _entries.erase(it);
    _saveIndex();
    // Queued behind the index write, so the saved index has let go of the file before it is
    // deleted. The task ends only after the deletion, and no member is touched after the wait.
    QFuture<void> removing = QtConcurrent::run(&_shared->diskPool, [path] { QFile::remove(path); });
    co_await removing;
}

QCoro::Task<void> ImageCacheManager::emptyCache() {
    QPointer<ImageCacheManager> self = this;
    QCoro::Task<void> loading = _ensureLoaded();
    co_await loading;
    if (!self) {
        co_return;
    }
    // Paths are collected before the table is cleared, as they can be built only from its entries.
    QStringList paths;
    for (const Entry& e : std::as_const(_entries)) {
        paths.append(QDir(_settings.folder).filePath(e.file));
    }
    _entries.clear();
    _saveIndex();
    QFuture<void> removing = QtConcurrent::run(&_shared->diskPool, [paths] {
        for (const QString& p : paths) {
            QFile::remove(p);
        }
    });
    co_await removing;
}
