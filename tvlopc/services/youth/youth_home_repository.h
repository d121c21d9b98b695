#pragma once
// The youth portal's only server access: one operation per /app/youth-home/ endpoint. Every
// operation sends one request, never retries, and either answers with a record or throws
// YouthApiException carrying the server's own words. The repository holds no state.
#include "data/http/api.h"
#include "entity/youth/youth_home_records.h"
#include "entity/youth/youth_right_records.h"
#include "entity/youth/youth_venue_records.h"
#include "services/youth/youth_values.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <exception>
#include <stdexcept>
#include <vector>

// A portal request that did not succeed. Its text form is the message alone.
class YouthApiException : public std::runtime_error {
public:
    // network: the request never got a definite answer (no reply, no network, a gateway or
    // transport failure, a reply that could not be read), so a claim or registration may have
    // reached the server and its request number must be kept.
    YouthApiException(QString message, bool network);
    const QString& message() const { return _message; }
    bool isNetwork() const { return _network; }
    QString toString() const { return _message; }

private:
    QString _message;
    bool _network;
};

// The text a view shows for a failure: a portal failure's message, another error's own text.
QString youthFailureText(const std::exception_ptr& error);
// True when the server answered with a refusal (its text in message): the request number is
// spent. False when the outcome stayed open.
bool youthDefiniteRefusal(const std::exception_ptr& error, QString* message);

// One page of a portal list.
template <class T> struct YouthPage {
    qint64 currentPage = 1;
    qint64 totalPage = 1; // 0 or less passed on; users clamp it to at least 1
    qint64 totalCount = 0;
    std::optional<qint64> unreadCount; // only when the reply has the key
    QList<T> list;

    static YouthPage fromJson(const Json& data, const std::function<T(const Json&)>& item) {
        const Json map = YouthValues::mapValue(data);
        YouthPage page;
        auto field = [&](const char* key) -> const Json& {
            static const Json null;
            auto it = map.find(key);
            return it == map.end() ? null : *it;
        };
        page.currentPage = YouthValues::intValue(field("currentPage"), 1);
        page.totalPage = YouthValues::intValue(field("totalPage"), 1);
        page.totalCount = YouthValues::intValue(field("totalCount"), 0);
        if (map.contains("unreadCount")) {
            page.unreadCount = YouthValues::intValue(field("unreadCount"), 0);
        }
        const Json& list = field("list");
        if (list.is_array()) {
            for (const Json& e : list) {
                page.list.append(item(YouthValues::mapValue(e)));
            }
        }
        return page;
    }
};

class YouthHomeRepository {
public:
    static const YouthHomeRepository& instance();

    QCoro::Task<YouthHomeEntity> getHome() const;
    QCoro::Task<YouthRegionCatalogEntity> getRegions() const;
    QCoro::Task<YouthPage<YouthContentSummaryEntity>> getContents(QString contentType, int page, QString regionCode,
                                                                   std::optional<QString> districtCode,
                                                                   QString sortType,
                                                                   std::optional<qint64> venueTypeId) const;
    QCoro::Task<YouthContentDetailEntity> getContent(qint64 contentId) const;
    QCoro::Task<YouthClaimResultEntity> claim(qint64 contentId, QString requestNo) const;
    QCoro::Task<YouthPage<YouthVenueSummaryEntity>> getVenues(bool openOnly, int page, QString regionCode,
                                                               std::optional<qint64> venueTypeId,
                                                               std::optional<QString> districtCode = std::nullopt) const;
    QCoro::Task<YouthVenueDetailEntity> getVenue(qint64 venueId) const;
    QCoro::Task<bool> setFollow(qint64 venueId, bool follow) const;
    QCoro::Task<YouthPage<YouthRightItemEntity>> getRights(std::optional<QString> contentType, int page,
                                                            std::optional<QString> status) const;
    QCoro::Task<YouthRightDetailEntity> getRight(qint64 rightId) const;
    QCoro::Task<YouthCredentialEntity> getCredential(qint64 rightId) const;
    QCoro::Task<QList<YouthActivityFieldEntity>> getActivityForm(qint64 activityId) const;
    // answers: field id to value, sent in the map's order.
    QCoro::Task<YouthRegistrationResultEntity> registerActivity(qint64 activityId, QString requestNo,
                                                                Json answers) const;
    QCoro::Task<YouthRegistrationResultEntity> getRegistration(qint64 registrationId) const;
    QCoro::Task<YouthPage<YouthVenueSummaryEntity>> getFollows(int page) const;
    QCoro::Task<YouthPage<YouthNotificationEntity>> getNotifications(int page, int pageSize, bool unreadOnly) const;
    QCoro::Task<bool> markNotificationRead(qint64 notificationId) const;
    QCoro::Task<qint64> markAllNotificationsRead() const;
    QCoro::Task<YouthSearchResultEntity> search(QString keyword, int page, QString regionCode, int pageSize = 8) const;

    // Sends one request; the envelope's data on status 200, else YouthApiException.
    static QCoro::Task<Json> _request(API api, Json body = nullptr);
    // The failure an envelope stands for (status other than 200).
    static YouthApiException _failureOf(int status, const QString& message, bool transportFailure);
};
