/*
 * Takes a picked picture through one chain: read, repair, choose the format, compress, validate,
 * write, describe. The order matters: validation, size and hash all work on the final bytes, and
 * nothing is written until validation has passed, so a rejected picture leaves no file behind. The
 * steps that may take long are awaited, and the reading runs on a worker thread.
 */
#include "pages/memo/utils/memo_image_util.h"

#include "utils/file_util.h"
#include "utils/id_util.h"
#include "utils/image/image_compress_util.h"
#include "utils/image/image_validation_util.h"
#include "utils/image/jpeg_integrity_util.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>
#include <qcoro/qcorofuture.h>
#include <stdexcept>

namespace {
QByteArray memoImageReadAll(const QString& path) {
    QFile f(path);
    // Throwing keeps a file that cannot be opened apart from an empty one, which would give the
    // same empty bytes.
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("无法读取图片文件");
    return f.readAll();
}
} // namespace

// Unknown and missing suffixes become "jpg" as well, which sends such a file through the JPEG
// compression when it is saved.
QString MemoImageUtil::_normalizeExt(const QString& ext) {
    const QString e = ext.toLower();
    if (e == QLatin1String("jpeg")) return QStringLiteral("jpg");
    if (e == QLatin1String("png") || e == QLatin1String("jpg") || e == QLatin1String("gif") ||
        e == QLatin1String("webp")) {
        return e;
    }
    return QStringLiteral("jpg");
}

// Compares in lower case only, so it expects an extension already normalised; whatever is not
// listed counts as JPEG.
QString MemoImageUtil::mimeTypeForExt(const QString& ext) {
    if (ext == QLatin1String("png")) return QStringLiteral("image/png");
    if (ext == QLatin1String("gif")) return QStringLiteral("image/gif");
    if (ext == QLatin1String("webp")) return QStringLiteral("image/webp");
    return QStringLiteral("image/jpeg");
}

QCoro::Task<MemoAssetEntity> MemoImageUtil::savePickedImage(QString path, QString noteId) {
    QFuture<QByteArray> reading = QtConcurrent::run(memoImageReadAll, path);
    QByteArray bytes = co_await reading;
    // Any error of the repair is reported as a damaged picture. The reading stays outside this
    // block, so a file error keeps its own type.
    try {
        QCoro::Task<QByteArray> repairing = JpegIntegrityUtil::repairBytes(bytes);
        bytes = co_await repairing;
    } catch (...) {
        throw ImageValidationException();
    }
    QString ext;
    // The content decides before the name does: a PNG called photo.jpg stays a PNG. The suffix is
    // used only when no metadata can be read.
    if (const std::optional<ImageFileMetadata> meta = ImageCompressUtil::readImageMetadata(bytes)) {
        ext = imageFileExtension(meta->format());
    } else {
        ext = _normalizeExt(QFileInfo(path).suffix());
    }
    QString mime = mimeTypeForExt(ext);
    // PNG, GIF and WebP keep their bytes, since JPEG holds neither transparency nor animation.
    if (ext != QLatin1String("png") && ext != QLatin1String("gif") && ext != QLatin1String("webp")) {
        QCoro::Task<std::optional<QByteArray>> encoding = ImageCompressUtil::tryCompressJpgInQueue(
            bytes, std::nullopt, std::nullopt, ImageCompressUtil::defaultJpegQuality);
        const std::optional<QByteArray> jpeg = co_await encoding;
        // When compression yields nothing, the bytes and their extension stay as they were, and
        // the validation below decides whether they are usable.
        if (jpeg && !jpeg->isEmpty()) {
            bytes = *jpeg;
            mime = QStringLiteral("image/jpeg");
            ext = QStringLiteral("jpg");
        }
    }
    QCoro::Task<ImageValidationResult> validating = ImageValidationUtil::validateBytes(bytes);
    const ImageValidationResult valid = co_await validating;
    if (valid.width < 1 || valid.height < 1) throw ImageValidationException();

    MemoAssetEntity asset;
    // The id must exist before the path is built, because it names the file and, for a note id
    // that is not a plain name, the folder too.
    asset.id = IDUtil::getId();
    asset.noteId = noteId;
    const QString fileName = *asset.id + QLatin1Char('.') + ext;
    // A note pulled from the server names its folder only when its id is a plain name.
    const QString folder = QStringLiteral("memo/") + (FileUtil::isPlainName(noteId) ? noteId : *asset.id);
    QCoro::Task<QString> saving = FileUtil::saveFileToSandBox(bytes, fileName, folder);
    asset.localPath = co_await saving;
    asset.mimeType = mime;
    asset.sizeBytes = bytes.size();
    // Hashed after compression, so it matches the bytes handed to the file and not the picture the
    // user picked.
    asset.sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    asset.width = valid.width;
    asset.height = valid.height;
    co_return asset;
}
