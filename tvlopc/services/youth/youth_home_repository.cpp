/*
 * Wraps the portal's HTTP calls as typed coroutines. Each method builds its request, sends it
 * through _request and converts the JSON reply with YouthValues or YouthPage. _request is the one
 * place that separates success from failure: status 200 yields the data, anything else is thrown
 * as a YouthApiException. Callers can pass a caught exception to youthFailureText for a message,
 * or to youthDefiniteRefusal to learn whether the server clearly said no. That distinction matters
 * for claims and registrations, where an unclear failure may hide a request that was carried out.
 */
#include "services/youth/youth_home_repository.h"

#include "data/http/http.h"

namespace {

// An absent value becomes JSON null. The list methods that use these helpers pass their body
// through YouthValues::nonNullMap before sending it.
Json yhrOptional(const std::optional<QString>& v) {
    return v ? Json(JsonUtil::s(*v)) : Json();
}

Json yhrOptional(const std::optional<qint64>& v) {
    return v ? Json(*v) : Json();
}

} // namespace

// The base class is initialised first, so message is still whole when it is converted for what()
// and can be moved into _message afterwards.
YouthApiException::YouthApiException(QString message, bool network)
    : std::runtime_error(message.toStdString()), _message(std::move(message)), _network(network) {}

// Rethrows the stored exception to find its type again. YouthApiException derives from
// std::runtime_error, so its handler has to come before the one for std::exception. The pointer
// must hold an exception, since rethrowing a null one is undefined.
QString youthFailureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const YouthApiException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("请求未完成，请稍后重试");
    }
}

// True only for a YouthApiException that is not marked as a network failure. For a network failure
// the text is written to message all the same, while other exceptions leave it untouched, so
// callers should go by the return value. message must not be null.
bool youthDefiniteRefusal(const std::exception_ptr& error, QString* message) {
    try {
        std::rethrow_exception(error);
    } catch (const YouthApiException& e) {
        *message = e.message();
        return !e.isNetwork();
    } catch (...) {
        return false;
    }
}

// The one shared instance, created on first use. It is const, which is why the request methods are
// const as well.
const YouthHomeRepository& YouthHomeRepository::instance() {
    static const YouthHomeRepository repository;
    return repository;
}

YouthApiException YouthHomeRepository::_failureOf(int status, const QString& message, bool transportFailure) {
    QString text = message.trimmed();
    // A message of blanks only counts as none, so the exception carries a readable text in either
    // case.
    if (text.isEmpty()) {
        text = QStringLiteral("请求未完成，请稍后重试");
    }
    // Only a business status in a reply that was read is a definite answer. A gateway error,
    // a dropped connection or an unreadable body may hide a request the server did process.
    const bool network = status == -1 || status == 600 || transportFailure;
    // Example: status 403 with no transport failure gives network = false, which
    // youthDefiniteRefusal reports as a refusal. The same status with transportFailure set stays
    // undecided.
    return YouthApiException(text, network);
}

// Exceptions thrown by Http::request itself pass through unchanged; they are not
// YouthApiExceptions, so youthDefiniteRefusal answers false for them.
QCoro::Task<Json> YouthHomeRepository::_request(API api, Json body) {
    HttpRequestArgs args;
    args.data = std::move(body);
    QCoro::Task<ResponseEntity> sending = Http::request(std::move(api), std::move(args));
    ResponseEntity reply = co_await std::move(sending);
    // Only 200 counts as success; another 2xx status would be thrown as a failure too.
    if (reply.status == 200) {
        co_return std::move(reply.data);
    }
    throw _failureOf(reply.status, reply.message, reply.failureKind != HttpFailureKind::none);
}

QCoro::Task<YouthHomeEntity> YouthHomeRepository::getHome() const {
    QCoro::Task<Json> req = _request(API::getYouthHome());
    const Json data = co_await std::move(req);
    co_return YouthValues::record<YouthHomeEntity>(data);
}

QCoro::Task<YouthRegionCatalogEntity> YouthHomeRepository::getRegions() const {
    QCoro::Task<Json> req = _request(API::getYouthRegions());
    const Json data = co_await std::move(req);
    co_return YouthValues::record<YouthRegionCatalogEntity>(data);
}

