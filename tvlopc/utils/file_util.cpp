/*
 * Resolves relative paths under a base folder and reads, writes and deletes files there. The
 * coroutines check a path with resolveInside, hand the blocking work to a worker and turn the
 * error text it returns into an exception. Ordinary files go through writeFile; staged ones go
 * through openStagingFolder, which walks down from the cache folder one descriptor at a time and
 * makes each level private. Every use of the staging folder repeats that walk, so no earlier
 * set-up call is needed.
 */
#include "utils/file_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// <cache>/staging: inside the user's own home, unlike the temporary folder every user shares.
QString stagingRoot() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // An empty result means there is no cache folder; callers must test for it before building a
    // path, or they would end up at the root of the disk.
    return cache.isEmpty() ? QString() : QDir::cleanPath(cache) + QStringLiteral("/staging");
}

QString basePath(DirectoryType dirType) {
    if (dirType == DirectoryType::temporary) {
        return stagingRoot();
    }
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

// Reads errno, so call it right after the failing call, before a close or unlink can change it.
QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

QByteArray randomSuffix() { return QByteArray::number(QRandomGenerator::global()->generate64(), 16); }

// Removes the entry `name` of the folder open at parentFd, a folder's content first. Every step
// goes through descriptors of what was opened without following a link, so nothing swapped in
// meanwhile leads the removal out of that folder.
bool removeTreeAt(int parentFd, const char* name, int depth) {
    // A link or plain file fails to open with these flags and is unlinked by name below, so a link
    // goes and its target stays. A name already gone counts as removed.
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return ::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT;
    }
    // On success the stream owns fd and closedir closes it; only on failure must fd be closed by
    // hand.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    // Names are collected before anything is removed, so the listing is not read while the folder
    // changes.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    // Bounds the recursion, and with it the descriptors held open, one per level. A folder at
    // depth 32 is refused even when empty, and the first failure leaves the remaining siblings in
    // place.
    bool ok = depth < 32;
    for (const std::string& child : names) {
        ok = ok && removeTreeAt(::dirfd(dir), child.c_str(), depth + 1);
    }
    ::closedir(dir);
    return ok && ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

// Makes `name`, inside the folder open at parentFd, a folder of this user alone and returns its
// descriptor (-1 with errno on failure). A folder made here is never open to others whatever the
// umask; anything else found at the name is removed, or moved aside when that fails.
int privateFolderAt(int parentFd, const QByteArray& name) {
    // A stray file at the name costs one round: the first removes it, the second makes the folder.
    // The third allows for the name being taken again in between.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // EEXIST is no failure yet: what stands there is judged below.
        if (::mkdirat(parentFd, name.constData(), 0700) != 0 && errno != EEXIST) {
            return -1;
        }
        const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        // The checks read the open descriptor, not the name, so the folder that passes is the very
        // one returned. Mode 0755 fails because others can read it.
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 0077) == 0) {
            // A strict umask can leave a new folder at 0500, and a parent's setgid bit can be
            // inherited; both are set back to exactly 0700.
            if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
                ::close(fd);
                return -1;
            }
            return fd;
        }
        if (fd >= 0) {
            ::close(fd);
        }
        if (!removeTreeAt(parentFd, name.constData(), 0)) {
            // The random ending keeps an entry moved aside earlier from being in the way.
            const QByteArray aside = name + ".refused-" + randomSuffix();
            if (::renameat(parentFd, name.constData(), parentFd, aside.constData()) != 0) {
                return -1;
            }
        }
    }
    errno = EEXIST;
    return -1;
}

