/*
 * Turns server replies into ResponseEntity and PageEntity values and back into JSON, with opposite
 * attitudes to bad input. The reply envelope is lenient: a status or message that is missing or
 * does not convert leaves the default, and a reply that is no object gives a default entity with
 * status -1. The paging envelope is strict: the first missing or mistyped key throws.
 */
#include "data/http/response_entity.h"

#include "generated/json/json_convert.h"

#include <climits>

QString httpFailureKindText(HttpFailureKind kind) {
    const char* name = "none";
    switch (kind) {
    case HttpFailureKind::none:
        name = "none";
        break;
    case HttpFailureKind::invalidResponse:
        name = "invalidResponse";
        break;
    case HttpFailureKind::serverUnavailable:
        name = "serverUnavailable";
        break;
    case HttpFailureKind::canceled:
        name = "canceled";
        break;
    case HttpFailureKind::connection:
        name = "connection";
        break;
    case HttpFailureKind::certificate:
        name = "certificate";
        break;
    case HttpFailureKind::timeout:
        name = "timeout";
        break;
    case HttpFailureKind::noNetwork:
        name = "noNetwork";
        break;
    case HttpFailureKind::unknown:
        name = "unknown";
        break;
    }
    return QStringLiteral("HttpFailureKind.") + QLatin1String(name);
}

QString ResponseEntity::messageOf(const Json& json) {
    if (!json.is_object()) {
        return {};
    }
    if (auto it = json.find("message"); it != json.end()) {
        if (auto v = jsonConvert().convert<QString>(*it)) {
            return *v;
        }
    }
    return {};
}

ResponseEntity ResponseEntity::fromJson(const Json& json) {
    // The copy lets the moving overload take data out without changing the caller's reply.
    Json copy = json;
    return fromJson(std::move(copy));
}

ResponseEntity ResponseEntity::fromJson(Json&& json) {
    ResponseEntity r;
    if (!json.is_object()) {
        return r;
    }
    if (auto it = json.find("status"); it != json.end()) {
        // The range is checked on 64 bits before narrowing: 4294967496 (2^32 + 200) would
        // typically narrow to 200 and pass for success, so it is dropped and status stays -1.
        if (auto v = jsonConvert().convert<qint64>(*it); v && *v >= INT_MIN && *v <= INT_MAX) {
            r.status = static_cast<int>(*v);
        }
    }
    r.message = messageOf(json);
    if (auto it = json.find("data"); it != json.end()) {
        r.data = std::move(*it);
    }
    return r;
}

Json ResponseEntity::toJson() const {
    Json j = Json::object();
    j["status"] = status;
    j["message"] = JsonUtil::s(message);
    j["data"] = data;
    return j;
}

QString ResponseEntity::toString() const {
    // The three texts go into one arg call, which replaces their places in a single pass. With
    // chained calls a "%3" inside the message would be taken for a placeholder.
    return QStringLiteral("ResponseEntity{status: %1, message: %2, data: %3, failureKind: %4}")
        .arg(status)
        .arg(message, JsonUtil::dumpQ(data), httpFailureKindText(failureKind));
}

namespace {
// Stricter than the status of the envelope: the text "3" and the float 3.0 both throw here.
qint64 requiredInt(const Json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer()) {
        throw PageEntityFormatError(std::string("分页数据格式错误: ") + key);
    }
    return it->get<qint64>();
}
} // namespace

void PageEntity::readJson(const Json& json) {
    if (!json.is_object()) {
        throw PageEntityFormatError("分页数据格式错误: 不是对象");
    }
    // The order decides what a failure leaves behind: with a bad list the first three fields are
    // already new, while list and totalCount are still the old ones.
    currentPage = requiredInt(json, "currentPage");
    pageSize = requiredInt(json, "pageSize");
    totalPage = requiredInt(json, "totalPage");
    auto it = json.find("list");
    if (it == json.end() || !it->is_array()) {
        throw PageEntityFormatError("分页数据格式错误: list");
    }
    list = *it;
    totalCount = requiredInt(json, "totalCount");
}

PageEntity PageEntity::fromJson(const Json& json) {
    PageEntity p;
    p.readJson(json);
    return p;
}

Json PageEntity::toJson() const {
    Json j = Json::object();
    j["currentPage"] = currentPage;
    j["pageSize"] = pageSize;
    j["totalPage"] = totalPage;
    j["list"] = list;
    j["totalCount"] = totalCount;
    return j;
}
