/*
 * Turns a picked picture into a file in the temporary folder and uploads that file as report
 * evidence. pickImage opens the file panel and passes the path to prepareFile, which reads,
 * compresses and stores the bytes; the path it answers is what upload takes. prepareFile signals
 * trouble by throwing, and pickImage turns that into a toast and an empty result. upload judges by
 * the result of QnyResourceUpload instead, and also shows a toast and answers none when it is not
 * ok.
 */
#include "services/community/report_evidence_upload_util.h"

#include "platform/file_picker/file_picker.h"
#include "services/upload/qny_util.h"
#include "utils/file_util.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"
#include "utils/image/image_compress_util.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <stdexcept>

namespace {
// The bytes of a file, or none when it cannot be read.
std::optional<QByteArray> readEvidenceBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}
} // namespace

QCoro::Task<QString> ReportEvidenceUploadUtil::prepareFile(QString path) {
    // The read runs on a thread pool thread, so a large file does not block the calling thread;
    // the worker gets its own copy of the path.
    QFuture<std::optional<QByteArray>> reading = QtConcurrent::run(readEvidenceBytes, path);
    const std::optional<QByteArray> read = co_await reading;
    if (!read) {
        throw std::runtime_error("无法读取图片，请重新选择");
    }
    QCoro::Task<std::optional<QByteArray>> compressing =
        ImageCompressUtil::tryCompressJpgInQueue(*read, maxSide, maxSide, ImageCompressUtil::defaultJpegQuality);
    const std::optional<QByteArray> jpeg = co_await compressing;
    // None from the compressor does not end the preparation: the bytes are then stored as they
    // were read.
    const QByteArray bytes = jpeg ? *jpeg : *read;
    const QString name = QStringLiteral("report_evidence_") + IDUtil::getId() + QStringLiteral(".jpg");
    QCoro::Task<QString> saving =
        FileUtil::saveFileToSandBox(bytes, name, QString::fromLatin1(folder), DirectoryType::temporary);
    const QString relative = co_await saving;
    // The saved path is relative, so it is resolved under the same DirectoryType before it is
    // returned; no result counts as a failed preparation.
    QCoro::Task<std::optional<QString>> finding = FileUtil::getFileFromSandBox(relative, DirectoryType::temporary);
    const std::optional<QString> stored = co_await finding;
    if (!stored) {
        throw std::runtime_error("图片处理失败，请重新选择");
    }
    co_return *stored;
}

QCoro::Task<std::optional<QString>> ReportEvidenceUploadUtil::pickImage() {
    FilePickerTypeGroup group;
    group.label = QStringLiteral("images");
    group.extensions = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("webp")};
    const std::optional<QString> picked = FilePicker::instance().openFile(group);
    if (!picked) {
        co_return std::nullopt;
    }
    // Declared outside the try because co_await is not allowed in a catch handler: the handler
    // just copies the text, and the toast is awaited after it.
    QString message;
    try {
        QCoro::Task<QString> preparing = prepareFile(*picked);
        const QString file = co_await preparing;
        co_return file;
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    }
    if (message.isEmpty()) {
        message = QStringLiteral("图片处理失败，请重新选择");
    }
    QCoro::Task<void> toasting = HUDUtil::showToast(message);
    co_await toasting;
    co_return std::nullopt;
}

QCoro::Task<std::optional<ReportEvidenceUploadResult>> ReportEvidenceUploadUtil::upload(QString file,
                                                                                        QString resourceType) {
    QnyResourceRequest request;
    request.resourceType = resourceType;
    request.resourceId = IDUtil::getId();
    request.ext = QStringLiteral("jpg");
    request.file = file;
    request.mimeType = QStringLiteral("image/jpeg");
    request.deleteWhenUnconfirmed = true;
    request.uploadFailedText = QString::fromUtf8(uploadFailedText);
    // Copied before the request is moved away, since the result must name the id the picture was
    // uploaded under.
    const QString resourceId = request.resourceId;
    QCoro::Task<QnyResourceResult> uploading = QnyResourceUpload::run(std::move(request));
    const QnyResourceResult result = co_await uploading;
    if (result.ok) {
        co_return ReportEvidenceUploadResult{resourceId, result.key};
    }
    // A failure on this side (transfer, a file that is no picture) has no text for the writer.
    const QString message = result.raised ? QString::fromUtf8(uploadFailedText) : result.message;
    QCoro::Task<void> toasting = HUDUtil::showToast(message);
    co_await toasting;
    co_return std::nullopt;
}
