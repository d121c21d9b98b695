#include "utils/file_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <stdexcept>

namespace {

QString basePath(DirectoryType dirType) {
    if (dirType == DirectoryType::temporary) {
        return QDir::cleanPath(QDir::tempPath());
    }
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

QString joined(const QString& base, const QString& relative) {
    return relative.isEmpty() ? base : base + QLatin1Char('/') + relative;
}

// "file:", "http:", "C:" ... anything that starts like a URL scheme or a drive letter.
bool looksLikeScheme(const QString& path) {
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
    QDir().mkpath(base);
    return base;
}

QString FileUtil::absolutePath(const QString& relative, DirectoryType dirType) {
    return joined(basePath(dirType), relative);
}

std::optional<QString> FileUtil::resolveInside(const QString& relative, const QString& folder, DirectoryType dirType) {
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
    const QString cleaned = QDir::cleanPath(path);
    if (cleaned == QLatin1String("..") || cleaned.startsWith(QLatin1String("../")) || cleaned == QLatin1String(".")) {
        return std::nullopt;
    }
    const QString root = QDir::cleanPath(joined(basePath(dirType), folder));
    const QString result = QDir::cleanPath(root + QLatin1Char('/') + cleaned);
    if (!result.startsWith(root + QLatin1Char('/'))) {
        return std::nullopt;
    }
    return result;
}

QCoro::Task<QString> FileUtil::getAbsolutePathFromSandBox(const QString& relative, DirectoryType dirType) {
    co_return absolutePath(relative, dirType);
}

QCoro::Task<std::optional<QString>> FileUtil::getFileFromSandBox(const QString& relative, DirectoryType dirType) {
    const auto path = resolveInside(relative, QString(), dirType);
    if (!path || !QFileInfo(*path).isFile()) {
        co_return std::nullopt;
    }
    co_return *path;
}

QCoro::Task<QString> FileUtil::saveFileToSandBox(QByteArray bytes, QString fileName, QString folder,
                                                 DirectoryType dirType) {
    const QString relative = folder.isEmpty() ? fileName : folder + QLatin1Char('/') + fileName;
    const auto target = resolveInside(relative, QString(), dirType);
    if (!target || fileName.isEmpty()) {
        throw fileError(QStringLiteral("保存文件失败：文件路径无效（%1）").arg(relative));
    }
    // The future is a named local: GCC 12 destroys temporaries of a co_await expression twice.
    QFuture<QString> writing = QtConcurrent::run(writeFile, *target, std::move(bytes));
    const QString error = co_await writing;
    if (!error.isEmpty()) {
        throw fileError(QStringLiteral("保存文件失败：%1").arg(error));
    }
    co_return relative;
}

QCoro::Task<void> FileUtil::saveFileToPath(QString path, QByteArray bytes) {
    QFuture<QString> writing = QtConcurrent::run(writeFile, path, std::move(bytes));
    const QString error = co_await writing;
    if (!error.isEmpty()) {
        throw fileError(QStringLiteral("保存文件失败：%1").arg(error));
    }
}

QCoro::Task<void> FileUtil::deleteFileFromSandBox(const QString& relative, DirectoryType dirType) {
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