// The descriptor of <staging>/<folder>, every level made private on the way; -1 with the reason
// in error. One thread at a time: two workers must not take each other's new folder for a
// planted one.
int openStagingFolder(const QString& folder, QString* error) {
    static QMutex mutex;
    const QMutexLocker locker(&mutex);
    const QString root = stagingRoot();
    QStringList parts;
    // "a//b/./c" becomes a, b, c. An empty folder leaves no parts, so only the staging folder
    // itself is made.
    for (const QString& part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("..")) {
            *error = QStringLiteral("文件夹路径无效");
            return -1;
        }
        if (part != QLatin1String(".")) {
            parts << part;
        }
    }
    const QFileInfo rootInfo(root);
    if (root.isEmpty() || !QDir().mkpath(rootInfo.absolutePath())) {
        *error = QStringLiteral("无法创建缓存文件夹");
        return -1;
    }
    // Links on the way to the cache folder are followed; from here on each level is opened
    // relative to its parent without following any.
    int fd = ::open(QFile::encodeName(rootInfo.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // For "a/b" the walk is staging, a, b.
    parts.prepend(rootInfo.fileName());
    for (const QString& part : parts) {
        if (fd < 0) {
            break;
        }
        const int next = privateFolderAt(fd, QFile::encodeName(part));
        // close may overwrite errno, and the reason is read only after the loop.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = next;
    }
    if (fd < 0) {
        *error = errnoText();
    }
    // The caller owns the descriptor and must close it.
    return fd;
}

QString writeAllTo(int fd, const QByteArray& data) {
    qsizetype done = 0;
    // write may accept fewer bytes than asked: if 4 of 10 are taken, the next round sends 6 from
    // offset 4. An interrupted call is simply repeated.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return errnoText();
        }
        done += n;
    }
    return QString();
}

QString joined(const QString& base, const QString& relative) {
    return relative.isEmpty() ? base : base + QLatin1Char('/') + relative;
}

// "file:", "http:", "C:" ... anything that starts like a URL scheme or a drive letter.
bool looksLikeScheme(const QString& path) {
    // Matches only at the start and before any slash: "a:b.txt" is refused, "dir/a:b.txt" is not.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*:"));
    return scheme.match(path).hasMatch();
}

std::runtime_error fileError(const QString& what) { return std::runtime_error(what.toStdString()); }

// Workers return an error text, empty on success: QtConcurrent would wrap a thrown exception.
QString writeFile(const QString& path, const QByteArray& data) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        return QStringLiteral("无法创建文件夹");
    }
    // Written to a temporary file and renamed, so a failure never leaves half a file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    if (file.write(data) != data.size()) {
        // The text is fetched before cancelling; after that the file already at path stays as it
        // was.
        const QString e = file.errorString();
        file.cancelWriting();
        return e;
    }
    if (!file.commit()) {
        return file.errorString();
    }
    return QString();
}

QString removeFile(const QString& path) {
    const QFileInfo info(path);
    // exists follows links, so a link whose target is gone looks missing and needs the second test
    // to be deleted.
    if (!info.exists() && !info.isSymLink()) {
        return QString();
    }
    if (info.isDir()) {
        return QStringLiteral("目标是文件夹");
    }
    QFile file(path);
    return file.remove() ? QString() : file.errorString();
}

}  // namespace

QString FileUtil::baseDirectory(DirectoryType dirType) {
    const QString base = basePath(dirType);
    if (dirType == DirectoryType::temporary) {
        QString error;
        // Opened only to have the folder made. The path is returned even when that fails, so it
        // does not prove that the folder exists.
        const int fd = openStagingFolder(QString(), &error);
        if (fd >= 0) {
            ::close(fd);
        }
        return base;
    }
    QDir().mkpath(base);
    return base;
}

QString FileUtil::stagingFolderBlocking(const QString& folder) {
    QString error;
    const int fd = openStagingFolder(folder, &error);
    if (fd < 0) {
        throw fileError(QStringLiteral("无法创建临时文件夹：%1").arg(error));
    }
    ::close(fd);
    return QDir::cleanPath(joined(stagingRoot(), folder));
}

