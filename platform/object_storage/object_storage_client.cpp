/*
 * Uploads a local file to an object storage over HTTP and returns the key named in the storage's
 * reply, if there is one. put chooses by size: a small file goes out as one multipart form, a
 * larger one in numbered parts, sent by several worker coroutines that share one PartRun and
 * followed by a completing request, or by a deleting one after a failure. Requests pass through
 * exchange, which registers the reply with the caller's PutController, when there is one, so that
 * cancel can abort it. Failures reach the caller as ObjectStorageError.
 */
#include "platform/object_storage/object_storage_client.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <memory>
#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

namespace {

QNetworkAccessManager& storageNetwork() {
    // One per thread: uploads run on the UI thread's loop.
    thread_local QNetworkAccessManager* manager = [] {
        auto* m = new QNetworkAccessManager();
        // Redirects are followed, except from https down to http.
        m->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        return m;
    }();
    return *manager;
}

// The outcome of one request. status stays 0 when no HTTP answer came, and json is empty when the
// body is not a JSON object, so lookups in it give empty strings.
struct StorageReply {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QJsonObject json;
    QString errorText;
};

// The storage's own message for a failed exchange: its "error" text, else the HTTP status,
// else the transport's wording.
QString storageMessage(const StorageReply& r) {
    const QString error = r.json.value(QStringLiteral("error")).toString().trimmed();
    // A 403 with the error text "expired" ends in "403 expired"; without a text the number stands
    // alone, as the space is added only together with the text.
    if (r.status >= 400) {
        return QStringLiteral("对象存储上传失败：%1%2")
            .arg(r.status)
            .arg(error.isEmpty() ? QString() : QLatin1Char(' ') + error);
    }
    if (r.error == QNetworkReply::OperationCanceledError) {
        return QStringLiteral("对象存储上传已取消");
    }
    return QStringLiteral("对象存储上传失败：") + (error.isEmpty() ? r.errorText : error);
}

// Waits for a reply and copies out what is needed before the reply is deleted. A network error is
// returned, not thrown, so callers test succeeded. The controller may be destroyed during the
// wait, which is why the pointer is tested again afterwards.
QCoro::Task<StorageReply> exchange(QNetworkReply* reply, QPointer<PutController> controller) {
    if (controller) {
        controller->_track(reply);
    }
    co_await reply;
    StorageReply r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.error = reply->error();
    r.errorText = reply->errorString();
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
    r.json = doc.object();
    if (controller) {
        controller->_untrack(reply);
    }
    reply->deleteLater();
    co_return r;
}

// Both are tested because a reply can carry a 2xx status and still break off with a transport
// error.
bool succeeded(const StorageReply& r) {
    return r.error == QNetworkReply::NoError && r.status >= 200 && r.status < 300;
}

// A reply without a string "key" is not a failure: the upload stands and the caller gets an empty
// result.
std::optional<QString> keyOf(const StorageReply& r) {
    const QJsonValue key = r.json.value(QStringLiteral("key"));
    if (!key.isString()) {
        return std::nullopt;
    }
    return key.toString();
}

QNetworkRequest storageRequest(const QString& url, const ObjectStorageSettings& settings) {
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(settings.transferTimeoutMs);
    return request;
}

void checkCancelled(const QPointer<PutController>& controller) {
    if (controller && controller->isCancelled()) {
        throw ObjectStorageError(QStringLiteral("对象存储上传已取消"));
    }
}

// Sends the whole file as one form. Parameters are taken by value, as in the other coroutines
// here, because the coroutine runs on after the caller's references may have ended.
QCoro::Task<std::optional<QString>> formUpload(QString filePath, QString token, std::optional<QString> key,
                                               QPointer<PutController> controller,
                                               ObjectStorageSettings settings) {
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    auto field = [form](const QString& name, const QByteArray& value) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"").arg(name));
        part.setBody(value);
        form->append(part);
    };
    field(QStringLiteral("token"), token.toUtf8());
    if (key) {
        field(QStringLiteral("key"), key->toUtf8());
    }
    // The file is a child of the form, so deleting the form on a failed open deletes it too.
    auto* file = new QFile(filePath, form);
    if (!file->open(QIODevice::ReadOnly)) {
        delete form;
        throw ObjectStorageError(QStringLiteral("对象存储上传失败：无法读取文件"));
    }
    QHttpPart filePart;
    // A quote would end the quoted filename early: a"b.txt is sent as ab.txt.
    const QString fileName = QFileInfo(filePath).fileName().remove(QLatin1Char('"'));
    filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(fileName));
    filePart.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    filePart.setBodyDevice(file);
    form->append(filePart);

    checkCancelled(controller);
    QNetworkReply* reply = storageNetwork().post(storageRequest(settings.uploadUrl, settings), form);
    // The body is streamed from the form and its file while the request runs, so both must live as
    // long as the reply and are deleted with it.
    form->setParent(reply);
    if (controller) {
        QObject::connect(reply, &QNetworkReply::uploadProgress, controller.data(),
                         [controller](qint64 sent, qint64 total) {
                             if (controller) {
                                 controller->_report(sent, total);
                             }
                         });
    }
    QCoro::Task<StorageReply> exchanging = exchange(reply, controller);
    const StorageReply r = co_await exchanging;
    if (!succeeded(r)) {
        throw ObjectStorageError(storageMessage(r), r.status);
    }
    co_return keyOf(r);
}

