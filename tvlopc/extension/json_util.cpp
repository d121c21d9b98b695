#include "extension/json_util.h"

#include "extension/text_ext.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace JsonUtil {

std::string formatDouble(double value) {
    if (!std::isfinite(value)) {
        throw std::invalid_argument("JSON cannot hold NaN or infinity");
    }
    if (value == 0.0) {
        return std::signbit(value) ? "-0.0" : "0.0";
    }
    // Shortest digits that round-trip, in scientific form: d[.ddd]e±x
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    bool negative = sci[0] == '-';
    if (negative) {
        sci.erase(0, 1);
    }
    auto ePos = sci.find('e');
    std::string mantissa = sci.substr(0, ePos);
    int exponent = std::stoi(sci.substr(ePos + 1));
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') {
            digits += c;
        }
    }
    std::string out;
    double absValue = std::fabs(value);
    if (absValue >= 1e21 || absValue < 1e-6) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += exponent >= 0 ? '+' : '-';
        out += std::to_string(std::abs(exponent));
    } else if (exponent >= 0) {
        int intLen = exponent + 1;
        if (static_cast<int>(digits.size()) <= intLen) {
            out = digits + std::string(intLen - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, intLen) + "." + digits.substr(intLen);
        }
    } else {
        out = "0." + std::string(-exponent - 1, '0') + digits;
    }
    return negative ? "-" + out : out;
}

namespace {

void writeString(std::string& out, const std::string& text) {
    // nlohmann's escaping (control characters as \u00XX, non-ASCII kept) on a lone string.
    out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Iterative: a deeply nested value (a tree built in code, or one read before the nesting
// limit) must not exhaust the stack.
void write(std::string& out, const Json& root, int indent) {
    auto newline = [&](size_t depth) {
        if (indent >= 0) {
            out += '\n';
            out.append(static_cast<size_t>(indent) * depth, ' ');
        }
    };
    struct Frame {
        const Json* container;
        Json::const_iterator next;
        bool first;
    };
    std::vector<Frame> stack;
    // Writes a scalar or an empty container whole; opens a filled one.
    auto open = [&](const Json& v) {
        switch (v.type()) {
        case Json::value_t::array:
        case Json::value_t::object:
            out += v.is_array() ? '[' : '{';
            if (v.empty()) {
                out += v.is_array() ? ']' : '}';
            } else {
                stack.push_back({&v, v.cbegin(), true});
            }
            break;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
            out += std::to_string(v.get<int64_t>());
            break;
        case Json::value_t::number_unsigned:
            out += std::to_string(v.get<uint64_t>());
            break;
        case Json::value_t::number_float:
            out += formatDouble(v.get<double>());
            break;
        case Json::value_t::string:
            writeString(out, v.get_ref<const std::string&>());
            break;
        case Json::value_t::null:
        case Json::value_t::binary:
        case Json::value_t::discarded:
            out += "null";
            break;
        }
    };
    open(root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        const size_t depth = stack.size();
        if (top.next == top.container->cend()) {
            newline(depth - 1);
            out += top.container->is_array() ? ']' : '}';
            stack.pop_back();
            continue;
        }
        if (!top.first) {
            out += ',';
        }
        top.first = false;
        newline(depth);
        const Json::const_iterator item = top.next++;
        if (top.container->is_object()) {
            writeString(out, item.key());
            out += indent >= 0 ? ": " : ":";
        }
        open(*item); // may grow the stack: top is not used after this
    }
}

// Whether arrays and objects nest deeper than the limit; brackets inside strings are text.
bool nestsTooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maxNesting) {
                return true;
            }
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

Json parseBounded(std::string_view text) {
    if (nestsTooDeep(text)) {
        throw Json::parse_error::create(
            101, 0, "nesting deeper than " + std::to_string(maxNesting) + " levels", nullptr);
    }
    return Json::parse(text);
}

std::optional<Json> tryParseBounded(std::string_view text) {
    if (nestsTooDeep(text)) {
        return std::nullopt;
    }
    Json v = Json::parse(text, nullptr, false);
    if (v.is_discarded()) {
        return std::nullopt;
    }
    return v;
}

}  // namespace

std::string dump(const Json& value) {
    std::string out;
    write(out, value, -1);
    return out;
}

QString dumpQ(const Json& value) { return QString::fromStdString(dump(value)); }

std::string dumpPretty(const Json& value, int indent) {
    std::string out;
    write(out, value, indent);
    return out;
}

Json parse(const std::string& text) {
    return parseBounded(text);
}

Json parse(const QString& text) {
    return parseBounded(TextExt::toUtf8(text).toStdString());
}

std::optional<Json> tryParse(const QString& text) {
    return tryParseBounded(TextExt::toUtf8(text).toStdString());
}

std::optional<Json> tryParse(QByteArrayView utf8) {
    return tryParseBounded(std::string_view(utf8.data(), static_cast<size_t>(utf8.size())));
}

std::string s(const QString& text) { return TextExt::toUtf8(text).toStdString(); }

}  // namespace JsonUtil
