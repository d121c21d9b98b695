#pragma once
// Picture uploads to object storage. QnyUtil::upload validates the file as a picture and puts
// it with a one-time token; QnyResourceUpload runs the whole resource protocol every picture
// upload of the system follows: token from the API, put, then confirm (or delete the object
// when the confirmation fails and the caller asks for it).
#include "extension/json_util.h"

#include <QPointer>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class PutController;

class QnyUtil {
public:
    // The key the storage stored the file under, or none when its reply carries none. Throws
    // ImageValidationException for a file that does not decode (nothing is sent), and
    // ObjectStorageError for the storage's failures.
    static QCoro::Task<std::optional<QString>> upload(QString file, QString token,
                                                      std::optional<QString> key = std::nullopt,
                                                      QPointer<PutController> putController = nullptr);
};

struct QnyResourceRequest {
    QString resourceType;              // "memo_image", "avatar", ...
    std::optional<QString> businessId; // the owner's id; none for kinds without one
    QString resourceId;
    QString ext; // "jpg", "png", "webp" or "gif"
    QString file;
    QString mimeType;
    QString sha256; // empty where the caller does not know it
    // Delete the stored object when the confirmation fails (post images, report evidence).
    bool deleteWhenUnconfirmed = false;
    // The caller's text for an upload that answered no key.
    QString uploadFailedText = QStringLiteral("图片上传失败");
    QPointer<PutController> putController;
};

struct QnyResourceResult {
    bool ok = false;
    QString key;     // the stored key, once put
    QString message; // the failure's text for the writer
    // The failure came from this side (an unusable token, a file that is no picture, the
    // storage's refusal or transport) rather than from the API's reply.
    bool raised = false;
    Json tokenData = nullptr;
    Json confirmData = nullptr;
};

class QnyResourceUpload {
public:
    // Never throws: every failure is a result with its message.
    static QCoro::Task<QnyResourceResult> run(QnyResourceRequest request);
    // The query of the token request and the confirmation body, keys in the wire order.
    static Json tokenQuery(const QnyResourceRequest& request);
    static Json confirmBody(const QnyResourceRequest& request, const QString& key, qint64 sizeBytes);
    // "image/png", "image/webp", "image/gif" for those extensions, else "image/jpeg".
    static QString mimeTypeForExt(const QString& ext);
};
