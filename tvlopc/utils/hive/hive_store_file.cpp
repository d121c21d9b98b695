/*
 * Keeps a settings store on disk as an append-only data file guarded by a lock file. open() comes
 * first: it takes the lock, replays the frames into maps and sets _validLength, the end of the
 * last good frame. append() writes at that position and moves it on, while rewrite() replaces the
 * whole file through a second file and a rename. _unsynced tracks whether appended frames still
 * wait for a sync, which syncAppended() or close() then performs. Errors come back as text, and
 * without an open data file append() and rewrite() refuse to write.
 */
#include "utils/hive/hive_store_file.h"

#include "utils/hive/hive_frame_codec.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The POSIX calls take bytes in the file system's encoding. A constData() taken directly from the
// result is valid only until the end of the full expression, which is why longer uses keep the
// array in a variable.
QByteArray nativePath(const QString& path) {
    return QFile::encodeName(path);
}

QString errorText(int err) {
    return qt_error_string(err);
}

// pwrite may take fewer bytes than asked, so the loop goes on from where it stopped: 10 bytes at
// offset 100, of which 6 are taken, continue with 4 at 106. On false, errno holds the reason and
// part of the data may already be in the file.
bool writeAll(int fd, const QByteArray& bytes, qint64 offset) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::pwrite(fd, p, static_cast<size_t>(left), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            // A write of zero bytes sets no errno and would repeat forever; EIO gives the caller a
            // reason to report.
            errno = EIO;
            return false;
        }
        p += n;
        left -= n;
        offset += n;
    }
    return true;
}

bool readAll(int fd, QByteArray& out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    // The size is taken once. The buffer is cut to the bytes really read at the end, since the
    // rest of it would be uninitialised.
    out.resize(static_cast<qsizetype>(st.st_size));
    qsizetype got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + got, static_cast<size_t>(out.size() - got), got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break; // shrank meanwhile
        got += n;
    }
    out.truncate(got);
    return true;
}

