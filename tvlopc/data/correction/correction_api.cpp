/*
 * Turns each correction operation into one HTTP request and its reply into an entity. The
 * operations build an action path and a body, and _request picks the method, sends it and throws a
 * CorrectionApiError for any status but 200. The balance takes its own road through the user
 * information request. Replies of the wrong shape end in a conversion error instead, so callers
 * must expect both kinds.
 */
#include "data/correction/correction_api.h"

#include "data/http/http.h"
#include "generated/json/json_convert.h"

namespace {

// The reply's data is not of the shape the operation reads.
[[noreturn]] void malformed(const char* what) {
    throw JsonConvertError(QStringLiteral("纠错服务响应格式异常：") + QLatin1String(what));
}

// Builds the error from whatever the failed reply carries, starting from defaults: without an
// object as data, the code is UNKNOWN, there is no task and the default retry time stays. A reply
// with code "X" and retryForSeconds 5 gives X and 5.
CorrectionApiError errorOf(const ResponseEntity& reply) {
    QString code = QStringLiteral("UNKNOWN");
    std::optional<CorrectionTaskEntity> task;
    qint64 retry = CorrectionApiError::defaultRetryForSeconds;
    const Json& data = reply.data;
    if (data.is_object()) {
        if (auto it = data.find("code"); it != data.end() && !it->is_null()) {
            // A missing or null code keeps the default, but one of another type throws the
            // conversion error in place of the API error.
            if (!it->is_string()) {
                malformed("code");
            }
            code = QString::fromStdString(it->get<std::string>());
        }
        if (auto it = data.find("task"); it != data.end() && it->is_object()) {
            task = CorrectionTaskEntity::fromJson(*it);
        }
        // Only an integer is taken; 5.0 or "5" leaves the default retry time.
        if (auto it = data.find("retryForSeconds"); it != data.end() && it->is_number_integer()) {
            retry = it->get<qint64>();
        }
    }
    return CorrectionApiError(code, reply.message, std::move(task), retry);
}

} // namespace

// The base class is initialised first, so message is read for what() before it is moved into the
// member.
CorrectionApiError::CorrectionApiError(QString code, QString message,
                                       std::optional<CorrectionTaskEntity> task, qint64 retryForSeconds)
    : std::runtime_error(message.toStdString()), code(std::move(code)), message(std::move(message)),
      task(std::move(task)), retryForSeconds(retryForSeconds) {}

CorrectionApiError CorrectionApiError::balanceUnavailable() {
    return CorrectionApiError(QStringLiteral("BALANCE_UNAVAILABLE"), QStringLiteral("积分余额暂未获取"));
}

CorrectionApiError CorrectionApiError::invalidTask() {
    return CorrectionApiError(QStringLiteral("INVALID_TASK"), QStringLiteral("任务响应不匹配，请重新查询"));
}

CorrectionApiError CorrectionApiError::invalidQuote() {
    return CorrectionApiError(QStringLiteral("INVALID_QUOTE"), QStringLiteral("报价与正文不匹配，请重试"));
}

QCoro::Task<Json> CorrectionApi::_request(QStringList action, Json body, Json query) {
    // The body alone selects the method: null sends a GET, anything else a POST, even an empty
    // object. It must be tested before it is moved into the arguments.
    const QString method = body.is_null() ? QStringLiteral("get") : QStringLiteral("post");
    const API api = API::correctionV2(action, method);
    HttpRequestArgs args;
    args.data = std::move(body);
    args.queryParameters = std::move(query);
    const ResponseEntity reply = co_await Http::request(api, std::move(args));
    if (reply.status != 200) {
        throw errorOf(reply);
    }
    co_return reply.data;
}

QCoro::Task<QList<CorrectionTierEntity>> CorrectionApi::catalog() const {
    const QStringList action{QStringLiteral("catalog")};
    // A default-constructed Json is null, which makes this a GET without a body.
    Json none;
    Json noQuery;
    const Json data = co_await _request(action, std::move(none), std::move(noQuery));
    // Checked first, because iterating over an object would walk its values and a null would pass
    // as an empty catalog.
    if (!data.is_array()) {
        malformed("catalog");
    }
    QList<CorrectionTierEntity> tiers;
    tiers.reserve(qsizetype(data.size()));
    for (const Json& e : data) {
        tiers.append(CorrectionTierEntity::fromJson(e));
    }
    co_return tiers;
}

