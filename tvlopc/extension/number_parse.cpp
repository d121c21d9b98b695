/*
 * Turns a whole text into a 64-bit integer in one pass, or gives nullopt at the first character
 * that does not fit.
 */
#include "extension/number_parse.h"

#include <limits>

namespace NumberParse {

std::optional<qint64> parseInteger(QStringView text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Reached with an empty text, a lone sign or a bare "0x": at least one digit is required.
    if (i >= text.size()) {
        return std::nullopt;
    }
    // Accumulate as a negative number so that the smallest 64-bit value still fits.
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (base == 16 && c >= u'a' && c <= u'f') {
            digit = c - u'a' + 10;
        } else if (base == 16 && c >= u'A' && c <= u'F') {
            digit = c - u'A' + 10;
        } else {
            return std::nullopt;
        }
        // Division rounds toward zero, so this refuses exactly what would pass min: after
        // -922337203685477580 a digit 8 lands on min, a 9 is refused.
        if (value < (min + digit) / base) {
            return std::nullopt;
        }
        value = value * base - digit;
    }
    if (!negative) {
        // The smallest value has no positive counterpart to negate to.
        if (value == min) {
            return std::nullopt;
        }
        value = -value;
    }
    return value;
}

}  // namespace NumberParse