// State shared by the workers of one upload. They take turns on one event loop and switch only at
// co_await, so the plain fields need no lock.
struct PartRun {
    QString filePath;
    qint64 fileSize = 0;
    int partCount = 0;
    int nextPart = 1;
    bool failed = false;
    QString failure;
    int failureStatus = 0;
    QList<QString> etags; // by part number - 1
    // Bytes sent for each part, also by part number - 1; progress is their sum, since parts run
    // side by side.
    QList<qint64> sent;
    QString uploadsUrl; // .../uploads/<uploadId>
    QString authorization;
};

void reportParts(const PartRun& run, const QPointer<PutController>& controller) {
    qint64 total = 0;
    for (qint64 v : run.sent) {
        total += v;
    }
    if (controller) {
        controller->_report(total, run.fileSize);
    }
}

// Takes the next free part number until none is left or the run has failed. A failure is recorded
// in the run instead of thrown, so partUpload can wait for all workers and then tell the storage
// to drop the upload.
QCoro::Task<void> partWorker(std::shared_ptr<PartRun> run, QPointer<PutController> controller,
                             ObjectStorageSettings settings) {
    while (!run->failed && run->nextPart <= run->partCount) {
        if (controller && controller->isCancelled()) {
            run->failed = true;
            run->failure = QStringLiteral("对象存储上传已取消");
            break;
        }
        const int number = run->nextPart++;
        // With a part size of 4 and a file of 10 bytes, part 3 starts at offset 8 and is 2 bytes
        // long.
        const qint64 offset = qint64(number - 1) * settings.partSize;
        const qint64 length = qMin(settings.partSize, run->fileSize - offset);
        const QString path = run->filePath;
        // Reading and hashing happen on a pool thread to keep the event loop free. The task opens
        // a QFile of its own, so parallel reads do not disturb each other's position.
        QFuture<std::pair<QByteArray, QByteArray>> reading = QtConcurrent::run([path, offset, length] {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) {
                return std::pair<QByteArray, QByteArray>();
            }
            QByteArray data = file.read(length);
            QByteArray md5 = QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
            return std::pair<QByteArray, QByteArray>(std::move(data), std::move(md5));
        });
        const std::pair<QByteArray, QByteArray> chunk = co_await reading;
        // Another worker may have failed during the read; sending this part would then be wasted.
        if (run->failed) {
            break;
        }
        // Catches a failed open or seek, which gives an empty chunk, as well as a file that has
        // shrunk since its size was taken.
        if (chunk.first.size() != length) {
            run->failed = true;
            run->failure = QStringLiteral("对象存储上传失败：无法读取文件");
            break;
        }
        QNetworkRequest request =
            storageRequest(run->uploadsUrl + QLatin1Char('/') + QString::number(number), settings);
        request.setRawHeader("Authorization", run->authorization.toUtf8());
        request.setRawHeader("Content-MD5", chunk.second);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
        QNetworkReply* reply = storageNetwork().put(request, chunk.first);
        if (controller) {
            // The lambda shares ownership of the run, so a late progress signal still finds the
            // lists.
            QObject::connect(reply, &QNetworkReply::uploadProgress, controller.data(),
                             [controller, run, number](qint64 s, qint64) {
                                 run->sent[number - 1] = s;
                                 reportParts(*run, controller);
                             });
        }
        QCoro::Task<StorageReply> exchanging = exchange(reply, controller);
        const StorageReply r = co_await exchanging;
        const QString etag = r.json.value(QStringLiteral("etag")).toString();
        // A part without an etag counts as failed even with a 2xx status, because the completing
        // request has to list the etag.
        if (!succeeded(r) || etag.isEmpty()) {
            // Keeps the first cause: when one worker has already failed, a later failure does not
            // overwrite its message.
            if (!run->failed) {
                run->failed = true;
                run->failure =
                    succeeded(r) ? QStringLiteral("对象存储上传失败：分片回复缺少etag") : storageMessage(r);
                run->failureStatus = r.status;
            }
            break;
        }
        run->etags[number - 1] = etag;
        // Settles the part at its full length, whatever the last progress signal said.
        run->sent[number - 1] = length;
        reportParts(*run, controller);
    }
}