QString FileUtil::writeStagedFileBlocking(const QString& absolutePath, const QByteArray& bytes) {
    const QString root = stagingRoot();
    const QString path = QDir::cleanPath(absolutePath);
    // Cleaning comes first, so "staging/../x" is seen as outside. The slash in the comparison also
    // keeps out a neighbour such as "staging2/x" and the staging folder itself.
    if (root.isEmpty() || !path.startsWith(root + QLatin1Char('/'))) {
        return QStringLiteral("文件不在临时文件夹中");
    }
    const QString relative = path.mid(root.size() + 1);
    // "a/b/pic.png" splits into folder "a/b" and name "pic.png"; without a slash the file goes
    // directly into the staging folder.
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    const QByteArray name = QFile::encodeName(slash < 0 ? relative : relative.mid(slash + 1));
    QString error;
    const int dirFd = openStagingFolder(slash < 0 ? QString() : relative.left(slash), &error);
    if (dirFd < 0) {
        return QStringLiteral("无法创建临时文件夹：%1").arg(error);
    }
    // A new file of our own, renamed over the name: a link planted there is replaced, not followed.
    const QByteArray part = name + ".part-" + randomSuffix();
    const int fd = ::openat(dirFd, part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errnoText();
    } else {
        // The umask may have taken bits away at creation; this sets exactly 0600.
        if (::fchmod(fd, 0600) != 0) {
            error = errnoText();
        }
        if (error.isEmpty()) {
            error = writeAllTo(fd, bytes);
        }
        // Some file systems report a failed write only at close, so its result counts, but an
        // earlier error is kept as the real reason.
        if (::close(fd) != 0 && error.isEmpty()) {
            error = errnoText();
        }
        // Reached with the data complete and the file closed; any failure so far leaves the old
        // file under the name.
        if (error.isEmpty() && ::renameat(dirFd, part.constData(), dirFd, name.constData()) != 0) {
            error = errnoText();
        }
        if (!error.isEmpty()) {
            ::unlinkat(dirFd, part.constData(), 0);
        }
    }
    ::close(dirFd);
    return error;
}

// Joins only, without cleaning or checking; a path from outside belongs in resolveInside.
QString FileUtil::absolutePath(const QString& relative, DirectoryType dirType) {
    return joined(basePath(dirType), relative);
}

bool FileUtil::isPlainName(const QString& text) {
    if (text.isEmpty() || text.size() > 64) return false;
    // The dot is not in the set, so "..", "a.b" and names with an extension are refused.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool plain = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' ||
                           u == '-';
        if (!plain) return false;
    }
    return true;
}

std::optional<QString> FileUtil::resolveInside(const QString& relative, const QString& folder, DirectoryType dirType) {
    // System calls end a name at the first zero character, so the path used would differ from the
    // path checked.
    if (relative.isEmpty() || relative.contains(QChar(0))) {
        return std::nullopt;
    }
    // Archives and servers written on Windows use backslashes; treat them as separators so
    // that "..\\x" cannot slip past the check below.
    QString path = relative;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(path) || looksLikeScheme(path)) {
        return std::nullopt;
    }
    // Folding the dots first shows where the path really leads: "a/../b" becomes "b" and passes,
    // "a/../../b" becomes "../b" and "a/.." becomes ".", both refused.
    const QString cleaned = QDir::cleanPath(path);
    if (cleaned == QLatin1String("..") || cleaned.startsWith(QLatin1String("../")) || cleaned == QLatin1String(".")) {
        return std::nullopt;
    }
    // The result is held to this root, so folder must be chosen by the program and not come from
    // outside.
    const QString root = QDir::cleanPath(joined(basePath(dirType), folder));
    const QString result = QDir::cleanPath(root + QLatin1Char('/') + cleaned);
    // Compares text only; links on the disk are not looked at.
    if (!result.startsWith(root + QLatin1Char('/'))) {
        return std::nullopt;
    }
    return result;
}

