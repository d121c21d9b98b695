/*
 * Turns loosely typed JSON into fixed types by testing the value's own type first and parsing its
 * text form last. The boolean and integer readers both fall back on text for strings, lists and
 * maps, so their fallback covers whatever that text does not spell.
 */
#include "services/youth/youth_values.h"

#include <cmath>

namespace YouthValues {

Json mapValue(const Json& value) {
    return value.is_object() ? value : Json::object();
}

Json listValue(const Json& value) {
    return value.is_array() ? value : Json::array();
}

bool boolValue(const Json& value, bool fallback) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_null()) return fallback;
    // Case is ignored but spaces are not: "TRUE" is true, while " true" gives the fallback.
    const QString t = text(value).toLower();
    if (t == QLatin1String("true") || t == QLatin1String("1")) return true;
    if (t == QLatin1String("false") || t == QLatin1String("0")) return false;
    return fallback;
}

qint64 intValue(const Json& value, qint64 fallback) {
    if (value.is_number_integer()) return value.get<qint64>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Kept below the qint64 limit of about 9.22e18, because casting a double outside the range
        // is undefined.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return fallback;
        return qint64(std::trunc(d));
    }
    if (value.is_null()) return fallback;
    bool ok = false;
    // Text must be a whole integer: " 42 " gives 42, but "12.5" gives the fallback although the
    // number 12.5 gives 12.
    const qint64 parsed = text(value).trimmed().toLongLong(&ok);
    return ok ? parsed : fallback;
}

QString text(const Json& value) {
    if (value.is_string()) return JsonUtil::q(value.get<std::string>());
    if (value.is_null()) return QString();
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number_float()) return JsonUtil::q(JsonUtil::formatDouble(value.get<double>()));
    // Lists and maps become their JSON text.
    return JsonUtil::q(value.dump());
}

Json nonNullMap(const Json& map) {
    Json out = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it.value().is_null()) out[it.key()] = it.value();
    }
    return out;
}

} // namespace YouthValues
