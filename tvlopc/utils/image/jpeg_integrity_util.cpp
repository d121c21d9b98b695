/*
 * Completes JPEG data that stops inside a scan by appending the end marker, and accepts the result
 * only when it still decodes. The marker walk in _hasEndMarker decides whether a repair applies,
 * repairBytesBlocking builds and tests the repaired bytes, and repairFileOutcome appends the
 * difference to the file. File repairs pass through sharedRepair, which gives callers for the same
 * path one future while a repair is pending. Outcomes cross threads as values, and resultOf turns
 * them into a bool or an exception for the caller that waited.
 */
#include "utils/image/jpeg_integrity_util.h"

#include "utils/leaf_task_pool.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QImageReader>
#include <QMutex>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <qcoro/qcorofuture.h>

namespace {

const char* kJpegDamaged = "图片文件不完整或已损坏，请重新选择";

enum class JpegOutcomeKind { unchanged, changed, formatError, fileChanged };

// A repair's end as plain data: several callers may wait for one repair, and each gets its own
// exception from resultOf.
struct JpegOutcome {
    JpegOutcomeKind kind = JpegOutcomeKind::unchanged;
    QString message;
};

QMutex g_jpegMutex;
// Keyed by absolute path and guarded by g_jpegMutex. An entry exists only while its repair is
// queued or running, so this is no cache of results.
QHash<QString, QFuture<JpegOutcome>> g_pendingFiles;
std::function<void(const QString&)> g_afterReadHook;
std::atomic<int> g_fileRuns{0};

// The start-of-frame markers are C0 to CF without C4 (Huffman tables), C8 (reserved) and CC
// (arithmetic coding conditions).
bool isFrameCode(quint8 c) {
    return c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
}

[[noreturn]] void failJpeg(const char* text) {
    throw JpegFormatError(text);
}

bool decodesAsOnePixel(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setScaledSize(QSize(1, 1));
    const QImage frame = reader.read();
    return !frame.isNull();
}

JpegOutcome repairFileOutcome(const QString& path) {
    // Counted before the checks, so a run that finds nothing to do counts too.
    ++g_fileRuns;
    try {
        QByteArray original;
        {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                return {};
            }
            const QByteArray head = file.read(2);
            if (head.size() < 2 || !JpegIntegrityUtil::isJpeg(head)) {
                return {};
            }
            // Only the first and last two bytes are read up to here, so an intact file is not
            // loaded whole.
            if (!file.seek(file.size() - 2) || file.read(2) == QByteArrayLiteral("\xFF\xD9")) {
                return {};
            }
            file.seek(0);
            original = file.readAll();
        }
        const QByteArray repaired = JpegIntegrityUtil::repairBytesBlocking(original);
        // A repair only ever appends, so an equal size means equal bytes.
        if (repaired.size() == original.size()) {
            return {};
        }
        if (g_afterReadHook) {
            g_afterReadHook(path);
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite)) {
            return {JpegOutcomeKind::fileChanged, QString::fromUtf8("图片文件已更新，请重试")};
        }
        // Compare again just before appending: another writer may have replaced the file.
        const QByteArray now = file.readAll();
        if (now != original) {
            return {JpegOutcomeKind::fileChanged, QString::fromUtf8("图片文件已更新，请重试")};
        }
        // One or two bytes: D9 alone when the file already ended in FF, else FF D9.
        const QByteArray added = repaired.mid(original.size());
        if (!file.seek(original.size()) || file.write(added) != added.size() || !file.flush()) {
            return {JpegOutcomeKind::fileChanged, QString::fromUtf8("图片文件已更新，请重试")};
        }
        return {JpegOutcomeKind::changed, {}};
    } catch (const JpegFormatError& e) {
        return {JpegOutcomeKind::formatError, QString::fromUtf8(e.what())};
    }
}

bool resultOf(const JpegOutcome& outcome, const QString& path) {
    switch (outcome.kind) {
    case JpegOutcomeKind::unchanged:
        return false;
    case JpegOutcomeKind::changed:
        return true;
    case JpegOutcomeKind::formatError:
        throw JpegFormatError(outcome.message.toStdString());
    case JpegOutcomeKind::fileChanged:
        throw JpegFileChangedError(path);
    }
    return false;
}

QFuture<JpegOutcome> sharedRepair(const QString& path) {
    // Held over both the lookup and the insert, so two callers for one path cannot both start a
    // repair.
    QMutexLocker lock(&g_jpegMutex);
    if (auto it = g_pendingFiles.constFind(path); it != g_pendingFiles.constEnd()) {
        return *it;
    }
    // QPromise can be moved but not copied; the shared pointer keeps the lambda copyable.
    auto promise = std::make_shared<QPromise<JpegOutcome>>();
    QFuture<JpegOutcome> future = promise->future();
    g_pendingFiles.insert(path, future);
    promise->start();
    // repairFileBlocking waits for this from tasks of the global pool: on that pool it could
    // queue behind the very task that waits (a pool of one thread never gets to it).
    leafTaskPool().start([promise, path] {
        const JpegOutcome outcome = repairFileOutcome(path);
        {
            // The entry goes before the promise finishes, so a caller that wakes up and asks again
            // starts a new repair instead of getting the old result. The inner scope also frees
            // the mutex before finish() wakes the waiters.
            QMutexLocker l(&g_jpegMutex);
            g_pendingFiles.remove(path);
        }
        promise->addResult(outcome);
        promise->finish();
    });
    return future;
}

} // namespace

JpegFileChangedError::JpegFileChangedError(const QString& path)
    : std::runtime_error("图片文件已更新，请重试"), _path(path) {}

bool JpegIntegrityUtil::isJpeg(const QByteArray& b) {
    return b.size() >= 2 && quint8(b[0]) == 0xFF && quint8(b[1]) == 0xD8;
}

