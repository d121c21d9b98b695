// The store's files: layout, installation id, tasks.json and the installed folders; and the
// status record the panel shows.
#include "data/speech/speech_download.h"

#include "data/speech/speech_durable_file.h"
#include "tvlo_onnxruntime/src/model/kokoro_cpu_model.h"
#include "tvlo_onnxruntime/src/speech_errors.h"
#include "utils/file_util.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>

// Keeps the store's memory and its folder in step: init() rebuilds the installed packages and the
// paused tasks from what lies on disk, and the later methods change the disk first and the maps
// after it. init() has to run before them, because it makes the user's folder they write in. Task
// records go through _saveTasks(), whose backup init() can fall back on. forgetTask() and remove()
// return at once while a download is busy. canPause() and activeStatus() read the status map,
// which _notify() refreshes from the live fields before it emits changed().
QString speechDownloadPhaseName(SpeechDownloadPhase phase) {
    // Indexed by the enum's numeric value, so the names must stay in the order in which
    // SpeechDownloadPhase declares them.
    static const char* const names[] = {"confirming", "transferring", "pausing",   "paused",
                                        "installing", "finishing",    "installed", "failed"};
    return QStringLiteral("SpeechDownloadPhase.") + QLatin1String(names[int(phase)]);
}

// ---- status ----

double SpeechDownloadStatus::progress() const {
    // Guards the division; tasks restored by init() have a total of 0 and so report no progress.
    if (_totalBytes < 1) {
        return 0;
    }
    // The clamp holds the result at 1 if more bytes arrived than the total announced.
    return std::clamp(double(_receivedBytes) / double(_totalBytes), 0.0, 1.0);
}

// Builds the figures for a running transfer: 52428800 of 104857600 bytes gives "50.0 MB / 100.0 MB
// · 50%". A paused task with bytes on disk shows its size without a total, since that may be
// unknown after a restart. Other cases show the stored message.
QString SpeechDownloadStatus::detail() const {
    if (_phase == SpeechDownloadPhase::transferring) {
        return size(_receivedBytes) + QStringLiteral(" / ") + size(_totalBytes) + QStringLiteral(" · ") +
               QString::number(qRound(progress() * 100)) + QLatin1Char('%');
    }
    if (_phase == SpeechDownloadPhase::paused && _receivedBytes > 0) {
        return QStringLiteral("已暂停 · 已下载 ") + size(_receivedBytes) + QStringLiteral("，可继续下载");
    }
    return _message;
}

// Divides by 1024 twice and rounds to one decimal: 1572864 bytes become "1.5 MB".
QString SpeechDownloadStatus::size(qint64 bytes) {
    return QString::number(double(bytes) / 1024.0 / 1024.0, 'f', 1) + QStringLiteral(" MB");
}

// ---- layout ----

QString SpeechStorageLayout::base() {
    return FileUtil::absolutePath(QStringLiteral("speech-v1"));
}

QString SpeechStorageLayout::installationFile() {
    return base() + QStringLiteral("/installation");
}

QString SpeechStorageLayout::root(qint64 userId) {
    return base() + QStringLiteral("/user-") + QString::number(userId);
}

bool SpeechStorageLayout::isSha256(const QString& text) {
    // \A and \z tie the match to the whole text; $ would also accept a digest followed by a
    // newline.
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9a-f]{64}\\z"));
    return pattern.match(text).hasMatch();
}

QString SpeechStorageLayout::installationId() {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{16,64}$"));
    const QString path = installationFile();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QString stored = QString::fromUtf8(file.readAll()).trimmed();
        if (pattern.match(stored).hasMatch()) {
            return stored;
        }
    }
    // A UUID without braces has 36 characters, hexadecimal digits and hyphens, so it passes the
    // pattern above on the next start and the id stays the same. The write needs base() to exist
    // and throws if it fails.
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces);
    SpeechDurableFile::write(path, made.toUtf8());
    return made;
}

// ---- the store ----

void SpeechCancelToken::cancel(const QString& why) {
    // A second call changes nothing: the first reason stays and the request is aborted once.
    if (cancelled) {
        return;
    }
    cancelled = true;
    reason = why;
    if (onCancel) {
        // Runs a copy, so the callable stays alive even if the abort leads to onCancel being
        // replaced or cleared.
        const std::function<void()> abort = onCancel;
        abort();
    }
}

