/*
 * Writes bytes through to the disk and reports failure by exception, while syncing a folder is
 * best effort.
 */
#include "data/speech/speech_durable_file.h"

#include "tvlo_onnxruntime/src/speech_errors.h"

#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <unistd.h>

namespace SpeechDurableFile {

void write(const QString& path, const QByteArray& bytes, bool syncParent) {
    QFile file(path);
    // The chain stops at the first failure; flush() must precede fsync(), which can't see bytes
    // still held in QFile's buffer.
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                         file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    if (!written) {
        throw SpeechFileSystemError(QStringLiteral("文件写入失败"), path);
    }
    if (syncParent) {
        syncFolder(QFileInfo(path).absolutePath());
    }
}

void syncFolder(const QString& folder) {
    const QByteArray native = QFile::encodeName(folder);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that can't be opened is skipped silently.
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace SpeechDurableFile
