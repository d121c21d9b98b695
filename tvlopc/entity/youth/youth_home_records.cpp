#include "entity/youth/youth_home_records.h"

YouthNotificationEntity YouthNotificationEntity::fromJson(const Json& map) {
    YouthNotificationEntity notification = JsonFields::read<YouthNotificationEntity>(map);
    // The reply's own value: an object there is taken whole, not its text form in the field.
    auto raw = map.find("routeParamsJson");
    notification.routeParams = parseRouteParams(raw == map.end() ? Json() : *raw);
    return notification;
}

Json YouthNotificationEntity::parseRouteParams(const Json& raw) {
    if (raw.is_object()) {
        return raw;
    }
    if (raw.is_null()) {
        return Json::object();
    }
    const QString text = JsonConvert::textForm(raw).trimmed();
    if (text.isEmpty()) {
        return Json::object();
    }
    std::optional<Json> decoded = JsonUtil::tryParse(text);
    return decoded && decoded->is_object() ? std::move(*decoded) : Json::object();
}