SpeechDownload::SpeechDownload(SpeechApi api, qint64 userId, std::function<bool()> isCurrent, FreeSpace freeSpace)
    : _api(api), _userId(userId), _isCurrent(std::move(isCurrent)),
      _freeSpace(freeSpace ? std::move(freeSpace) : FreeSpace(availableDiskBytes)),
      _root(SpeechStorageLayout::root(userId)) {}

SpeechDownload::~SpeechDownload() = default;

// The digest check keeps separators and ".." out of the path, which matters because remove()
// deletes the returned folder recursively.
QString SpeechDownload::directory(const QString& sha256) const {
    if (!SpeechStorageLayout::isSha256(sha256)) {
        throw SpeechFormatError(QStringLiteral("模型标识无效"));
    }
    return _root + QLatin1Char('/') + sha256;
}

QCoro::Task<void> SpeechDownload::init() {
    const QString base = SpeechStorageLayout::base();
    if (!QDir().mkpath(base)) {
        throw SpeechFileSystemError(QStringLiteral("无法创建语音资源目录"), base);
    }
    _installation = SpeechStorageLayout::installationId();
    if (!QDir().mkpath(_root)) {
        throw SpeechFileSystemError(QStringLiteral("无法创建语音资源目录"), _root);
    }

    const QFileInfoList entries =
        QDir(_root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        // Skips names such as "<digest>.staging", so a half-finished installation is not taken for
        // an installed package.
        if (!SpeechStorageLayout::isSha256(name)) {
            continue;
        }
        QFile record(entry.filePath() + QStringLiteral("/installed.json"));
        if (!record.open(QIODevice::ReadOnly)) {
            continue;
        }
        const std::optional<Json> json = JsonUtil::tryParse(QByteArrayView(record.readAll()));
        if (!json || !json->is_object()) {
            continue;
        }
        const SpeechPackageEntity package = SpeechPackageEntity::fromJson(*json);
        // The record must name the same digest as its folder, and both the model and the voices
        // file must be there; otherwise the folder is left on disk but not listed.
        if (package.sha256 == name && QFileInfo::exists(entry.filePath() + QStringLiteral("/model.int8.onnx")) &&
            QFileInfo::exists(entry.filePath() + QStringLiteral("/voices.bin"))) {
            _installed.insert(name, package);
        }
    }

    QString tasksPath = _root + QStringLiteral("/tasks.json");
    const QString backup = tasksPath + QStringLiteral(".bak");
    if (!QFileInfo::exists(tasksPath) && QFileInfo::exists(backup)) {
        tasksPath = backup; // a rewrite stopped between its two renames
    }
    if (QFileInfo::exists(tasksPath)) {
        QFile file(tasksPath);
        const std::optional<Json> json =
            file.open(QIODevice::ReadOnly) ? JsonUtil::tryParse(QByteArrayView(file.readAll())) : std::nullopt;
        if (!json || !json->is_object()) {
            // An unreadable record leaves _tasks empty and sets the flag and message, while init()
            // still completes and the installed packages stay usable.
            _tasksUnreadable = true;
            _message = QStringLiteral("下载记录读取失败，请联系管理员核对订单后重试");
        } else {
            static const QRegularExpression decimal(QStringLiteral("^[0-9]+$"));
            for (auto it = json->begin(); it != json->end(); ++it) {
                const QString key = JsonUtil::q(it.key());
                bool ok = false;
                const qint64 packageId = key.toLongLong(&ok);
                // toLongLong() alone would take a sign, so "+7" would become 7; the pattern admits
                // digits only. Numbers beyond the 64-bit range fail through ok. Such entries are
                // skipped and the rest still load.
                if (!ok || !decimal.match(key).hasMatch() || !it.value().is_object()) {
                    continue;
                }
                _tasks.insert(packageId, it.value());
                const Json sha = it.value().value("expectedSha256", Json());
                qint64 received = 0;
                if (sha.is_string() && SpeechStorageLayout::isSha256(JsonUtil::q(sha.get<std::string>()))) {
                    const QFileInfo part(_root + QLatin1Char('/') + JsonUtil::q(sha.get<std::string>()) +
                                         QStringLiteral(".zip.part"));
                    // The size of the partial file is how far the download got; without that file
                    // the task starts at 0.
                    received = part.exists() ? part.size() : 0;
                }
                _statuses.insert(packageId, SpeechDownloadStatus(SpeechDownloadPhase::paused, received, 0,
                                                                 QStringLiteral("下载已暂停，可在同一任务内继续")));
            }
        }
    }
    co_return;
}