bool JpegIntegrityUtil::endsWithEndMarker(const QByteArray& b) {
    return b.size() >= 2 && quint8(b[b.size() - 2]) == 0xFF && quint8(b[b.size() - 1]) == 0xD9;
}

// Walks from marker to marker, jumping over segments by their length and searching for the next FF
// only inside a scan. Data that runs out in a scan gives false, which is the repairable case; data
// that runs out or breaks elsewhere throws. The walk starts at offset 2, so the caller must have
// checked isJpeg first.
bool JpegIntegrityUtil::_hasEndMarker(const QByteArray& bytes) {
    const auto* d = reinterpret_cast<const quint8*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 2;
    bool inScan = false;
    bool frameSeen = false;
    while (true) {
        if (inScan) {
            while (i < n && d[i] != 0xFF) {
                ++i;
            }
            if (i >= n) {
                return false;
            }
        }
        if (i >= n) {
            // Used up at a segment boundary.
            if (inScan) {
                return false;
            }
            failJpeg("JPEG缺少图像数据");
        }
        if (d[i] != 0xFF) {
            failJpeg("JPEG标记损坏");
        }
        // A marker may be preceded by any number of FF fill bytes; the code is the first byte that
        // differs.
        while (i < n && d[i] == 0xFF) {
            ++i;
        }
        if (i >= n) {
            if (inScan) {
                return false;
            }
            failJpeg("JPEG标记不完整");
        }
        const quint8 code = d[i++];
        // Inside a scan FF 00 stands for a data byte FF, and D0 to D7 are restart markers; neither
        // ends the scan.
        if (inScan && (code == 0x00 || (code >= 0xD0 && code <= 0xD7))) {
            continue;
        }
        if (code == 0xD9) {
            return true;
        }
        // Marker 01 stands alone: no length follows it, and the scan state stays as it was.
        if (code == 0x01) {
            continue;
        }
        if (code == 0x00 || (code >= 0xD0 && code <= 0xD8)) {
            failJpeg("JPEG标记损坏");
        }
        if (n - i < 2) {
            failJpeg("JPEG数据段不完整");
        }
        // Big-endian, and it counts its own two bytes: 00 11 is 17, so the next marker is expected
        // 17 bytes after the length field's start. This is why a length below 2 is broken.
        const int length = (d[i] << 8) | d[i + 1];
        if (length < 2 || i + length > n) {
            failJpeg("JPEG数据段不完整");
        }
        if (isFrameCode(code)) {
            frameSeen = true;
        }
        if (code == 0xDA) {
            if (!frameSeen || length < 6) {
                failJpeg("JPEG缺少图像数据");
            }
            inScan = true;
        } else {
            // Another segment, such as a table between two scans, leaves the scan state. Data that
            // stops there throws instead of returning false, until the next DA segment starts a
            // scan.
            inScan = false;
        }
        i += length;
    }
}

QByteArray JpegIntegrityUtil::repairBytesBlocking(const QByteArray& bytes) {
    // The order matters: the marker walk needs the isJpeg check before it, and a file ending in FF
    // D9 skips the walk. Bytes after a found end marker also leave the data unchanged.
    if (!isJpeg(bytes) || endsWithEndMarker(bytes) || _hasEndMarker(bytes)) {
        return bytes;
    }
    QByteArray repaired = bytes;
    // Data cut in the middle of a marker already has its FF: both 3A and 3A FF at the end become
    // 3A FF D9.
    if (quint8(repaired.back()) != 0xFF) {
        repaired.append(char(0xFF));
    }
    repaired.append(char(0xD9));
    if (!decodesAsOnePixel(repaired)) {
        failJpeg(kJpegDamaged);
    }
    return repaired;
}

bool JpegIntegrityUtil::repairFileBlocking(const QString& path) {
    // The absolute path makes a relative and an absolute spelling of one file share the same
    // repair.
    const QString key = QFileInfo(path).absoluteFilePath();
    QFuture<JpegOutcome> future = sharedRepair(key);
    future.waitForFinished();
    return resultOf(future.result(), key);
}

QCoro::Task<QByteArray> JpegIntegrityUtil::repairBytes(QByteArray bytes) {
    // Cheap checks stay on the caller's thread; only a needed repair decodes on a worker.
    if (!isJpeg(bytes) || endsWithEndMarker(bytes) || _hasEndMarker(bytes)) {
        co_return bytes;
    }
    // The worker returns the error text beside the bytes instead of throwing; a text that is not
    // empty marks a failure and is thrown again after the await.
    QFuture<std::pair<QByteArray, QString>> future =
        QtConcurrent::run([bytes]() -> std::pair<QByteArray, QString> {
            try {
                return {repairBytesBlocking(bytes), QString()};
            } catch (const JpegFormatError& e) {
                return {QByteArray(), QString::fromUtf8(e.what())};
            }
        });
    const std::pair<QByteArray, QString> outcome = co_await future;
    if (!outcome.second.isEmpty()) {
        throw JpegFormatError(outcome.second.toStdString());
    }
    co_return outcome.first;
}

QCoro::Task<bool> JpegIntegrityUtil::repairFile(QString path) {
    const QString key = QFileInfo(path).absoluteFilePath();
    QFuture<JpegOutcome> future = sharedRepair(key);
    const JpegOutcome outcome = co_await future;
    co_return resultOf(outcome, key);
}

void JpegIntegrityUtil::setAfterReadHookForTesting(std::function<void(const QString&)> hook) {
    QMutexLocker lock(&g_jpegMutex);
    g_afterReadHook = std::move(hook);
}

int JpegIntegrityUtil::fileRepairRunsForTesting() {
    return g_fileRuns.load();
}