QCoro::Task<void> FileUtil::clearStagingFolder() {
    QFuture<void> clearing = QtConcurrent::run([] {
        QString error;
        const int fd = openStagingFolder(QString(), &error);
        if (fd < 0) {
            return;
        }
        // closedir closes the descriptor it was given. Listing through a duplicate keeps fd open
        // for the removals below.
        const int listFd = ::dup(fd);
        DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
        std::vector<std::string> names;
        while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.emplace_back(entry->d_name);
            }
        }
        if (dir) {
            ::closedir(dir);
        } else if (listFd >= 0) {
            ::close(listFd);
        }
        for (const std::string& name : names) {
            // The result is ignored: an entry that cannot be removed stays, and the next one is
            // still tried.
            removeTreeAt(fd, name.c_str(), 0);
        }
        ::close(fd);
    });
    co_await clearing;
}

QCoro::Task<QString> FileUtil::getAbsolutePathFromSandBox(const QString& relative, DirectoryType dirType) {
    co_return absolutePath(relative, dirType);
}

QCoro::Task<std::optional<QString>> FileUtil::getFileFromSandBox(const QString& relative, DirectoryType dirType) {
    const auto path = resolveInside(relative, QString(), dirType);
    // A folder at that path also gives nullopt.
    if (!path || !QFileInfo(*path).isFile()) {
        co_return std::nullopt;
    }
    co_return *path;
}

QCoro::Task<QString> FileUtil::saveFileToSandBox(QByteArray bytes, QString fileName, QString folder,
                                                 DirectoryType dirType) {
    const QString relative = folder.isEmpty() ? fileName : folder + QLatin1Char('/') + fileName;
    // Folder and name are joined before the check, so ".." in either of them is caught.
    const auto target = resolveInside(relative, QString(), dirType);
    // An empty name with folder "a" gives "a/", which resolves to the folder and passes the check,
    // hence the separate test.
    if (!target || fileName.isEmpty()) {
        throw fileError(QStringLiteral("保存文件失败：文件路径无效（%1）").arg(relative));
    }
    // The future is a named local: GCC 12 destroys temporaries of a co_await expression twice.
    QFuture<QString> writing = dirType == DirectoryType::temporary
                                   ? QtConcurrent::run(FileUtil::writeStagedFileBlocking, *target, std::move(bytes))
                                   : QtConcurrent::run(writeFile, *target, std::move(bytes));
    // The worker's error becomes an exception only here, back in the coroutine, and reaches
    // whoever awaits it.
    const QString error = co_await writing;
    if (!error.isEmpty()) {
        throw fileError(QStringLiteral("保存文件失败：%1").arg(error));
    }
    // Returns the relative form, so that a stored value can be resolved again under the same
    // dirType.
    co_return relative;
}

QCoro::Task<void> FileUtil::saveFileToPath(QString path, QByteArray bytes) {
    // Both parameters are held by value, because the caller's own objects may be gone while the
    // coroutine waits.
    QFuture<QString> writing = QtConcurrent::run(writeFile, path, std::move(bytes));
    const QString error = co_await writing;
    if (!error.isEmpty()) {
        throw fileError(QStringLiteral("保存文件失败：%1").arg(error));
    }
}

QCoro::Task<void> FileUtil::deleteFileFromSandBox(const QString& relative, DirectoryType dirType) {
    // relative is a reference, so it is used up here, before the first suspension; keep later code
    // from reading it.
    const auto path = resolveInside(relative, QString(), dirType);
    if (!path) {
        co_return;
    }
    QFuture<QString> removing = QtConcurrent::run(removeFile, *path);
    const QString error = co_await removing;
    if (!error.isEmpty()) {
        throw fileError(QStringLiteral("删除文件失败：%1").arg(error));
    }
}

QCoro::Task<QString> FileUtil::getDefaultBakPath() {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    co_return QDir::cleanPath(docs) + QStringLiteral("/Tavlio备份");
}
