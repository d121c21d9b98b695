/*
 * Prepares a picked picture for upload as a file in a staging folder, copied unchanged or
 * re-encoded as JPEG. Header sniffers find format and size from the first bytes without decoding,
 * and that decides the route: GIF, WebP, PNG and long pictures are copied, others are re-encoded
 * when they fit the pixel budget, with a copy as the fallback. File reads, decoding and encoding
 * run on workers. A result is validated before its path is returned, and refusals are thrown as
 * ImagePrepareError.
 */
#include "utils/image/image_compress_util.h"

#include "utils/file_util.h"
#include "utils/id_util.h"
#include "utils/image/image_cache_util.h"
#include "utils/image/image_validation_util.h"
#include "utils/image/jpeg_integrity_util.h"
#include "utils/log_util.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QtConcurrent/QtConcurrentRun>
#include <climits>
#include <cmath>
#include <qcoro/qcorofuture.h>

namespace {

const char* kPrepareReadFailed = "图片读取失败，请重新选择";
// preparePickedImageForUpload recognises this error by its opening words, so both texts must
// change together.
const char* kPrepareTooLarge = "图片最长边不能超过30000像素，请先压缩后再上传";
const char* kPrepareUnknownFormat = "无法识别图片格式，请重新选择";
const char* kPrepareDamaged = "图片文件不完整或已损坏，请重新选择";
const char* kPrepareResultUnknown = "图片处理结果无法识别";

using Bytes = const quint8*;

// These readers do no bounds check; callers have to make sure that the bytes exist. Bytes 0x12
// 0x34 give 0x1234 here and 0x3412 in le16.
quint32 be16(Bytes d, qsizetype i) {
    return (quint32(d[i]) << 8) | d[i + 1];
}
quint32 be32(Bytes d, qsizetype i) {
    return (be16(d, i) << 16) | be16(d, i + 2);
}
quint32 le16(Bytes d, qsizetype i) {
    return quint32(d[i]) | (quint32(d[i + 1]) << 8);
}
quint32 le24(Bytes d, qsizetype i) {
    return le16(d, i) | (quint32(d[i + 2]) << 16);
}
quint32 le32(Bytes d, qsizetype i) {
    return le16(d, i) | (le16(d, i + 2) << 16);
}
// Caps an unsigned side at INT_MAX, since a plain cast could turn it negative and make a huge
// picture look like one without a size.
int side(quint32 v) {
    return v > quint32(INT_MAX) ? INT_MAX : int(v);
}

// Looks for the orientation in one APP1 payload of p bytes starting at s, within data of n bytes.
// None means absent or malformed, and the caller then keeps the value it has.
std::optional<int> exifOrientation(Bytes d, qsizetype n, qsizetype s, qsizetype p) {
    // 14 bytes are the minimum: six for the "Exif" header and eight for the TIFF header, which the
    // reads up to s + 13 need.
    if (p <= 13 || s + p > n) {
        return std::nullopt;
    }
    if (std::memcmp(d + s, "Exif", 4) != 0) {
        return std::nullopt;
    }
    // TIFF offsets count from here, not from the start of the file or segment.
    const qsizetype tiff = s + 6;
    bool little;
    if (d[tiff] == 'I' && d[tiff + 1] == 'I') {
        little = true;
    } else if (d[tiff] == 'M' && d[tiff + 1] == 'M') {
        little = false;
    } else {
        return std::nullopt;
    }
    auto u16 = [&](qsizetype i) { return little ? le16(d, i) : be16(d, i); };
    auto u32 = [&](qsizetype i) { return little ? le32(d, i) : be32(d, i); };
    // TIFF's fixed number 42, read in the byte order just found; another value means this is no
    // TIFF header.
    if (u16(tiff + 2) != 42) {
        return std::nullopt;
    }
    // The directory offset is stored four bytes into the TIFF header; 8 puts the directory right
    // behind it. The sum is 64-bit because the offset may be any 32-bit value.
    const qint64 ifd = qint64(tiff) + qint64(u32(s + 10));
    if (ifd + 2 > n) {
        return std::nullopt;
    }
    const quint32 count = u16(ifd);
    for (quint32 k = 0; k < count; ++k) {
        // Entries of 12 bytes follow the two-byte count, so entry 1 starts at ifd + 14. The count
        // comes from the file, hence the bounds check for each entry.
        const qint64 entry = ifd + 2 + qint64(k) * 12;
        if (entry + 12 > n) {
            return std::nullopt;
        }
        // Tag 274 is the orientation and type 3 a 16-bit number, which is small enough to sit in
        // the entry itself at offset 8.
        if (u16(entry) == 274 && u16(entry + 2) == 3 && u32(entry + 4) >= 1) {
            const quint32 v = u16(entry + 8);
            return v >= 1 && v <= 8 ? std::optional<int>(int(v)) : std::nullopt;
        }
    }
    return std::nullopt;
}

// Walks the segments from behind the start marker up to the image data, picking up the frame size
// and the EXIF orientation. The walk goes on after a frame header, so an EXIF segment behind it
// still counts.
std::optional<ImageFileMetadata> readJpeg(Bytes d, qsizetype n) {
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) {
        return std::nullopt;
    }
    int width = 0;
    int height = 0;
    int orientation = 1;
    qsizetype i = 2;
    while (n - i >= 4) {
        // Bytes between segments are skipped one at a time until the next 0xFF.
        if (d[i] != 0xFF) {
            ++i;
            continue;
        }
        // A marker may be preceded by several 0xFF fill bytes; afterwards i is at the marker code.
        while (i < n && d[i] == 0xFF) {
            ++i;
        }
        if (i >= n) {
            break;
        }
        const quint8 code = d[i];
        // Compressed data follows 0xDA and is not made of segments, so the walk ends there, as it
        // does at the end marker 0xD9.
        if (code == 0xD9 || code == 0xDA || n - (i + 1) < 2) {
            break;
        }
        const qsizetype seg = i + 1;
        // The length counts its own two bytes but not the marker: with seg at 4 and length 16 the
        // next marker is at 20. A segment that runs past the data ends the walk, so a head cut off
        // before the frame header yields no size.
        const quint32 length = be16(d, seg);
        if (length < 2 || seg + qsizetype(length) > n) {
            break;
        }
        if (code == 0xE1) {
            if (const auto o = exifOrientation(d, n, seg + 2, qsizetype(length) - 2)) {
                orientation = *o;
            }
        }
        // 0xC0 to 0xCF are frame headers except 0xC4 (Huffman tables), 0xC8 (reserved) and 0xCC
        // (arithmetic coding).
        const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frame && length >= 7) {
            // Behind the length come one byte of precision, then height before width; that makes
            // the seven bytes checked above.
            height = int(be16(d, seg + 3));
            width = int(be16(d, seg + 5));
        }
        i = seg + length;
    }
    if (width > 0 && height > 0) {
        return ImageFileMetadata(ImageFileFormat::jpeg, width, height, orientation);
    }
    return std::nullopt;
}

