#pragma once
// Paths inside the application's own folders. Databases and settings store "sandbox" paths
// relative to a base folder instead of absolute ones; these helpers resolve them.
#include <QByteArray>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

enum class DirectoryType { applicationSupport, temporary };

class FileUtil {
public:
    // The base folder itself (<data home>/Tavlio, or the system's temporary folder); created
    // when missing. Synchronous: safe from any thread.
    static QString baseDirectory(DirectoryType dirType = DirectoryType::applicationSupport);

    // The base folder's path when relative is empty, else the base joined with it; nothing is
    // created. Synchronous form for code that runs on a worker thread.
    static QString absolutePath(const QString& relative, DirectoryType dirType = DirectoryType::applicationSupport);

    // Resolves a path that came from outside (server, archive, stored value) under the given
    // folder of the base: nullopt when it is absolute, a URL, or leaves that folder.
    static std::optional<QString> resolveInside(const QString& relative, const QString& folder = QString(),
                                                DirectoryType dirType = DirectoryType::applicationSupport);

    static QCoro::Task<QString> getAbsolutePathFromSandBox(const QString& relative,
                                                           DirectoryType dirType = DirectoryType::applicationSupport);
    // The file's absolute path when it exists, else nullopt; an empty path, or one that
    // resolveInside refuses, gives nullopt.
    static QCoro::Task<std::optional<QString>> getFileFromSandBox(const QString& relative,
                                                                  DirectoryType dirType = DirectoryType::applicationSupport);
    // Writes bytes to <folder>/<fileName> (folders created); returns "folder/fileName", or the
    // file name alone when folder is empty. The file is replaced atomically. Throws
    // std::runtime_error on a file-system failure or a path that resolveInside refuses.
    static QCoro::Task<QString> saveFileToSandBox(QByteArray bytes, QString fileName, QString folder,
                                                  DirectoryType dirType = DirectoryType::applicationSupport);
    // Writes bytes to a path the user chose (an export, a backup), on a worker, folders
    // created; the file is replaced atomically, so a failure never leaves half a file over an
    // existing one. Throws std::runtime_error on a file-system failure.
    static QCoro::Task<void> saveFileToPath(QString path, QByteArray bytes);
    // Deletes the file when it exists; an empty or refused path does nothing. Throws
    // std::runtime_error when an existing file cannot be removed.
    static QCoro::Task<void> deleteFileFromSandBox(const QString& relative,
                                                   DirectoryType dirType = DirectoryType::applicationSupport);
    // <documents>/Tavlio备份, not created.
    static QCoro::Task<QString> getDefaultBakPath();
};
