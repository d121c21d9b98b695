#pragma once
// The youth portal before a venue or content is opened: its home (title, slogan, banners,
// venue types, content tabs), the region catalogue and its notifications. Fields start at the
// portal's own defaults, not absent.
#include "generated/json/json_fields.h"

#include <QList>

class YouthHomeBannerEntity : public JsonRecord<YouthHomeBannerEntity> {
public:
    static constexpr const char* typeName = "YouthHomeBannerEntity";

    qint64 recommendationId = 0;
    qint64 contentId = 0;
    QString contentType; // "service", "voucher" or "activity"
    QString title;
    QString imageResourceKey;
    qint64 venueId = 0;
    QString venueName;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("recommendationId", s.recommendationId);
        v("contentId", s.contentId);
        v("contentType", s.contentType);
        v("title", s.title);
        v("imageResourceKey", s.imageResourceKey);
        v("venueId", s.venueId);
        v("venueName", s.venueName);
    }
};

class YouthContentTabEntity : public JsonRecord<YouthContentTabEntity> {
public:
    static constexpr const char* typeName = "YouthContentTabEntity";

    QString contentType; // "service", "voucher" or "activity"
    QString title;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("contentType", s.contentType);
        v("title", s.title);
    }
};

class YouthVenueTypeEntity : public JsonRecord<YouthVenueTypeEntity> {
public:
    static constexpr const char* typeName = "YouthVenueTypeEntity";

    qint64 id = 0; // the venueTypeId filter of the venue and content lists
    QString typeCode;
    // Under the key "typeName", which as a member would hide the record's registry name.
    QString typeDisplayName;
    QString appIconSvg;
    qint64 sort = 0; // lists keep the order received

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("typeCode", s.typeCode);
        v("typeName", s.typeDisplayName);
        v("appIconSvg", s.appIconSvg);
        v("sort", s.sort);
    }
};

class YouthHomeEntity : public JsonRecord<YouthHomeEntity> {
public:
    static constexpr const char* typeName = "YouthHomeEntity";

    QString title = QStringLiteral("青年之家");
    QString slogan = QStringLiteral("凝聚青年 服务青年");
    QList<YouthHomeBannerEntity> banners;
    QList<YouthVenueTypeEntity> venueTypes;
    // Empty stays empty here; the home view supplies tabs of its own.
    QList<YouthContentTabEntity> contentTabs;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("title", s.title);
        v("slogan", s.slogan);
        v("banners", s.banners, JsonFields::strictList);
        v("venueTypes", s.venueTypes, JsonFields::strictList);
        v("contentTabs", s.contentTabs, JsonFields::strictList);
    }
};

class YouthDistrictEntity : public JsonRecord<YouthDistrictEntity> {
public:
    static constexpr const char* typeName = "YouthDistrictEntity";

    QString districtCode;
    QString districtName;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("districtCode", s.districtCode);
        v("districtName", s.districtName);
    }
};

class YouthCityEntity : public JsonRecord<YouthCityEntity> {
public:
    static constexpr const char* typeName = "YouthCityEntity";

    QString cityCode; // the regionCode of queries once this city is chosen
    QString cityName;
    QList<YouthDistrictEntity> districts;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("cityCode", s.cityCode);
        v("cityName", s.cityName);
        v("districts", s.districts, JsonFields::strictList);
    }
};

class YouthProvinceEntity : public JsonRecord<YouthProvinceEntity> {
public:
    static constexpr const char* typeName = "YouthProvinceEntity";

    QString provinceCode;
    QString provinceName;
    QList<YouthCityEntity> cities;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("provinceCode", s.provinceCode);
        v("provinceName", s.provinceName);
        v("cities", s.cities, JsonFields::strictList);
    }
};

class YouthRegionCatalogEntity : public JsonRecord<YouthRegionCatalogEntity> {
public:
    static constexpr const char* typeName = "YouthRegionCatalogEntity";

    QString nationalCode = QStringLiteral("CN");
    QString nationalName = QStringLiteral("全国");
    QList<YouthProvinceEntity> provinces;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("nationalCode", s.nationalCode);
        v("nationalName", s.nationalName);
        v("provinces", s.provinces, JsonFields::strictList);
    }
};

// routeName names the destination ("youth_home_right_detail" with rightId,
// "youth_home_registration_detail" with registrationId, "youth_home_content_detail" with
// contentId, "youth_home_venue_detail" with venueId); routeParams holds its parameters.
class YouthNotificationEntity : public JsonRecord<YouthNotificationEntity> {
public:
    static constexpr const char* typeName = "YouthNotificationEntity";

    qint64 id = 0;
    QString notificationType;
    QString businessType;
    std::optional<qint64> businessId;
    QString title;
    QString content;
    QString routeName;
    QString routeParamsJson; // a JSON object as text
    std::optional<JsonDateTime> readAt; // none: unread
    std::optional<JsonDateTime> createdAt;
    // Not a JSON key: built by fromJson from the reply's routeParamsJson value, never written.
    Json routeParams = Json::object();

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("notificationType", s.notificationType);
        v("businessType", s.businessType);
        v("businessId", s.businessId);
        v("title", s.title);
        v("content", s.content);
        v("routeName", s.routeName);
        v("routeParamsJson", s.routeParamsJson);
        v("readAt", s.readAt);
        v("createdAt", s.createdAt);
    }

    // The generated fields, then routeParams from the raw routeParamsJson value.
    static YouthNotificationEntity fromJson(const Json& map);

    // An object as it is; otherwise its text form, trimmed, decoded as a JSON object. Anything
    // else (missing, blank, an array, a number, bad JSON) gives an empty object; never raises.
    static Json parseRouteParams(const Json& raw);
};
