#pragma once
// The content-visibility columns that queries add to book, group and memo-note rows.
#include "extension/json_util.h"

#include <QString>

namespace VisibilityColumns {
// True only when the column holds the number 1 (a text "1" or true is not hidden).
bool hidden(const Json& map, const char* key);
// "visibilitySyncError": the text, or empty when absent or null; any other kind throws
// JsonConvertError.
QString syncError(const Json& map);
} // namespace VisibilityColumns
