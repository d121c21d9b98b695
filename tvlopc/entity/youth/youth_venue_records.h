#pragma once
// The youth portal's venues and contents (service items, vouchers, activities), each in a list
// form and a detail form whose first keys are the list form's, and one page of search results.
// Fields start at the portal's own defaults, not absent.
#include "generated/json/json_fields.h"

#include <QList>
#include <QStringList>

namespace YouthLists {
// A new list without the entries that are empty once trimmed; the others keep their place
// and their text untrimmed.
QList<QString> withoutBlanks(const QList<QString>& entries);
} // namespace YouthLists

// The keys a venue has in lists and in its detail, in their order.
struct YouthVenueSummaryFields {
    qint64 id = 0;
    QString venueNo;
    QString venueName;
    qint64 operatorId = 0;
    QString operatorName;
    bool official = false; // tagged "官方认证"
    qint64 venueTypeId = 0;
    QString venueTypeName;
    QString cityCode;
    QString cityName;
    QString districtCode;
    QString districtName;
    QString address;
    QString coverResourceKey;
    QString summary;
    QList<QString> facilityTags; // without blank entries
    qint64 serviceCount = 0;
    qint64 voucherCount = 0;
    qint64 activityCount = 0;
    QString businessStatus; // "available", "open", "not_started", "suspended", "paused", ...
    QString businessStatusText;
    bool followed = false;
    bool canAcquire = false; // false: unavailableReason says why
    QString unavailableReason;

    template <class Self, class V> static void summaryFields(Self& s, const V& v) {
        v("id", s.id);
        v("venueNo", s.venueNo);
        v("venueName", s.venueName);
        v("operatorId", s.operatorId);
        v("operatorName", s.operatorName);
        v("official", s.official);
        v("venueTypeId", s.venueTypeId);
        v("venueTypeName", s.venueTypeName);
        v("cityCode", s.cityCode);
        v("cityName", s.cityName);
        v("districtCode", s.districtCode);
        v("districtName", s.districtName);
        v("address", s.address);
        v("coverResourceKey", s.coverResourceKey);
        v("summary", s.summary);
        v("facilityTags", s.facilityTags, JsonFields::strictList);
        v("serviceCount", s.serviceCount);
        v("voucherCount", s.voucherCount);
        v("activityCount", s.activityCount);
        v("businessStatus", s.businessStatus);
        v("businessStatusText", s.businessStatusText);
        v("followed", s.followed);
        v("canAcquire", s.canAcquire);
        v("unavailableReason", s.unavailableReason);
    }
};

// The keys a content has in lists and in its detail, in their order.
struct YouthContentSummaryFields {
    qint64 id = 0;
    QString contentNo;
    QString contentType; // "service", "voucher" or "activity"
    QString contentTypeText;
    QString title;
    QString coverResourceKey;
    qint64 operatorId = 0;
    QString operatorName;
    bool official = false; // tagged "官方发布"
    qint64 venueId = 0;
    QString venueName;
    QString venueTypeName;
    QString cityName;
    QString districtName;
    QString address;
    QString acquisitionType; // "free" or "points"
    std::optional<qint64> pointsValue; // readers count none as 0
    qint64 totalQuota = 0;
    qint64 occupiedQuota = 0;
    qint64 remainingQuota = 0;
    bool recommended = false; // tagged "推荐"
    std::optional<qint64> recommendationSort;
    QString effectiveStatus; // the venue codes, and "insufficient_points"
    QString effectiveStatusText;
    bool canAcquire = false; // false: unavailableReason says why
    QString unavailableReason;
    std::optional<JsonDateTime> availableStartAt;
    std::optional<JsonDateTime> availableEndAt;
    std::optional<JsonDateTime> signupStartAt;
    std::optional<JsonDateTime> signupEndAt;
    std::optional<JsonDateTime> eventStartAt;
    std::optional<JsonDateTime> eventEndAt;

    template <class Self, class V> static void summaryFields(Self& s, const V& v) {
        v("id", s.id);
        v("contentNo", s.contentNo);
        v("contentType", s.contentType);
        v("contentTypeText", s.contentTypeText);
        v("title", s.title);
        v("coverResourceKey", s.coverResourceKey);
        v("operatorId", s.operatorId);
        v("operatorName", s.operatorName);
        v("official", s.official);
        v("venueId", s.venueId);
        v("venueName", s.venueName);
        v("venueTypeName", s.venueTypeName);
        v("cityName", s.cityName);
        v("districtName", s.districtName);
        v("address", s.address);
        v("acquisitionType", s.acquisitionType);
        v("pointsValue", s.pointsValue);
        v("totalQuota", s.totalQuota);
        v("occupiedQuota", s.occupiedQuota);
        v("remainingQuota", s.remainingQuota);
        v("recommended", s.recommended);
        v("recommendationSort", s.recommendationSort);
        v("effectiveStatus", s.effectiveStatus);
        v("effectiveStatusText", s.effectiveStatusText);
        v("canAcquire", s.canAcquire);
        v("unavailableReason", s.unavailableReason);
        v("availableStartAt", s.availableStartAt);
        v("availableEndAt", s.availableEndAt);
        v("signupStartAt", s.signupStartAt);
        v("signupEndAt", s.signupEndAt);
        v("eventStartAt", s.eventStartAt);
        v("eventEndAt", s.eventEndAt);
    }
};

