#pragma once
// Paths inside the application's own folders. Databases and settings store "sandbox" paths
// relative to a base folder instead of absolute ones; these helpers resolve them.
#include <QByteArray>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

enum class DirectoryType {
    applicationSupport,
    // Where pictures and other files are staged before an upload or a share: a folder of this
    // user alone under the program's cache folder, never the temporary folder every user shares.
    temporary
};

class FileUtil {
public:
    // The base folder itself (<data home>/Tavlio, or the staging folder); created when missing,
    // the staging folder as stagingFolderBlocking makes it. Synchronous: safe from any thread.
    static QString baseDirectory(DirectoryType dirType = DirectoryType::applicationSupport);

    // Makes <staging folder>/<folder> (folder may be empty or nested, never leaving the staging
    // folder) a real folder of this user alone, mode 0700, at every level. Whatever else stands
    // at one of those names (a link, a file, a folder of another user or open to others) is
    // removed, or moved aside when it cannot be, and the folder is made anew. Returns the
    // absolute path; throws std::runtime_error when it cannot be made. Synchronous: for workers.
    static QString stagingFolderBlocking(const QString& folder = QString());
    // Writes bytes to a file of the staging folder (its folders made by stagingFolderBlocking)
    // with mode 0600, never through a link: the bytes go to a new file created exclusively and
    // renamed over the name, so whatever stood there is replaced, never written into. Returns an
    // error text, empty on success. Synchronous: for workers.
    static QString writeStagedFileBlocking(const QString& absolutePath, const QByteArray& bytes);
    // Removes everything in the staging folder, on a worker; never throws. For the start of the
    // program, when nothing staged by an earlier run is needed any more.
    static QCoro::Task<void> clearStagingFolder();

    // The base folder's path when relative is empty, else the base joined with it; nothing is
    // created. Synchronous form for code that runs on a worker thread.
    static QString absolutePath(const QString& relative, DirectoryType dirType = DirectoryType::applicationSupport);

    // Resolves a path that came from outside (server, archive, stored value) under the given
    // folder of the base: nullopt when it is absolute, a URL, or leaves that folder.
    static std::optional<QString> resolveInside(const QString& relative, const QString& folder = QString(),
                                                DirectoryType dirType = DirectoryType::applicationSupport);
    // True for an id or key from outside that may name a file or folder: 1 to 64 of
    // [0-9A-Za-z_-] and nothing else (no line feed after it either).
    static bool isPlainName(const QString& text);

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
