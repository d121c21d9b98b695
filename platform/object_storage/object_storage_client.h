#pragma once
// The object-storage upload client (Qiniu Kodo): puts a local file with a one-time upload
// token under an optional key and answers the key the storage stored it under. Files up to
// the form limit go in one multipart form POST; larger ones in parts (multipart upload v2:
// initiate, parts of 4 MB with at most 3 in flight, complete; aborted on any failure). The
// token is sent only as the storage asks for it and never appears in an error text.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

class QNetworkReply;

// Progress and cancel handle of one put.
class PutController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void cancel();
    bool isCancelled() const { return _cancelled; }
    void _track(QNetworkReply* reply);
    void _untrack(QNetworkReply* reply);
    void _report(qint64 sent, qint64 total);

Q_SIGNALS:
    void progress(qint64 sent, qint64 total);

private:
    bool _cancelled = false;
    QList<QPointer<QNetworkReply>> _replies;
};

struct ObjectStorageSettings {
    QString uploadUrl; // scheme and host of the upload service
    qint64 formUploadLimit = 4LL * 1024 * 1024;
    qint64 partSize = 4LL * 1024 * 1024;
    int maxPartsInFlight = 3;
    int transferTimeoutMs = 60'000;
};

// A refused or failed put; the text is the storage's message where it gave one.
class ObjectStorageError : public std::runtime_error {
public:
    ObjectStorageError(const QString& message, int httpStatus = 0);
    int httpStatus() const { return _httpStatus; }

private:
    int _httpStatus;
};

class ObjectStorageClient {
public:
    // The stored key, or none when the storage's reply carries none. Throws
    // ObjectStorageError.
    static QCoro::Task<std::optional<QString>> put(QString filePath, QString token,
                                                   std::optional<QString> key,
                                                   QPointer<PutController> controller,
                                                   ObjectStorageSettings settings);
    // The bucket of a token: the scope of its upload policy, before any ":".
    static std::optional<QString> bucketOfToken(const QString& token);
};