class YouthVenueSummaryEntity : public YouthVenueSummaryFields, public JsonRecord<YouthVenueSummaryEntity> {
public:
    static constexpr const char* typeName = "YouthVenueSummaryEntity";

    template <class Self, class V> static void fields(Self& s, const V& v) { summaryFields(s, v); }

    // The generated fields, then the blank facility tags dropped.
    static YouthVenueSummaryEntity fromJson(const Json& map);
};

class YouthContentSummaryEntity : public YouthContentSummaryFields, public JsonRecord<YouthContentSummaryEntity> {
public:
    static constexpr const char* typeName = "YouthContentSummaryEntity";

    template <class Self, class V> static void fields(Self& s, const V& v) { summaryFields(s, v); }
};

class YouthVenueDetailEntity : public YouthVenueSummaryFields, public JsonRecord<YouthVenueDetailEntity> {
public:
    static constexpr const char* typeName = "YouthVenueDetailEntity";

    QString notice;
    QString contactPhone;
    // A JSON array of {dayOfWeek 1..7, enabled, startTime, endTime} as text; the view reads it.
    QString businessHoursJson;
    QList<QString> albumResourceKeys; // without blank entries
    QList<QString> customTags;        // without blank entries
    QString detailHtml;
    QList<YouthContentSummaryEntity> services;
    QList<YouthContentSummaryEntity> vouchers;
    QList<YouthContentSummaryEntity> activities;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        summaryFields(s, v);
        v("notice", s.notice);
        v("contactPhone", s.contactPhone);
        v("businessHoursJson", s.businessHoursJson);
        v("albumResourceKeys", s.albumResourceKeys, JsonFields::strictList);
        v("customTags", s.customTags, JsonFields::strictList);
        v("detailHtml", s.detailHtml);
        v("services", s.services, JsonFields::strictList);
        v("vouchers", s.vouchers, JsonFields::strictList);
        v("activities", s.activities, JsonFields::strictList);
    }

    // The generated fields, then the blank facility tags, album keys and custom tags dropped.
    static YouthVenueDetailEntity fromJson(const Json& map);

    // Facility tags, then custom tags, each distinct text once at its first place (exact
    // comparison).
    QStringList displayTags() const;
};

class YouthContentDetailEntity : public YouthContentSummaryFields, public JsonRecord<YouthContentDetailEntity> {
public:
    static constexpr const char* typeName = "YouthContentDetailEntity";

    QList<QString> albumResourceKeys; // without blank entries
    qint64 perUserLimit = 1;
    std::optional<qint64> applicablePeople;
    QString exchangeContent;
    QString usageScope;
    QString notice;
    QString detailHtml;
    QString eventLocation;
    bool registrationReviewRequired = false;
    QString publisherLabel; // empty: the view labels the operator "运营单位"
    bool nonTransferable = true;
    qint64 userAcquiredCount = 0;
    std::optional<qint64> userPoints; // none: the balance of the signed-in user's own record

    template <class Self, class V> static void fields(Self& s, const V& v) {
        summaryFields(s, v);
        v("albumResourceKeys", s.albumResourceKeys, JsonFields::strictList);
        v("perUserLimit", s.perUserLimit);
        v("applicablePeople", s.applicablePeople);
        v("exchangeContent", s.exchangeContent);
        v("usageScope", s.usageScope);
        v("notice", s.notice);
        v("detailHtml", s.detailHtml);
        v("eventLocation", s.eventLocation);
        v("registrationReviewRequired", s.registrationReviewRequired);
        v("publisherLabel", s.publisherLabel);
        v("nonTransferable", s.nonTransferable);
        v("userAcquiredCount", s.userAcquiredCount);
        v("userPoints", s.userPoints);
    }

    // The generated fields, then the blank album keys dropped.
    static YouthContentDetailEntity fromJson(const Json& map);

    // Exact, case-sensitive codes.
    bool isActivity() const { return contentType == QStringLiteral("activity"); }
    bool isFree() const { return acquisitionType == QStringLiteral("free"); }
};

class YouthSearchResultEntity : public JsonRecord<YouthSearchResultEntity> {
public:
    static constexpr const char* typeName = "YouthSearchResultEntity";

    QString keyword;
    qint64 page = 1; // counted from 1
    qint64 pageSize = 8;
    bool hasMore = false;
    qint64 venueTotal = 0;
    qint64 serviceTotal = 0;
    qint64 voucherTotal = 0;
    qint64 activityTotal = 0;
    QList<YouthVenueSummaryEntity> venues;
    QList<YouthContentSummaryEntity> services;
    QList<YouthContentSummaryEntity> vouchers;
    QList<YouthContentSummaryEntity> activities;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("keyword", s.keyword);
        v("page", s.page);
        v("pageSize", s.pageSize);
        v("hasMore", s.hasMore);
        v("venueTotal", s.venueTotal);
        v("serviceTotal", s.serviceTotal);
        v("voucherTotal", s.voucherTotal);
        v("activityTotal", s.activityTotal);
        v("venues", s.venues, JsonFields::strictList);
        v("services", s.services, JsonFields::strictList);
        v("vouchers", s.vouchers, JsonFields::strictList);
        v("activities", s.activities, JsonFields::strictList);
    }

    // The four lists of this page are empty; the totals are not consulted.
    bool isEmpty() const {
        return venues.isEmpty() && services.isEmpty() && vouchers.isEmpty() && activities.isEmpty();
    }
};
