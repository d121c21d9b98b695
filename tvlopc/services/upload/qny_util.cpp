/*
 * Takes a picture from a local file to a confirmed object in storage. QnyResourceUpload::run
 * fetches a token, passes file, token and optional key to QnyUtil::upload, and confirms with the
 * key that the storage returned. Each step uses the previous step's answer, so the order is fixed,
 * and the first failure ends the run with its text in result.message.
 */
#include "services/upload/qny_util.h"

#include "config/deployment_config.h"
#include "data/http/http.h"
#include "platform/object_storage/object_storage_client.h"
#include "utils/image/image_validation_util.h"

#include <QFileInfo>

QCoro::Task<std::optional<QString>> QnyUtil::upload(QString file, QString token, std::optional<QString> key,
                                                    QPointer<PutController> putController) {
    QCoro::Task<ImageValidationResult> validating = ImageValidationUtil::validateFile(file);
    // The validation result is dropped; only an exception matters, and it leaves this coroutine
    // before the put is created.
    co_await validating;
    ObjectStorageSettings settings;
    settings.uploadUrl = DeploymentConfig::instance().objectStorageUploadUrl;
    QCoro::Task<std::optional<QString>> putting =
        ObjectStorageClient::put(file, token, key, putController, settings);
    const std::optional<QString> stored = co_await putting;
    co_return stored;
}

Json QnyResourceUpload::tokenQuery(const QnyResourceRequest& r) {
    Json query = Json::object();
    query["resourceType"] = JsonUtil::s(r.resourceType);
    // The query omits a missing businessId, while confirmBody sends it as an empty string.
    if (r.businessId) {
        query["businessId"] = JsonUtil::s(*r.businessId);
    }
    query["resourceId"] = JsonUtil::s(r.resourceId);
    query["ext"] = JsonUtil::s(r.ext);
    return query;
}

Json QnyResourceUpload::confirmBody(const QnyResourceRequest& r, const QString& key, qint64 sizeBytes) {
    Json body = Json::object();
    body["resourceId"] = JsonUtil::s(r.resourceId);
    body["resourceType"] = JsonUtil::s(r.resourceType);
    body["businessId"] = JsonUtil::s(r.businessId.value_or(QString()));
    body["qiniuKey"] = JsonUtil::s(key);
    body["sizeBytes"] = sizeBytes;
    body["mimeType"] = JsonUtil::s(r.mimeType);
    body["sha256"] = JsonUtil::s(r.sha256);
    return body;
}

QString QnyResourceUpload::mimeTypeForExt(const QString& ext) {
    // Lowercasing makes "PNG" give "image/png"; "jpg", an unknown extension or an empty one gives
    // "image/jpeg".
    const QString e = ext.toLower();
    if (e == QLatin1String("png") || e == QLatin1String("webp") || e == QLatin1String("gif")) {
        return QStringLiteral("image/") + e;
    }
    return QStringLiteral("image/jpeg");
}

QCoro::Task<QnyResourceResult> QnyResourceUpload::run(QnyResourceRequest request) {
    QnyResourceResult result;
    HttpRequestArgs tokenArgs;
    tokenArgs.queryParameters = tokenQuery(request);
    QCoro::Task<ResponseEntity> asking = Http::request(API::getQnyResourceToken(), std::move(tokenArgs));
    const ResponseEntity tokenReply = co_await asking;
    if (!tokenReply.isSuccess()) {
        result.message = tokenReply.message;
        co_return result;
    }
    // Stored before the token is checked, so the caller gets the reply's data even when the token
    // turns out unusable.
    result.tokenData = tokenReply.data;
    const Json& data = tokenReply.data;
    // A reply that is no object, a missing name and a value that is no string all read as none, so
    // a malformed reply ends as a token error instead of a JSON exception.
    const auto textAt = [&data](const char* name) -> std::optional<QString> {
        if (!data.is_object() || !data.contains(name) || !data[name].is_string()) {
            return std::nullopt;
        }
        return JsonUtil::q(data[name].get<std::string>());
    };
    const std::optional<QString> token = textAt("token");
    if (!token || token->trimmed().isEmpty()) {
        result.message = QStringLiteral("上传凭证错误");
        result.raised = true;
        co_return result;
    }
    // The key is optional: without one in the reply, upload receives none and the stored key comes
    // from the storage's answer.
    const std::optional<QString> key = textAt("key");

    std::optional<QString> stored;
    // Turns the exceptions of validation and storage into a result, which run's callers rely on
    // instead of catching.
    try {
        QCoro::Task<std::optional<QString>> uploading =
            QnyUtil::upload(request.file, *token, key, request.putController);
        stored = co_await uploading;
    } catch (const std::exception& e) {
        result.message = QString::fromUtf8(e.what());
        result.raised = true;
        co_return result;
    }
    if (!stored) {
        result.message = request.uploadFailedText;
        co_return result;
    }
    // Set before the confirmation, so a result with ok false can still carry a key, even after the
    // delete below.
    result.key = *stored;

    HttpRequestArgs confirmArgs;
    // The size is read from disk after the upload, so the file must still be there; QFileInfo
    // reports 0 for a missing one.
    confirmArgs.data = confirmBody(request, *stored, QFileInfo(request.file).size());
    QCoro::Task<ResponseEntity> confirming = Http::request(API::confirmQnyResource(), std::move(confirmArgs));
    const ResponseEntity confirmReply = co_await confirming;
    if (confirmReply.isSuccess()) {
        result.ok = true;
        result.confirmData = confirmReply.data;
        co_return result;
    }
    if (request.deleteWhenUnconfirmed) {
        HttpRequestArgs deleteArgs;
        Json body = Json::object();
        body["resourceType"] = JsonUtil::s(request.resourceType);
        body["businessId"] = JsonUtil::s(request.businessId.value_or(QString()));
        body["qiniuKey"] = JsonUtil::s(*stored);
        deleteArgs.data = body;
        QCoro::Task<ResponseEntity> deleting = Http::request(API::deleteQnyResource(), std::move(deleteArgs));
        // The delete's reply is ignored: the caller gets the confirmation's failure text whether
        // or not the object was removed.
        co_await deleting;
    }
    result.message = confirmReply.message;
    co_return result;
}
