#pragma once
// Lenient readers of the portal's reply data: a value of the wrong shape gives a default,
// never a failure.
#include "extension/json_util.h"

#include <QString>

namespace YouthValues {

// A map as it is; any other value an empty map.
Json mapValue(const Json& value);
// A list as it is; any other value an empty list.
Json listValue(const Json& value);
// A boolean; a number is true when not 0; "true"/"1" and "false"/"0" as text; else fallback.
bool boolValue(const Json& value, bool fallback);
// An integer; another number truncated toward zero; else the decimal text; else fallback.
qint64 intValue(const Json& value, qint64 fallback);
// The value's text form: a string as it is, numbers in decimal, null the empty text.
QString text(const Json& value);
// The entries whose value is not null, in their order.
Json nonNullMap(const Json& map);
// A record from a map; one of defaults when the map does not read.
template <class R> R record(const Json& value) {
    try {
        return R::fromJson(mapValue(value));
    } catch (const std::exception&) {
        return R::fromJson(Json::object());
    }
}

} // namespace YouthValues
