/*
 * Turns JSON values into text and Qt strings into UTF-8. The value's type selects the form:
 * floating-point numbers go through the double formatter, while lists and maps recurse into their
 * elements and join the results. The UTF-8 conversion stands apart and has a direct route for text
 * without surrogates and a manual encoder for the rest. No state is shared between calls.
 */
#include "mindmap_engine/src/utils/json_text.h"

#include <QStringEncoder>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace mindmap {

std::string formatDouble(double value) {
    // Zero is handled first because its magnitude is below 1e-6 and would otherwise take the
    // exponent form. The sign bit is needed to tell -0.0 from 0.0, which compare equal.
    if (value == 0.0) {
        return std::signbit(value) ? "-0.0" : "0.0";
    }
    char buffer[64];
    // Without a precision argument, to_chars writes the fewest digits that read back as the same
    // double. The scientific form has one digit before the point, so digits and exponent can be
    // split apart: 1234.5 gives 1.2345e+03, hence digits 12345 and exponent 3.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string scientific(buffer, result.ptr);
    const bool negative = scientific[0] == '-';
    if (negative) {
        scientific.erase(0, 1);
    }
    const auto ePos = scientific.find('e');
    // Reads the sign and drops leading zeros, so "+03" becomes 3. An infinity has no exponent part
    // and would make stoi throw, which is why textForm sorts out non-finite values beforehand.
    const int exponent = std::stoi(scientific.substr(ePos + 1));
    std::string digits;
    for (char c : scientific.substr(0, ePos)) {
        if (c != '.') {
            digits += c;
        }
    }
    std::string out;
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e21 || magnitude < 1e-6) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) {
            out += '.' + digits.substr(1);
        }
        out += exponent >= 0 ? "e+" : "e-";
        out += std::to_string(std::abs(exponent));
    } else if (exponent >= 0) {
        // Exponent 3 means four digits before the point: 12345 becomes 1234.5. With too few digits
        // zeros fill up, so 1200 (digits 12) becomes 1200.0.
        const std::size_t intLength = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= intLength) {
            out = digits + std::string(intLength - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, intLength) + "." + digits.substr(intLength);
        }
    } else {
        // For 0.00125 the digits are 125 and the exponent is -3, so two zeros follow the point.
        out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return negative ? "-" + out : out;
}

// Strings are written without quotes or escapes and keys stay bare, so the result is for comparing
// or showing and cannot be parsed back. For example, a map with key a and the list 1, 2.0 gives
// {a: [1, 2.0]}.
QString textForm(const nlohmann::ordered_json& value) {
    using Type = nlohmann::ordered_json::value_t;
    switch (value.type()) {
    case Type::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Type::number_integer:
        return QString::number(value.get<std::int64_t>());
    // Kept apart from signed integers, since values above the signed 64-bit maximum would not fit
    // there.
    case Type::number_unsigned:
        return QString::number(value.get<std::uint64_t>());
    case Type::number_float: {
        const double d = value.get<double>();
        if (std::isnan(d)) {
            return QStringLiteral("NaN");
        }
        if (std::isinf(d)) {
            return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
        }
        return QString::fromStdString(formatDouble(d));
    }
    case Type::string:
        return QString::fromStdString(value.get_ref<const std::string&>());
    // Lists and maps as the application writes a value's text form: elements after ", ",
    // keys bare before ": ", each value in its own text form.
    case Type::array: {
        QString out = QStringLiteral("[");
        bool first = true;
        for (const nlohmann::ordered_json& element : value) {
            if (!first) {
                out += QStringLiteral(", ");
            }
            first = false;
            out += element.is_null() ? QStringLiteral("null") : textForm(element);
        }
        return out + u']';
    }
    case Type::object: {
        QString out = QStringLiteral("{");
        bool first = true;
        for (auto entry = value.begin(); entry != value.end(); ++entry) {
            if (!first) {
                out += QStringLiteral(", ");
            }
            first = false;
            out += QString::fromStdString(entry.key()) + QStringLiteral(": ") +
                   (entry.value().is_null() ? QStringLiteral("null") : textForm(entry.value()));
        }
        return out + u'}';
    }
    case Type::null:
    case Type::binary:
    case Type::discarded:
        break;
    }
    return QStringLiteral("null");
}

std::string utf8(const QString& text) {
    // Looks for any surrogate, paired or not, so text with valid pairs also takes the manual route
    // below.
    const auto lone = std::find_if(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate(); });
    if (lone == text.cend()) {
        // Straight into the string: no intermediate byte array.
        QStringEncoder encoder(QStringEncoder::Utf8);
        // The required space is an upper bound; the string is cut to the bytes really written
        // afterwards.
        std::string out(static_cast<std::size_t>(encoder.requiredSpace(text.size())), '\0');
        char* end = encoder.appendToBuffer(out.data(), text);
        out.resize(static_cast<std::size_t>(end - out.data()));
        return out;
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t cp = text[i].unicode();
        // The bound check comes before the look at the next unit, so a high surrogate at the very
        // end counts as lone. A valid pair uses up two units, hence the extra step of i.
        if (QChar::isHighSurrogate(cp) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
            ++i;
        } else if (QChar::isSurrogate(cp)) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            // Four bytes hold 3, 6, 6 and 6 bits: U+1F600 becomes F0 9F 98 80.
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

} // namespace mindmap