// Fetches one page of contents with a fixed size of 10. A caller that works out whether more pages
// follow has to count with that size.
QCoro::Task<YouthPage<YouthContentSummaryEntity>> YouthHomeRepository::getContents(
    QString contentType, int page, QString regionCode, std::optional<QString> districtCode, QString sortType,
    std::optional<qint64> venueTypeId) const {
    Json body = Json::object();
    body["contentType"] = JsonUtil::s(contentType);
    body["page"] = page;
    body["pageSize"] = 10;
    body["regionCode"] = JsonUtil::s(regionCode);
    body["districtCode"] = yhrOptional(districtCode);
    body["venueTypeId"] = yhrOptional(venueTypeId);
    // This method takes no venue and no keyword, so both keys are null in the body before
    // nonNullMap sees it.
    body["venueId"] = nullptr;
    body["sortType"] = JsonUtil::s(sortType);
    body["keyword"] = nullptr;
    QCoro::Task<Json> req = _request(API::getYouthContentList(), YouthValues::nonNullMap(body));
    const Json data = co_await std::move(req);
    // The page gets the record function as its converter, so the item type is named here and not
    // inside YouthPage.
    co_return YouthPage<YouthContentSummaryEntity>::fromJson(data, &YouthValues::record<YouthContentSummaryEntity>);
}

QCoro::Task<YouthContentDetailEntity> YouthHomeRepository::getContent(qint64 contentId) const {
    QCoro::Task<Json> req = _request(API::getYouthContent(contentId));
    const Json data = co_await std::move(req);
    co_return YouthValues::record<YouthContentDetailEntity>(data);
}

// requestNo comes from the caller and is sent as it is. Nothing here creates or repeats it, so a
// caller that tries again decides whether the same number is used.
QCoro::Task<YouthClaimResultEntity> YouthHomeRepository::claim(qint64 contentId, QString requestNo) const {
    Json body = Json::object();
    body["requestNo"] = JsonUtil::s(requestNo);
    QCoro::Task<Json> req = _request(API::claimYouthContent(contentId), std::move(body));
    const Json data = co_await std::move(req);
    co_return YouthValues::record<YouthClaimResultEntity>(data);
}

QCoro::Task<YouthPage<YouthVenueSummaryEntity>> YouthHomeRepository::getVenues(
    bool openOnly, int page, QString regionCode, std::optional<qint64> venueTypeId,
    std::optional<QString> districtCode) const {
    Json body = Json::object();
    body["page"] = page;
    body["pageSize"] = 10;
    body["regionCode"] = JsonUtil::s(regionCode);
    body["districtCode"] = yhrOptional(districtCode);
    body["venueTypeId"] = yhrOptional(venueTypeId);
    body["operatorId"] = nullptr;
    // openOnly is always sent, false included, unlike the optional filters above it. The sort
    // order is fixed for venues, whereas getContents takes it from the caller.
    body["openOnly"] = openOnly;
    body["sortType"] = "comprehensive";
    body["keyword"] = nullptr;
    QCoro::Task<Json> req = _request(API::getYouthVenueList(), YouthValues::nonNullMap(body));
    const Json data = co_await std::move(req);
    co_return YouthPage<YouthVenueSummaryEntity>::fromJson(data, &YouthValues::record<YouthVenueSummaryEntity>);
}

QCoro::Task<YouthVenueDetailEntity> YouthHomeRepository::getVenue(qint64 venueId) const {
    QCoro::Task<Json> req = _request(API::getYouthVenue(venueId));
    const Json data = co_await std::move(req);
    co_return YouthValues::record<YouthVenueDetailEntity>(data);
}

// Follow and unfollow are two endpoints that differ only in the API chosen. The wanted state goes
// to boolValue together with the reply, and the result is what the caller should show.
QCoro::Task<bool> YouthHomeRepository::setFollow(qint64 venueId, bool follow) const {
    API api = follow ? API::followYouthVenue(venueId) : API::unfollowYouthVenue(venueId);
    QCoro::Task<Json> req = _request(std::move(api));
    const Json data = co_await std::move(req);
    co_return YouthValues::boolValue(data, follow);
}

QCoro::Task<YouthPage<YouthRightItemEntity>> YouthHomeRepository::getRights(std::optional<QString> contentType,
                                                                             int page,
                                                                             std::optional<QString> status) const {
    Json body = Json::object();
    body["page"] = page;
    // Rights come 8 to a page, as follows do, while contents and venues use 10.
    body["pageSize"] = 8;
    body["contentType"] = yhrOptional(contentType);
    body["status"] = yhrOptional(status);
    QCoro::Task<Json> req = _request(API::getYouthRightList(), YouthValues::nonNullMap(body));
    const Json data = co_await std::move(req);
    co_return YouthPage<YouthRightItemEntity>::fromJson(data, &YouthValues::record<YouthRightItemEntity>);
}

QCoro::Task<YouthRightDetailEntity> YouthHomeRepository::getRight(qint64 rightId) const {
    QCoro::Task<Json> req = _request(API::getYouthRight(rightId));
    const Json data = co_await std::move(req);
    co_return YouthValues::record<YouthRightDetailEntity>(data);
}

