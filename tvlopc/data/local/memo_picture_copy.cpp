/*
 * Gives a note its own asset in two steps. The file is copied first, named after the new asset's
 * id; the relative path, or an empty one, then goes to ownRow, which builds the row around it.
 * Nothing here touches the database.
 */
#include "data/local/memo_picture_copy.h"

#include "utils/file_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace memopicture {

QString copyFileFor(const MemoAssetEntity& from, const QString& toId, const QString& noteId) {
    // A failed copy also comes back empty, so ownRow then falls back to the stored key.
    return tryCopyFileFor(from, toId, noteId).value_or(QString());
}

std::optional<QString> tryCopyFileFor(const MemoAssetEntity& from, const QString& toId,
                                      const QString& noteId) {
    if (from.localPath.isEmpty()) return QString();
    const std::optional<QString> file = FileUtil::resolveInside(from.localPath);
    if (!file || !QFileInfo(*file).isFile()) return QString();
    const QString suffix = QFileInfo(*file).suffix();
    // A note id from the server names no folder unless it is a plain name.
    const QString folder = FileUtil::isPlainName(noteId) ? noteId : toId;
    // Asset a2 of note n1, from a png file, gives memo/n1/a2.png.
    QString relative = QStringLiteral("memo/") + folder + QLatin1Char('/') + toId;
    if (!suffix.isEmpty()) relative += QLatin1Char('.') + suffix;
    const QString target = FileUtil::absolutePath(relative);
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) return std::nullopt;
    // QFile::copy never overwrites: a file already at the target makes this fail, so toId must be
    // new.
    if (!QFile::copy(*file, target)) return std::nullopt;
    return relative;
}

std::optional<MemoAssetEntity> ownRow(const MemoAssetEntity& from, const QString& toId, const QString& noteId,
                                      const QString& copiedFile, qint64 now) {
    MemoAssetEntity own = from;
    own.id = toId;
    own.noteId = noteId;
    own.localPath = copiedFile;
    if (!copiedFile.isEmpty()) {
        // The old key names the object of `from`, not this copy.
        own.qiniuKey.clear();
        own.status = 0;
    } else if (from.qiniuKey.isEmpty()) {
        return std::nullopt; // nothing this device could give the note
    } else {
        own.status = 1;
    }
    own.usn = 0;
    own.expunged = 0;
    own.createdAt = now;
    own.updatedAt = now;
    own.deletedAt = 0;
    return own;
}

} // namespace memopicture