QCoro::Task<std::optional<QString>> partUpload(QString filePath, qint64 fileSize, QString token,
                                               std::optional<QString> key, QPointer<PutController> controller,
                                               ObjectStorageSettings settings) {
    // The bucket is part of the URL and is known only from the token, so a token without one fails
    // before any request is made.
    const std::optional<QString> bucket = ObjectStorageClient::bucketOfToken(token);
    if (!bucket) {
        throw ObjectStorageError(QStringLiteral("对象存储上传失败：上传凭证无效"));
    }
    // URL-safe base64 keeps slashes in the key out of the path: "a/b" becomes "YS9i". "~" takes
    // the place of an absent key.
    const QString encodedKey =
        key ? QString::fromLatin1(key->toUtf8().toBase64(QByteArray::Base64UrlEncoding))
            : QStringLiteral("~");
    QString base = settings.uploadUrl;
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    const QString objectUrl = base + QStringLiteral("/buckets/") +
                              QString::fromLatin1(QUrl::toPercentEncoding(*bucket)) +
                              QStringLiteral("/objects/") + encodedKey + QStringLiteral("/uploads");
    auto run = std::make_shared<PartRun>();
    run->filePath = filePath;
    run->fileSize = fileSize;
    // Rounds up: 10 bytes in parts of 4 give 13 / 4 = 3 parts, 8 bytes give 11 / 4 = 2.
    run->partCount = int((fileSize + settings.partSize - 1) / settings.partSize);
    run->authorization = QStringLiteral("UpToken ") + token;
    // Filled in advance because workers write by index, in whatever order their parts finish.
    for (int i = 0; i < run->partCount; ++i) {
        run->etags.append(QString());
        run->sent.append(0);
    }

    checkCancelled(controller);
    QNetworkRequest initiate = storageRequest(objectUrl, settings);
    initiate.setRawHeader("Authorization", run->authorization.toUtf8());
    QNetworkReply* initReply = storageNetwork().post(initiate, QByteArray());
    QCoro::Task<StorageReply> initiating = exchange(initReply, controller);
    const StorageReply init = co_await initiating;
    const QString uploadId = init.json.value(QStringLiteral("uploadId")).toString();
    // No upload has been opened as far as is known here, so this throws directly, without the
    // deleting request below.
    if (!succeeded(init) || uploadId.isEmpty()) {
        throw ObjectStorageError(succeeded(init) ? QStringLiteral("对象存储上传失败：未返回uploadId")
                                                 : storageMessage(init),
                                 init.status);
    }
    run->uploadsUrl = objectUrl + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(uploadId));

    std::vector<QCoro::Task<void>> workers;
    // No more workers than parts, and at least one even if the setting is 0.
    const int parallel = qMax(1, qMin(settings.maxPartsInFlight, run->partCount));
    for (int i = 0; i < parallel; ++i) {
        // A QCoro task starts running when it is called, so the workers are all under way before
        // the first is awaited.
        workers.push_back(partWorker(run, controller, settings));
    }
    // Waits for all workers even after a failure, so no part is still in flight when the upload is
    // completed or deleted.
    for (QCoro::Task<void>& worker : workers) {
        co_await worker;
    }

    if (!run->failed) {
        // Listed by ascending part number, not in the order the parts finished; ordered_json keeps
        // partNumber ahead of etag.
        nlohmann::ordered_json parts = nlohmann::ordered_json::array();
        for (int i = 0; i < run->partCount; ++i) {
            parts.push_back({{"partNumber", i + 1}, {"etag", run->etags[i].toStdString()}});
        }
        QNetworkRequest complete = storageRequest(run->uploadsUrl, settings);
        complete.setRawHeader("Authorization", run->authorization.toUtf8());
        complete.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        const QByteArray body = QByteArray::fromStdString(nlohmann::ordered_json{{"parts", parts}}.dump());
        QNetworkReply* completeReply = storageNetwork().post(complete, body);
        QCoro::Task<StorageReply> completing = exchange(completeReply, controller);
        const StorageReply done = co_await completing;
        if (succeeded(done)) {
            co_return keyOf(done);
        }
        // A refused completion falls through to the deletion below, like a failed part.
        run->failure = storageMessage(done);
        run->failureStatus = done.status;
    }
    // The storage keeps unfinished parts until told otherwise.
    QNetworkRequest abort = storageRequest(run->uploadsUrl, settings);
    abort.setRawHeader("Authorization", run->authorization.toUtf8());
    QNetworkReply* abortReply = storageNetwork().deleteResource(abort);
    // Passed without the controller: after a cancel, _track would abort this request at once. Its
    // own outcome is ignored, and the recorded failure is what gets thrown.
    QCoro::Task<StorageReply> aborting = exchange(abortReply, nullptr);
    co_await aborting;
    throw ObjectStorageError(run->failure, run->failureStatus);
}

} // namespace