std::optional<ImageFileMetadata> readPng(Bytes d, qsizetype n) {
    static const quint8 signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    // The signature takes 8 bytes, the first chunk's length and type 8 more, so width is at 16,
    // height at 20, and 24 bytes are needed.
    if (n < 24 || std::memcmp(d, signature, 8) != 0) {
        return std::nullopt;
    }
    return ImageFileMetadata(ImageFileFormat::png, side(be32(d, 16)), side(be32(d, 20)));
}

std::optional<ImageFileMetadata> readGif(Bytes d, qsizetype n) {
    if (n < 10 || (std::memcmp(d, "GIF87a", 6) != 0 && std::memcmp(d, "GIF89a", 6) != 0)) {
        return std::nullopt;
    }
    // This is the logical screen size, which can be larger than the first frame.
    return ImageFileMetadata(ImageFileFormat::gif, int(le16(d, 6)), int(le16(d, 8)));
}

std::optional<ImageFileMetadata> readWebp(Bytes d, qsizetype n) {
    // 30 bytes cover the furthest reads below, the height fields ending at offset 29.
    if (n < 30 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WEBP", 4) != 0) {
        return std::nullopt;
    }
    // With an unrecognised first chunk the sides stay 0: the format is known, the size is not.
    int width = 0;
    int height = 0;
    if (std::memcmp(d + 12, "VP8X", 4) == 0) {
        // The extended header stores each side less one in 24 bits: bytes 7F 02 00 are 639, so the
        // width is 640.
        width = side(le24(d, 24) + 1);
        height = side(le24(d, 27) + 1);
    } else if (std::memcmp(d + 12, "VP8 ", 4) == 0 && d[23] == 0x9D && d[24] == 0x01 && d[25] == 0x2A) {
        // The low 14 bits are the side; the two above them are a scaling hint and must be masked
        // off.
        width = int(le16(d, 26) & 0x3FFF);
        height = int(le16(d, 28) & 0x3FFF);
    } else if (std::memcmp(d + 12, "VP8L", 4) == 0 && d[20] == 0x2F) {
        // Both sides, each less one, are packed into 28 bits: width in the low 14, height in the
        // next 14.
        const quint32 b = le32(d, 21);
        width = int((b & 0x3FFF) + 1);
        height = int(((b >> 14) & 0x3FFF) + 1);
    }
    return ImageFileMetadata(ImageFileFormat::webp, width, height);
}