// Makes a rename or a new file in the folder durable.
void syncFolder(const QString& folder) {
    // A folder that cannot be opened is passed over, and the result is not reported to the caller.
    const int fd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

HiveStoreFile::HiveStoreFile(QString folder, QString name)
    : _folder(std::move(folder)), _name(std::move(name)) {}

HiveStoreFile::~HiveStoreFile() {
    close();
}

QString HiveStoreFile::dataPath() const {
    return _folder + QLatin1Char('/') + _name + QStringLiteral(".hive");
}
QString HiveStoreFile::rewritePath() const {
    return _folder + QLatin1Char('/') + _name + QStringLiteral(".hivec");
}
QString HiveStoreFile::lockPath() const {
    return _folder + QLatin1Char('/') + _name + QStringLiteral(".lock");
}

// The lock comes before any look at the data or rewrite file, because another process holding it
// could be in the middle of a rewrite. Failures after the lock file is opened go through close(),
// which releases whatever was acquired.
HiveOpenResult HiveStoreFile::open() {
    HiveOpenResult r;
    if (!QDir().mkpath(_folder)) {
        r.error = QStringLiteral("无法创建设置存储文件夹：%1").arg(_folder);
        return r;
    }

    // O_CLOEXEC matters for the lock: a started child program that inherited the descriptor would
    // keep the flock held after this process closed its own.
    _lockFd = ::open(nativePath(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (_lockFd < 0) {
        r.error = QStringLiteral("无法打开设置存储的锁文件：%1").arg(errorText(errno));
        return r;
    }
    // LOCK_NB fails at once instead of waiting for the other holder to finish.
    if (::flock(_lockFd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since close() may change errno.
        const int err = errno;
        close();
        r.error = err == EWOULDBLOCK
                      ? QStringLiteral(
                            "设置存储正被另一个 Tavlio 进程使用，无法打开。请先关闭其他正在运行的 Tavlio。")
                      : QStringLiteral("无法锁定设置存储：%1").arg(errorText(err));
        return r;
    }

    // A rewrite file beside the data file was interrupted before its rename: the data file is
    // the complete one. A rewrite file alone is the newest complete state.
    const bool hasData = QFileInfo::exists(dataPath());
    if (QFileInfo::exists(rewritePath())) {
        if (hasData) {
            QFile::remove(rewritePath());
        } else {
            if (::rename(nativePath(rewritePath()).constData(), nativePath(dataPath()).constData()) != 0) {
                r.error = QStringLiteral("无法恢复设置存储文件：%1").arg(errorText(errno));
                close();
                return r;
            }
            // Without this a power loss could undo the rename.
            syncFolder(_folder);
            qInfo().noquote() << QStringLiteral("设置存储：已用未完成的重写文件恢复数据文件");
        }
    }

    _dataFd = ::open(nativePath(dataPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (_dataFd < 0) {
        r.error = QStringLiteral("无法打开设置存储文件：%1").arg(errorText(errno));
        close();
        return r;
    }
    QByteArray bytes;
    if (!readAll(_dataFd, bytes)) {
        // Never cut a file that could not be read: the frames may all be fine.
        r.error = QStringLiteral("无法读取设置存储文件：%1").arg(errorText(errno));
        close();
        return r;
    }
    // hasData was taken before the open with O_CREAT, so this covers a file whose name is new in
    // the folder.
    if (!hasData) {
        syncFolder(_folder);
    }

    // Replays the frames in file order, so a later frame for a key overrides an earlier one.
    qsizetype offset = 0;
    qint64 frames = 0;
    for (;;) {
        HiveFrameCodec::ReadResult f = HiveFrameCodec::readFrame(bytes, offset);
        // This has to come before the offset moves: both results have length 0, and the loop would
        // read the same place forever.
        if (f.status == HiveFrameCodec::ReadStatus::end || f.status == HiveFrameCodec::ReadStatus::damaged) {
            break;
        }
        ++frames;
        offset += f.length;
        if (f.status == HiveFrameCodec::ReadStatus::unreadable) {
            qWarning().noquote()
                << QStringLiteral("设置存储：跳过一条无法识别的记录（第 %1 字节）").arg(offset - f.length);
            // Kept byte for byte, checksum included, so that a rewrite can put the frame back
            // unchanged.
            r.unknownFrames.append(bytes.mid(offset - f.length, f.length));
            continue;
        }
        // Integer and text keys live in separate maps, so the integer 1 and the text "1" do not
        // collide. Removing an absent key does nothing.
        if (const quint32* i = std::get_if<quint32>(&f.frame.key)) {
            if (f.frame.value) {
                r.intKeyValues.insert(*i, std::move(*f.frame.value));
            } else {
                r.intKeyValues.remove(*i);
            }
        } else {
            const QString& key = std::get<QString>(f.frame.key);
            if (f.frame.value) {
                r.values.insert(key, std::move(*f.frame.value));
            } else {
                r.values.remove(key);
            }
        }
    }
    // If a 100-byte file is damaged at byte 60, this is 60 and the last 40 bytes are cut below.
    _validLength = offset;
    if (offset < bytes.size()) {
        // The copy is made before the cut, which discards the tail. errno still describes a failed
        // copy when the warning is built.
        const QString copy = keepDamagedCopy(bytes);
        if (copy.isEmpty()) {
            qWarning().noquote()
                << QStringLiteral("设置存储：无法保留损坏的数据文件副本：%1").arg(errorText(errno));
        } else {
            qWarning().noquote() << QStringLiteral("设置存储：数据文件已损坏，原文件另存为 %1").arg(copy);
        }
        qWarning().noquote()
            << QStringLiteral(
                   "设置存储：数据文件在第 %1 字节处损坏，已截去其后的 %2 字节，保留此前的 %3 条记录")
                   .arg(offset)
                   .arg(bytes.size() - offset)
                   .arg(frames);
        // If the cut fails, appends still start at the damage and overwrite it.
        if (::ftruncate(_dataFd, offset) == 0) {
            ::fdatasync(_dataFd);
        }
    }
    // What is left after live entries and unreadable frames are taken off. Setting a twice, then
    // setting and deleting b, makes 4 frames with 1 live entry, so 3 are superseded.
    r.superseded = frames - r.values.size() - r.intKeyValues.size() - r.unknownFrames.size();
    return r;
}

QString HiveStoreFile::keepDamagedCopy(const QByteArray& bytes) {
    const QString prefix = _name + QStringLiteral(".hive.damaged-");
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmsszzz"));
    QString path = _folder + QLatin1Char('/') + prefix + stamp;
    // Two copies within the same millisecond get -1, -2 and so on. O_EXCL below then refuses to
    // overwrite a file that appeared after this check.
    for (int n = 1; QFileInfo::exists(path); ++n) {
        path = _folder + QLatin1Char('/') + prefix + stamp + QLatin1Char('-') + QString::number(n);
    }
    const QByteArray native = nativePath(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return {};
    }
    const bool written = writeAll(fd, bytes, 0) && ::fsync(fd) == 0;
    // The close and unlink that follow may overwrite errno, which the caller reports.
    const int err = errno;
    ::close(fd);
    if (!written) {
        ::unlink(native.constData());
        errno = err;
        return {};
    }
    syncFolder(_folder);
    // The names sort by time; only the newest copies stay.
    const QStringList copies =
        QDir(_folder).entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden, QDir::Name);
    // The list runs from oldest to newest. Adding on the left avoids a negative bound: with 5
    // copies and 3 to keep, indexes 0 and 1 are removed.
    for (qsizetype i = 0; i + keptDamagedCopies < copies.size(); ++i) {
        QFile::remove(_folder + QLatin1Char('/') + copies[i]);
    }
    return path;
}

// frames may hold several frames in a row; they succeed or fail together.
QString HiveStoreFile::append(const QByteArray& frames, bool sync) {
    if (_dataFd < 0) {
        return QStringLiteral("设置保存失败：设置存储已关闭");
    }
    // Written at the end of the last good frame rather than with O_APPEND, so that the rest of
    // a torn write is overwritten by the next one.
    if (!writeAll(_dataFd, frames, _validLength) || (sync && ::fdatasync(_dataFd) != 0)) {
        const int err = errno;
        // A failed sync also takes back bytes that were written in full, because the caller is
        // told the save failed. With a good end at 100 the file returns to 100. _validLength and
        // _unsynced stay as they were, so earlier deferred frames still wait for their sync.
        if (::ftruncate(_dataFd, _validLength) != 0) {
            qWarning().noquote()
                << QStringLiteral("设置存储：写入失败后无法截回文件：%1").arg(errorText(errno));
        }
        return QStringLiteral("设置保存失败：%1").arg(errorText(err));
    }
    // Moves only after success, so a failed append is overwritten by the next one.
    _validLength += frames.size();
    // One sync covers every frame written to the file before it.
    _unsynced = !sync;
    return {};
}

QString HiveStoreFile::syncAppended() {
    if (!_unsynced || _dataFd < 0) {
        return {};
    }
    // On failure _unsynced stays set, so a later call tries again.
    if (::fdatasync(_dataFd) != 0) {
        return errorText(errno);
    }
    _unsynced = false;
    return {};
}

// The caller must pass the complete content, since the previous data file is replaced and not
// merged.
QString HiveStoreFile::rewrite(const QByteArray& frames) {
    if (_dataFd < 0) {
        return QStringLiteral("设置存储已关闭");
    }
    const QByteArray tmp = nativePath(rewritePath());
    // O_TRUNC drops what an earlier attempt may have left. The descriptor later becomes the data
    // descriptor.
    const int fd = ::open(tmp.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return errorText(errno);
    }
    // The content is synced before the rename; otherwise a crash could leave the data file's name
    // on incomplete content. If a step fails, _dataFd and _validLength are untouched and appends
    // continue in the old file.
    if (!writeAll(fd, frames, 0) || ::fdatasync(fd) != 0 ||
        ::rename(tmp.constData(), nativePath(dataPath()).constData()) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmp.constData());
        return errorText(err);
    }
    syncFolder(_folder);
    // The new descriptor follows the renamed file; the old one points at the replaced file.
    ::close(_dataFd);
    _dataFd = fd;
    _validLength = frames.size();
    _unsynced = false; // the synced rewrite holds every live entry
    return {};
}

// Syncing needs the data descriptor, so it comes first, and the lock goes last so that another
// process cannot open the store while the data file is still in use here. Calling it again, or
// after a partly failed open(), is fine because each descriptor is checked.
void HiveStoreFile::close() {
    const QString unsynced = syncAppended();
    if (!unsynced.isEmpty()) {
        qWarning().noquote() << QStringLiteral("设置存储：关闭前同步数据文件失败：%1").arg(unsynced);
    }
    _unsynced = false;
    if (_dataFd >= 0) {
        ::close(_dataFd);
        _dataFd = -1;
    }
    if (_lockFd >= 0) {
        ::close(_lockFd); // releases the flock
        _lockFd = -1;
    }
    _validLength = 0;
}
