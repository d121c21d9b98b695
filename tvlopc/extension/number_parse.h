#pragma once
// Integer texts as the stored and wire formats write them: an optional sign, then decimal
// digits or "0x" with hexadecimal digits. Nothing else is allowed (no white space); values
// outside 64 bits do not parse.
#include <QStringView>
#include <optional>

namespace NumberParse {
std::optional<qint64> parseInteger(QStringView text);
}