QString formatText(const std::optional<ImageFileMetadata>& m) {
    return m ? (m->format() == ImageFileFormat::unknown ? QStringLiteral("unknown")
                                                        : imageFileExtension(m->format()))
             : QStringLiteral("unknown");
}

QString sizeText(const ImagePixelSize& s) {
    return QStringLiteral("%1x%2").arg(s.width).arg(s.height);
}

// A size is over the limit exactly when it would have to be shrunk. A side equal to uploadMaxSide
// passes, and an unknown size does not count as over.
bool overLimit(const std::optional<ImagePixelSize>& size) {
    return ImageCompressUtil::_targetSizeForMaxBounds(size, ImageCompressUtil::uploadMaxSide,
                                                      ImageCompressUtil::uploadMaxSide)
        .has_value();
}

// The absolute path is for file work here; the relative one, folder and name, is passed on in the
// result.
struct PreparedOutputPath {
    QString absolute;
    QString relative;
};

// Builds a name from prefix, id and extension but writes no file there. A folder that cannot be
// resolved or prepared is reported with the same read failure text.
PreparedOutputPath makeOutputPath(const QString& folder, const QString& prefix, const QString& extension) {
    const std::optional<QString> dir = FileUtil::resolveInside(folder, QString(), DirectoryType::temporary);
    if (!dir) {
        throw ImagePrepareError(kPrepareReadFailed);
    }
    try {
        FileUtil::stagingFolderBlocking(folder);
    } catch (const std::exception&) {
        throw ImagePrepareError(kPrepareReadFailed);
    }
    const QString name = prefix + QLatin1Char('_') + IDUtil::getId() + QLatin1Char('.') + extension;
    return {*dir + QLatin1Char('/') + name, folder + QLatin1Char('/') + name};
}

// The picked file copied unchanged, its end marker repaired and the copy validated; on any
// failure the copy is deleted and the writer is told the picture is damaged.
QCoro::Task<PreparedImageFile> copyPicked(QString path, QString prefix, QString folder,
                                          ImageFileMetadata metadata, bool keptUncompressed) {
    // The extension follows the sniffed format, not the picked name: a PNG called "a.jpg" is
    // copied to a name ending in ".png".
    const PreparedOutputPath out = makeOutputPath(folder, prefix, imageFileExtension(metadata.format()));
    QFuture<bool> future = QtConcurrent::run([path, target = out.absolute]() {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) {
            return false;
        }
        const QByteArray bytes = in.readAll();
        in.close();
        // An empty return means success; other text is an error.
        if (!FileUtil::writeStagedFileBlocking(target, bytes).isEmpty()) {
            return false;
        }
        try {
            // Repair comes first, so that validation judges the file as it will be uploaded. It
            // works on the copy and leaves the picked file alone.
            JpegIntegrityUtil::repairFileBlocking(target);
            ImageValidationUtil::validateFileBlocking(target);
            return true;
        } catch (...) {
            QFile::remove(target);
            return false;
        }
    });
    const bool ok = co_await future;
    if (!ok) {
        // Also covers the early returns in the worker, such as a write that stopped halfway.
        // Removing a file that does not exist just returns false.
        QFile::remove(out.absolute);
        throw ImagePrepareError(kPrepareDamaged);
    }
    co_return PreparedImageFile{out.absolute, out.relative, metadata, keptUncompressed};
}

} // namespace