void PutController::cancel() {
    _cancelled = true;
    // A copy is walked because abort finishes a reply on the spot, which can resume exchange and
    // make _untrack change _replies during the loop.
    const auto replies = _replies;
    for (const QPointer<QNetworkReply>& reply : replies) {
        if (reply) {
            reply->abort();
        }
    }
}

void PutController::_track(QNetworkReply* reply) {
    _replies.append(reply);
    // Catches a request started after cancel had already walked the list.
    if (_cancelled) {
        reply->abort();
    }
}

void PutController::_untrack(QNetworkReply* reply) {
    // Also drops entries whose reply has been destroyed in the meantime.
    _replies.removeIf([reply](const QPointer<QNetworkReply>& r) { return !r || r == reply; });
}

void PutController::_report(qint64 sent, qint64 total) {
    Q_EMIT progress(sent, total);
}

ObjectStorageError::ObjectStorageError(const QString& message, int httpStatus)
    : std::runtime_error(message.toStdString()), _httpStatus(httpStatus) {}

// Reads the bucket from the token's last colon-separated field, URL-safe base64 of a JSON policy.
// A scope of "photos:cat.png" gives "photos", and so does "photos" alone. Undecodable data leaves
// the scope empty and gives no bucket.
std::optional<QString> ObjectStorageClient::bucketOfToken(const QString& token) {
    const QStringList parts = token.split(QLatin1Char(':'));
    if (parts.size() < 3) {
        return std::nullopt;
    }
    const QByteArray policy = QByteArray::fromBase64(parts.last().toLatin1(), QByteArray::Base64UrlEncoding);
    const QJsonObject json = QJsonDocument::fromJson(policy).object();
    const QString scope = json.value(QStringLiteral("scope")).toString();
    const QString bucket = scope.section(QLatin1Char(':'), 0, 0);
    if (bucket.isEmpty()) {
        return std::nullopt;
    }
    return bucket;
}

QCoro::Task<std::optional<QString>> ObjectStorageClient::put(QString filePath, QString token,
                                                             std::optional<QString> key,
                                                             QPointer<PutController> controller,
                                                             ObjectStorageSettings settings) {
    if (settings.uploadUrl.isEmpty()) {
        throw ObjectStorageError(QStringLiteral("对象存储上传失败：未配置上传地址"));
    }
    const QFileInfo info(filePath);
    if (!info.isFile()) {
        throw ObjectStorageError(QStringLiteral("对象存储上传失败：无法读取文件"));
    }
    const qint64 size = info.size();
    // The limit itself still goes as a form; partUpload starts one byte above it.
    if (size <= settings.formUploadLimit) {
        QCoro::Task<std::optional<QString>> uploading =
            formUpload(filePath, token, key, controller, settings);
        const std::optional<QString> stored = co_await uploading;
        co_return stored;
    }
    QCoro::Task<std::optional<QString>> uploading =
        partUpload(filePath, size, token, key, controller, settings);
    const std::optional<QString> stored = co_await uploading;
    co_return stored;
}