QCoro::Task<CorrectionQuoteEntity> CorrectionApi::quote(QString tierId, QString text) const {
    Json body = {{"tierId", JsonUtil::s(tierId)}, {"text", JsonUtil::s(text)}};
    const QStringList action{QStringLiteral("quotes")};
    Json noQuery;
    const Json data = co_await _request(action, std::move(body), std::move(noQuery));
    co_return CorrectionQuoteEntity::fromJson(data);
}

QCoro::Task<CorrectionTaskEntity> CorrectionApi::submit(CorrectionSubmitBody body) const {
    Json json = {{"clientRequestId", JsonUtil::s(body.clientRequestId)},
                 {"quoteId", JsonUtil::s(body.quoteId)},
                 {"tierId", JsonUtil::s(body.tierId)},
                 {"text", JsonUtil::s(body.text)},
                 {"bookId", JsonUtil::s(body.bookId)},
                 {"chapterId", JsonUtil::s(body.chapterId)}};
    const QStringList action{QStringLiteral("tasks")};
    Json noQuery;
    const Json data = co_await _request(action, std::move(json), std::move(noQuery));
    co_return CorrectionTaskEntity::fromJson(data);
}

QCoro::Task<CorrectionTaskEntity> CorrectionApi::task(QString taskId) const {
    const QStringList action{QStringLiteral("tasks"), taskId};
    Json none;
    Json noQuery;
    const Json data = co_await _request(action, std::move(none), std::move(noQuery));
    co_return CorrectionTaskEntity::fromJson(data);
}

QCoro::Task<CorrectionTaskEntity> CorrectionApi::byRequest(QString clientRequestId, QString quoteId) const {
    // Stays null without a quote id, so that no empty quoteId parameter is sent.
    Json query = nullptr;
    if (!quoteId.isEmpty()) {
        query = {{"quoteId", JsonUtil::s(quoteId)}};
    }
    const QStringList action{QStringLiteral("tasks"), QStringLiteral("by-request"), clientRequestId};
    Json none;
    const Json data = co_await _request(action, std::move(none), std::move(query));
    co_return CorrectionTaskEntity::fromJson(data);
}

QCoro::Task<CorrectionResultEntity> CorrectionApi::result(QString taskId) const {
    const QStringList action{QStringLiteral("tasks"), taskId, QStringLiteral("result")};
    Json none;
    Json noQuery;
    const Json data = co_await _request(action, std::move(none), std::move(noQuery));
    co_return CorrectionResultEntity::fromJson(data);
}

QCoro::Task<CorrectionTaskEntity> CorrectionApi::cancel(QString taskId) const {
    // The server expects a JSON body even though the cancel carries no fields.
    const QStringList action{QStringLiteral("tasks"), taskId, QStringLiteral("cancel")};
    // An empty object, not null: null would turn the cancel into a GET.
    Json empty = Json::object();
    Json noQuery;
    const Json data = co_await _request(action, std::move(empty), std::move(noQuery));
    co_return CorrectionTaskEntity::fromJson(data);
}

// Reads the points from the user record's gold field. A balance of 0 is a valid answer; a status
// other than 200, or a missing or non-integer field, throws balanceUnavailable, so that an unknown
// balance is not mistaken for zero.
QCoro::Task<qint64> CorrectionApi::balance() const {
    const API& api = API::getUserInfo();
    HttpRequestArgs args;
    const ResponseEntity reply = co_await Http::request(api, std::move(args));
    if (reply.status == 200 && reply.data.is_object()) {
        if (auto it = reply.data.find("gold"); it != reply.data.end() && it->is_number_integer()) {
            co_return it->get<qint64>();
        }
    }
    throw CorrectionApiError::balanceUnavailable();
}