QString imageFileExtension(ImageFileFormat format) {
    switch (format) {
    case ImageFileFormat::png:
        return QStringLiteral("png");
    case ImageFileFormat::gif:
        return QStringLiteral("gif");
    case ImageFileFormat::webp:
        return QStringLiteral("webp");
    default:
        return QStringLiteral("jpg");
    }
}

// Each sniffer checks length and signature before reading further, so empty input passes through
// to none. A JPEG without a usable frame header also falls through to none.
std::optional<ImageFileMetadata> ImageCompressUtil::readImageMetadata(const QByteArray& bytes) {
    const auto* d = reinterpret_cast<Bytes>(bytes.constData());
    const qsizetype n = bytes.size();
    if (auto m = readJpeg(d, n)) {
        return m;
    }
    if (auto m = readPng(d, n)) {
        return m;
    }
    if (auto m = readGif(d, n)) {
        return m;
    }
    return readWebp(d, n);
}

// Gives none for an empty path and for a missing, empty or unreadable file; errors from opening or
// reading are logged as well. The worker returns bytes plus error text to keep these cases apart.
QCoro::Task<std::optional<ImageFileMetadata>> ImageCompressUtil::readImageFileMetadata(QString path) {
    if (path.isEmpty()) {
        co_return std::nullopt;
    }
    QFuture<std::pair<QByteArray, QString>> future =
        QtConcurrent::run([path]() -> std::pair<QByteArray, QString> {
            QFile file(path);
            if (!file.exists() || file.size() == 0) {
                return {};
            }
            if (!file.open(QIODevice::ReadOnly)) {
                return {QByteArray(), file.errorString()};
            }
            // Reading just the head keeps the cost independent of the file size. A JPEG whose
            // frame header lies beyond it gets no metadata.
            const QByteArray head = file.read(qMin<qint64>(file.size(), sniffBytes));
            if (head.isEmpty()) {
                return {QByteArray(), file.errorString()};
            }
            return {head, QString()};
        });
    const std::pair<QByteArray, QString> read = co_await future;
    if (!read.second.isEmpty()) {
        LogUtil::w(QStringLiteral("读取图片信息失败：") + read.second);
        co_return std::nullopt;
    }
    if (read.first.isEmpty()) {
        co_return std::nullopt;
    }
    co_return readImageMetadata(read.first);
}

std::optional<ImagePixelSize> ImageCompressUtil::readImageSize(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        return std::nullopt;
    }
    if (const auto m = readImageMetadata(bytes)) {
        return m->size();
    }
    // Decoding the picture is far dearer than reading its header, so it is left for formats that
    // the sniffers do not know.
    const QImage image = ImageUtil::decodeFirstFrame(bytes);
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        return std::nullopt;
    }
    return ImagePixelSize{image.width(), image.height()};
}

// Side and area limits both apply: 8000x6000 is exactly 48,000,000 pixels and passes, while
// 16384x16384 fails on area. An unknown 0x0 size fails too.
bool ImageCompressUtil::isWithinDesktopCompressionBudget(const ImagePixelSize& s) {
    return s.width >= 1 && s.width <= 16384 && s.height >= 1 && s.height <= 16384 &&
           qint64(s.width) * qint64(s.height) <= 48'000'000;
}

// Half the compression area with the same side limits: 6000x4000 just passes.
bool ImageCompressUtil::isWithinDesktopEditorBudget(const ImagePixelSize& s) {
    return s.width >= 1 && s.width <= 16384 && s.height >= 1 && s.height <= 16384 &&
           qint64(s.width) * qint64(s.height) <= 24'000'000;
}

// Gives the size that fits both bounds with the proportions kept, or none when nothing has to
// shrink; it does not enlarge. For 6000x4000 in 3000x1000 the factors are 0.5 and 0.25, the
// smaller wins, and the result is 1500x1000. A missing bound or one below 1 is ignored.
std::optional<ImagePixelSize>
ImageCompressUtil::_targetSizeForMaxBounds(const std::optional<ImagePixelSize>& size,
                                           std::optional<int> maxWidth, std::optional<int> maxHeight) {
    if (!size || size->width <= 0 || size->height <= 0) {
        return std::nullopt;
    }
    double s = 1;
    if (maxWidth && *maxWidth >= 1 && *maxWidth < size->width) {
        s = std::min(s, double(*maxWidth) / size->width);
    }
    if (maxHeight && *maxHeight >= 1 && *maxHeight < size->height) {
        s = std::min(s, double(*maxHeight) / size->height);
    }
    if (s >= 1) {
        return std::nullopt;
    }
    // Rounding could bring a thin side to 0: 100000x1 scaled by 0.3 would be 30000x0, so 1 is the
    // minimum.
    return ImagePixelSize{std::max(1, int(std::lround(size->width * s))),
                          std::max(1, int(std::lround(size->height * s)))};
}

