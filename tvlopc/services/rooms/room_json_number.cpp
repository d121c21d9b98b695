/*
 * Reads JSON values of uncertain type as integers, text or flags, giving none or a default where a
 * value does not fit. Floats and decimal text both pass through truncated, so one range check
 * covers them. intOf folds a missing key and an unreadable value into the same 0; callers that
 * must tell them apart need asInt.
 */
#include "services/rooms/room_json_number.h"

#include <QString>
#include <cmath>
#include <limits>

namespace {

std::optional<qint64> truncated(double d) {
    if (!std::isfinite(d)) {
        return std::nullopt;
    }
    // Slightly under the qint64 maximum of about 9.223e18, since casting a double outside that
    // range is undefined behaviour.
    constexpr double limit = 9.2e18;
    if (d >= limit || d <= -limit) {
        return std::nullopt;
    }
    return static_cast<qint64>(d);
}

} // namespace

namespace RoomJsonNumber {

std::optional<qint64> asInt(const Json& value) {
    // Tested before is_number_integer, which is true for unsigned values as well and would let a
    // huge one wrap to a negative.
    if (value.is_number_unsigned()) {
        const quint64 u = value.get<quint64>();
        if (u > quint64(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
        return qint64(u);
    }
    if (value.is_number_integer()) {
        return value.get<qint64>();
    }
    if (value.is_number_float()) {
        return truncated(value.get<double>());
    }
    if (value.is_string()) {
        const QString text = JsonUtil::q(value.get<std::string>()).trimmed();
        bool ok = false;
        const qint64 whole = text.toLongLong(&ok);
        if (ok) {
            return whole;
        }
        // "12.7" fails as a whole number, parses here and gives 12; "abc" fails both ways and
        // gives none.
        const double d = text.toDouble(&ok);
        return ok ? truncated(d) : std::nullopt;
    }
    return std::nullopt;
}

qint64 intOf(const Json& map, const char* key) {
    if (!map.is_object()) {
        return 0;
    }
    const auto it = map.find(key);
    return it == map.end() ? 0 : asInt(*it).value_or(0);
}

std::optional<QString> textOf(const Json& map, const char* key) {
    if (!map.is_object()) {
        return std::nullopt;
    }
    const auto it = map.find(key);
    if (it == map.end() || it->is_null() || it->is_structured()) {
        return std::nullopt;
    }
    if (it->is_string()) {
        return JsonUtil::q(it->get<std::string>());
    }
    return JsonUtil::dumpQ(*it);
}

bool isTrue(const Json& map, const char* key) {
    if (!map.is_object()) {
        return false;
    }
    const auto it = map.find(key);
    return it != map.end() && it->is_boolean() && it->get<bool>();
}

} // namespace RoomJsonNumber
