/*
 * Reads two columns of a row, one leniently and one strictly: an odd hidden value counts as
 * visible, while an error text of the wrong kind throws.
 */
#include "entity/visibility/visibility_columns.h"

#include "generated/json/json_convert.h"

namespace VisibilityColumns {

bool hidden(const Json& map, const char* key) {
    auto it = map.find(key);
    // A floating 1.0 also passes, since the comparison converts between number kinds.
    return it != map.end() && it->is_number() && *it == 1;
}

QString syncError(const Json& map) {
    auto it = map.find("visibilitySyncError");
    if (it == map.end() || it->is_null()) {
        return QString();
    }
    if (!it->is_string()) {
        throw JsonConvertError(QStringLiteral("visibilitySyncError 应为文本，得到 ") +
                               QLatin1String(it->type_name()));
    }
    return QString::fromStdString(it->get_ref<const std::string&>());
}

} // namespace VisibilityColumns
