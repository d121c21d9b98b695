#pragma once
// Integers of the room replies and frames, read leniently: an integer as it stands, another
// number truncated, a text parsed as a number; none when the value is not a number.
#include "extension/json_util.h"

#include <QtGlobal>
#include <optional>

namespace RoomJsonNumber {
std::optional<qint64> asInt(const Json& value);
// The member's integer; 0 when missing or unreadable.
qint64 intOf(const Json& map, const char* key);
// The member as text: a text as it stands, another scalar in its JSON form; none when missing,
// null or a container.
std::optional<QString> textOf(const Json& map, const char* key);
// True only for the JSON value true.
bool isTrue(const Json& map, const char* key);
} // namespace RoomJsonNumber
