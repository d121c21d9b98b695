/*
 * Throws JsonConvertError with the record's name and the JSON type found, null included, unless
 * given an object.
 */
#include "generated/json/json_fields.h"

namespace JsonFields {

void requireObject(const Json& map, const char* typeName) {
    if (!map.is_object()) {
        throw JsonConvertError(QLatin1String(typeName) + QStringLiteral(" 需要 JSON 对象，得到 ") +
                               QLatin1String(map.type_name()));
    }
}

} // namespace JsonFields