QCoro::Task<YouthCredentialEntity> YouthHomeRepository::getCredential(qint64 rightId) const {
    QCoro::Task<Json> req = _request(API::getYouthCredential(rightId));
    const Json data = co_await std::move(req);
    co_return YouthValues::record<YouthCredentialEntity>(data);
}

// The reply is a plain list without paging. The fields keep the order in which listValue gives
// them.
QCoro::Task<QList<YouthActivityFieldEntity>> YouthHomeRepository::getActivityForm(qint64 activityId) const {
    QCoro::Task<Json> req = _request(API::getYouthActivityForm(activityId));
    const Json data = co_await std::move(req);
    QList<YouthActivityFieldEntity> fields;
    for (const Json& item : YouthValues::listValue(data)) {
        fields.append(YouthValues::record<YouthActivityFieldEntity>(item));
    }
    co_return fields;
}

// Turns the answers from an object keyed by field id into a list of pairs: {"7": "A"} becomes
// [{"fieldId": "7", "value": "A"}]. The ids stay text because JSON keys are text, and each value
// keeps its JSON type.
QCoro::Task<YouthRegistrationResultEntity> YouthHomeRepository::registerActivity(qint64 activityId, QString requestNo,
                                                                                  Json answers) const {
    // Starts as an array so that answers that are null or not an object are sent as an empty list
    // and not as null.
    Json list = Json::array();
    if (answers.is_object()) {
        for (auto it = answers.begin(); it != answers.end(); ++it) {
            list.push_back({{"fieldId", it.key()}, {"value", it.value()}});
        }
    }
    Json body = Json::object();
    body["requestNo"] = JsonUtil::s(requestNo);
    body["answers"] = std::move(list);
    QCoro::Task<Json> req = _request(API::registerYouthActivity(activityId), std::move(body));
    const Json data = co_await std::move(req);
    co_return YouthValues::record<YouthRegistrationResultEntity>(data);
}

QCoro::Task<YouthRegistrationResultEntity> YouthHomeRepository::getRegistration(qint64 registrationId) const {
    QCoro::Task<Json> req = _request(API::getYouthRegistration(registrationId));
    const Json data = co_await std::move(req);
    co_return YouthValues::record<YouthRegistrationResultEntity>(data);
}

QCoro::Task<YouthPage<YouthVenueSummaryEntity>> YouthHomeRepository::getFollows(int page) const {
    // The body holds no optional value, so it goes out without nonNullMap.
    Json body = {{"page", page}, {"pageSize", 8}};
    QCoro::Task<Json> req = _request(API::getYouthFollowList(), std::move(body));
    const Json data = co_await std::move(req);
    co_return YouthPage<YouthVenueSummaryEntity>::fromJson(data, &YouthValues::record<YouthVenueSummaryEntity>);
}

// Here the caller sets the page size, so it must stay the same from page to page or entries would
// be skipped or repeated.
QCoro::Task<YouthPage<YouthNotificationEntity>> YouthHomeRepository::getNotifications(int page, int pageSize,
                                                                                       bool unreadOnly) const {
    Json body = {{"page", page}, {"pageSize", pageSize}, {"unreadOnly", unreadOnly}};
    QCoro::Task<Json> req = _request(API::getYouthNotificationList(), std::move(body));
    const Json data = co_await std::move(req);
    co_return YouthPage<YouthNotificationEntity>::fromJson(data, &YouthValues::record<YouthNotificationEntity>);
}

// Passes true to boolValue along with the reply, in the way setFollow passes the wanted state.
QCoro::Task<bool> YouthHomeRepository::markNotificationRead(qint64 notificationId) const {
    QCoro::Task<Json> req = _request(API::readYouthNotification(notificationId));
    const Json data = co_await std::move(req);
    co_return YouthValues::boolValue(data, true);
}

QCoro::Task<qint64> YouthHomeRepository::markAllNotificationsRead() const {
    QCoro::Task<Json> req = _request(API::readAllYouthNotifications());
    const Json data = co_await std::move(req);
    // Objects and lists have no whole-number reading.
    co_return data.is_structured() ? 0 : YouthValues::intValue(data, 0);
}

// One request answers the search as a single record, not as a YouthPage, so paging is read from
// the entity's own contents. The keyword is sent as given, without trimming or a check for an
// empty text.
QCoro::Task<YouthSearchResultEntity> YouthHomeRepository::search(QString keyword, int page, QString regionCode,
                                                                 int pageSize) const {
    Json body = Json::object();
    body["keyword"] = JsonUtil::s(keyword);
    body["regionCode"] = JsonUtil::s(regionCode);
    body["page"] = page;
    body["pageSize"] = pageSize;
    QCoro::Task<Json> req = _request(API::searchYouthHome(), std::move(body));
    const Json data = co_await std::move(req);
    co_return YouthValues::record<YouthSearchResultEntity>(data);
}