std::optional<QByteArray> ImageCompressUtil::_compressBytesWorker(const QByteArray& bytes,
                                                                  std::optional<ImagePixelSize> target,
                                                                  int quality) {
    // Decoded upright, so the target (from displayed sides) compares with the decoded size.
    QImage image = ImageUtil::decodeFirstFrame(bytes);
    if (image.isNull()) {
        return std::nullopt;
    }
    if (target && QSize(target->width, target->height) != image.size()) {
        // The target already carries the proportions, so the ratio is ignored here to hit its
        // rounded sides exactly.
        image = image.scaled(target->width, target->height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QByteArray encoded;
    QBuffer out(&encoded);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "jpg");
    writer.setQuality(quality);
    if (!writer.write(image)) {
        return std::nullopt;
    }
    return encoded;
}

// Empty input gives none without a log line; a decode or encode failure is logged. The result is
// not compared with the input's length, so it can be larger.
QCoro::Task<std::optional<QByteArray>> ImageCompressUtil::tryCompressJpgInQueue(QByteArray bytes,
                                                                                std::optional<int> maxWidth,
                                                                                std::optional<int> maxHeight,
                                                                                int quality) {
    if (bytes.isEmpty()) {
        co_return std::nullopt;
    }
    // The target is worked out on the worker too: a header that no sniffer knows is decoded.
    QFuture<std::optional<QByteArray>> future = QtConcurrent::run([bytes, maxWidth, maxHeight, quality]() {
        const auto target = _targetSizeForMaxBounds(readImageSize(bytes), maxWidth, maxHeight);
        return _compressBytesWorker(bytes, target, quality);
    });
    std::optional<QByteArray> result = co_await future;
    if (!result) {
        LogUtil::w(QStringLiteral("图片压缩失败：无法解码或编码图片"));
    }
    co_return result;
}

QCoro::Task<PreparedImageFile>
ImageCompressUtil::preparePickedImageForUpload(QString path, QString namePrefix, QString folder) {
    const QFileInfo info(path);
    // Checked before an output path is made, so a bad pick leaves nothing behind.
    if (path.isEmpty() || !info.isFile() || info.size() == 0) {
        throw ImagePrepareError(kPrepareReadFailed);
    }
    const qint64 length = info.size();
    QCoro::Task<std::optional<ImageFileMetadata>> reading = readImageFileMetadata(path);
    const std::optional<ImageFileMetadata> metadata = co_await reading;
    const ImagePixelSize size = metadata ? metadata->size() : ImagePixelSize{};
    LogUtil::d(QStringLiteral("图片上传预处理 format=%1, size=%2, bytes=%3, name=%4")
                   .arg(formatText(metadata), sizeText(size))
                   .arg(length)
                   .arg(info.fileName()));
    const bool over = metadata && overLimit(size);

    // Encoding as JPEG would drop animation and transparency, so these formats are copied, as are
    // long pictures.
    const bool keepFormat =
        metadata &&
        (metadata->format() == ImageFileFormat::gif || metadata->format() == ImageFileFormat::webp ||
         metadata->format() == ImageFileFormat::png || metadata->isLongImage());
    if (keepFormat) {
        // A copy is not scaled, so an oversized picture on this route has to be refused.
        if (over) {
            throw ImagePrepareError(kPrepareTooLarge);
        }
        if (metadata->format() == ImageFileFormat::unknown) {
            throw ImagePrepareError(kPrepareUnknownFormat);
        }
        QCoro::Task<PreparedImageFile> copying = copyPicked(path, namePrefix, folder, *metadata, false);
        PreparedImageFile copied = co_await copying;
        LogUtil::d(QStringLiteral("图片保留原格式上传 format=%1, size=%2, name=%3")
                       .arg(formatText(metadata), sizeText(size), info.fileName()));
        co_return copied;
    }

    // A picture without metadata goes in here too: the decoder may still read it, and the worker
    // finds its size from the whole file.
    if (!metadata || isWithinDesktopCompressionBudget(size)) {
        const PreparedOutputPath out = makeOutputPath(folder, namePrefix, QStringLiteral("jpg"));
        // Carries the error text out of the catch block, because the fallback copy needs a
        // co_await, which a handler cannot contain.
        QString failure;
        try {
            QFuture<std::pair<bool, qint64>> future = QtConcurrent::run([path, target = out.absolute]() {
                QElapsedTimer watch;
                watch.start();
                QFile in(path);
                if (!in.open(QIODevice::ReadOnly)) {
                    return std::pair<bool, qint64>(false, watch.elapsed());
                }
                const QByteArray bytes = in.readAll();
                in.close();
                // Uses the complete bytes, so it can find a size that the head alone did not show.
                const auto bound =
                    _targetSizeForMaxBounds(readImageSize(bytes), uploadMaxSide, uploadMaxSide);
                const std::optional<QByteArray> jpeg = _compressBytesWorker(bytes, bound, defaultJpegQuality);
                if (!jpeg) {
                    return std::pair<bool, qint64>(false, watch.elapsed());
                }
                if (!FileUtil::writeStagedFileBlocking(target, *jpeg).isEmpty()) {
                    return std::pair<bool, qint64>(false, watch.elapsed());
                }
                return std::pair<bool, qint64>(true, watch.elapsed());
            });
            const std::pair<bool, qint64> worked = co_await future;
            const QFileInfo outInfo(out.absolute);
            // A worker that returned false leaves the failure text empty, and control goes on to
            // the fallback copy.
            if (worked.first && outInfo.isFile() && outInfo.size() > 0) {
                QCoro::Task<std::optional<ImageFileMetadata>> rereading = readImageFileMetadata(out.absolute);
                // The result carries the new file's metadata, since format, size and orientation
                // may differ from the picked file's.
                const std::optional<ImageFileMetadata> result = co_await rereading;
                if (!result) {
                    throw ImagePrepareError(kPrepareResultUnknown);
                }
                if (overLimit(result->size())) {
                    QFile::remove(out.absolute);
                    throw ImagePrepareError(kPrepareTooLarge);
                }
                QCoro::Task<ImageValidationResult> validating =
                    ImageValidationUtil::validateFile(out.absolute);
                // A validation error lands in the catch below, so a bad JPEG leads to the fallback
                // copy instead of ending the upload.
                co_await validating;
                LogUtil::d(QStringLiteral("图片后台压缩完成 耗时=%1ms, 原尺寸=%2, 结果尺寸=%3")
                               .arg(worked.second)
                               .arg(sizeText(size), sizeText(result->size())));
                co_return PreparedImageFile{out.absolute, out.relative, *result, false};
            }
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!failure.isEmpty()) {
            LogUtil::w(QStringLiteral("后台压缩图片失败：") + failure);
            // Only the text survived the catch, so the size refusal is recognised by its opening
            // words and thrown again. Other failures fall back to copying.
            if (failure.startsWith(QStringLiteral("图片最长边不能超过"))) {
                throw ImagePrepareError(failure.toStdString());
            }
        }
        // The encoded file may exist in part or have failed validation; the copy below gets a path
        // of its own.
        QFile::remove(out.absolute);
        // An unchanged copy needs a known format for its extension and result, so without one the
        // upload ends here.
        if (!metadata || metadata->format() == ImageFileFormat::unknown) {
            throw ImagePrepareError(kPrepareUnknownFormat);
        }
        QCoro::Task<PreparedImageFile> copying = copyPicked(path, namePrefix, folder, *metadata, true);
        PreparedImageFile copied = co_await copying;
        co_return copied;
    }

    // What gets here has metadata, since pictures without it took the branch above, and is too
    // large to decode. A 9000x8000 JPEG has 72,000,000 pixels, over the budget, yet its sides can
    // be within the upload limit, so it is copied unchanged.
    if (over) {
        throw ImagePrepareError(kPrepareTooLarge);
    }
    QCoro::Task<PreparedImageFile> copying = copyPicked(path, namePrefix, folder, *metadata, true);
    PreparedImageFile copied = co_await copying;
    co_return copied;
}
