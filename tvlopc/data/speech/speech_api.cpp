/*
 * Sends the speech calls through one shared coroutine, request, which checks the account session
 * before sending and again once the reply is in. catalog, create and task differ in their path
 * segments, body, query and signing; each awaits request and turns the JSON object it returns into
 * an entity. A failed check or a status other than 200 leaves as SpeechStateError, so no entity is
 * built from a refused reply.
 */
#include "data/speech/speech_api.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "tvlo_onnxruntime/src/speech_errors.h"
#include "utils/package_util.h"

QString SpeechApi::clientVersion() {
    return PackageUtil::runningVersion();
}

QCoro::Task<Json> SpeechApi::request(QStringList segments, Json body, Json query, bool sign) {
    Account& account = Account::instance();
    // Taken before the send, because the account can change while the coroutine is suspended.
    // isLogin and sessionReady alone could be true again by then, but for another session.
    const int generation = account.sessionGeneration();
    if (!account.isLogin() || !account.sessionReady()) {
        throw SpeechStateError(QStringLiteral("请先登录后使用语音朗读"));
    }
    // A null body selects GET, which is why catalog passes nullptr; a body of another kind, even
    // an empty object, makes it a POST.
    const QString method = body.is_null() ? QStringLiteral("get") : QStringLiteral("post");
    API api = API::speech(segments, method, sign);
    HttpRequestArgs args;
    args.data = std::move(body);
    args.queryParameters = std::move(query);
    QCoro::Task<ResponseEntity> sending = Http::request(std::move(api), std::move(args));
    const ResponseEntity reply = co_await std::move(sending);
    Account& now = Account::instance();
    if (now.sessionGeneration() != generation || !now.isLogin() || !now.sessionReady()) {
        throw SpeechStateError(QStringLiteral("账号已变更，请重新打开语音朗读"));
    }
    // A 200 reply whose data is not an object becomes an empty object, so fromJson is handed an
    // object in either case.
    if (reply.status == 200) {
        co_return reply.data.is_object() ? reply.data : Json::object();
    }
    throw SpeechStateError(reply.message.isEmpty() ? QStringLiteral("语音服务暂不可用") : reply.message);
}

QCoro::Task<SpeechCatalogEntity> SpeechApi::catalog() {
    Json query = Json::object();
    query["platform"] = platform;
    query["clientVersion"] = clientVersion().toStdString();
    QCoro::Task<Json> asking = request({QStringLiteral("catalog")}, nullptr, std::move(query), false);
    const Json data = co_await std::move(asking);
    co_return SpeechCatalogEntity::fromJson(data);
}

QCoro::Task<SpeechDownloadEntity> SpeechApi::create(Json task) {
    QCoro::Task<Json> asking = request({QStringLiteral("downloads")}, std::move(task), nullptr, true);
    const Json data = co_await std::move(asking);
    co_return SpeechDownloadEntity::fromJson(data);
}

QCoro::Task<SpeechDownloadEntity> SpeechApi::task(QString orderNo, QString action, QString installationId,
                                                  std::optional<QString> sha256, std::optional<QString> error) {
    Json body = Json::object();
    body["installationId"] = installationId.toStdString();
    if (sha256) {
        body["sha256"] = sha256->toStdString();
    }
    if (error) {
        body["error"] = error->toStdString();
    }
    // Each part is its own segment, percent-encoded: an order number from the server or from
    // tasks.json can never reach another path.
    QCoro::Task<Json> asking =
        request({QStringLiteral("downloads"), orderNo, action}, std::move(body), nullptr, false);
    const Json data = co_await std::move(asking);
    co_return SpeechDownloadEntity::fromJson(data);
}