void SpeechDownload::_saveTasks(const QMap<qint64, Json>& tasks) const {
    Json object = Json::object();
    for (auto it = tasks.constBegin(); it != tasks.constEnd(); ++it) {
        object[std::to_string(it.key())] = it.value();
    }
    const QString path = _root + QStringLiteral("/tasks.json");
    const QString temporary = path + QStringLiteral(".tmp");
    const QString backup = path + QStringLiteral(".bak");
    // No folder sync here; the one at the end covers the new file and both renames.
    SpeechDurableFile::write(temporary, QByteArray::fromStdString(JsonUtil::dump(object)), false);
    const auto failed = [](const QString& where) {
        return SpeechFileSystemError(QStringLiteral("下载记录保存失败"), where);
    };
    if (QFileInfo::exists(path)) {
        // QFile::rename() refuses an existing target, so an old backup has to go before the
        // current file can take its name.
        if (QFileInfo::exists(backup) && !QFile::remove(backup)) {
            throw failed(backup);
        }
        if (!QFile::rename(path, backup)) {
            throw failed(path);
        }
    }
    if (!QFile::rename(temporary, path)) {
        throw failed(temporary);
    }
    // The new file is in place by now, so a backup that can't be deleted is no error; the next
    // save removes it.
    if (QFileInfo::exists(backup)) {
        QFile::remove(backup);
    }
    SpeechDurableFile::syncFolder(_root);
}

void SpeechDownload::forgetTask(qint64 packageId) {
    if (_busy) {
        return;
    }
    const Json record = _tasks.value(packageId, Json());
    QMap<qint64, Json> next = _tasks;
    next.remove(packageId);
    // Saved before memory changes: if this throws, the task, its status and its partial file all
    // remain.
    _saveTasks(next);
    _tasks = next;
    _statuses.remove(packageId);
    const Json sha = record.is_object() ? record.value("expectedSha256", Json()) : Json();
    // The digest comes from a stored record, so it is checked before it becomes part of a path to
    // delete.
    if (sha.is_string() && SpeechStorageLayout::isSha256(JsonUtil::q(sha.get<std::string>()))) {
        const QString base = _root + QLatin1Char('/') + JsonUtil::q(sha.get<std::string>());
        QFile::remove(base + QStringLiteral(".zip.part"));
        QDir(base + QStringLiteral(".staging")).removeRecursively();
    }
    _notify();
}

// Deletes the folder before the maps change, so a failed deletion leaves the package listed. A
// folder that is already gone is not an error. An invalid digest throws from directory().
void SpeechDownload::remove(const QString& sha256) {
    if (_busy) {
        return;
    }
    const QString folder = directory(sha256);
    QDir dir(folder);
    if (dir.exists() && !dir.removeRecursively()) {
        throw SpeechFileSystemError(QStringLiteral("无法删除语音资源"), folder);
    }
    if (_installed.contains(sha256)) {
        // take() removes the entry and returns it, which gives the package id that the status map
        // is keyed by.
        const qint64 packageId = _installed.take(sha256).id;
        _statuses.remove(packageId);
    }
    _notify();
}

void SpeechDownload::_rememberStatus() {
    if (_activePackageId) {
        _statuses.insert(*_activePackageId, SpeechDownloadStatus(_phase, _received, _total, _message));
    }
}

// The status is recorded even after disposal; just the signal is held back.
void SpeechDownload::_notify() {
    _rememberStatus();
    if (!_disposed) {
        Q_EMIT changed();
    }
}

bool SpeechDownload::canPause() const {
    if (!_busy || !_activePackageId) {
        return false;
    }
    const auto it = _statuses.constFind(*_activePackageId);
    if (it == _statuses.constEnd()) {
        return false;
    }
    const SpeechDownloadPhase phase = it->phase();
    // Pausing is refused once it is under way, and during finishing, when the completion is being
    // reported.
    return phase == SpeechDownloadPhase::confirming || phase == SpeechDownloadPhase::transferring ||
           phase == SpeechDownloadPhase::installing;
}

std::optional<SpeechDownloadStatus> SpeechDownload::activeStatus() const {
    if (!_activePackageId) {
        return std::nullopt;
    }
    const auto it = _statuses.constFind(*_activePackageId);
    return it == _statuses.constEnd() ? std::nullopt : std::optional<SpeechDownloadStatus>(*it);
}
