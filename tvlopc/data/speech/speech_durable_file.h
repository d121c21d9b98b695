#pragma once
// Writes that survive a crash: the bytes reach the disk before a rename makes them the file,
// and the folder is synced so the rename itself stays. A flush alone leaves them in the cache.
#include <QByteArray>
#include <QString>

namespace SpeechDurableFile {
// Replaces path's content and syncs it; with syncParent also its folder. Throws
// SpeechFileSystemError.
void write(const QString& path, const QByteArray& bytes, bool syncParent = true);
void syncFolder(const QString& folder);
} // namespace SpeechDurableFile
