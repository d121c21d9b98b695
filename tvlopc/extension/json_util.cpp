#include "extension/json_util.h"

#include "extension/text_ext.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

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

void write(std::string& out, const Json& v, int indent, int depth) {
    auto newline = [&](int d) {
        if (indent >= 0) {
            out += '\n';
            out.append(static_cast<size_t>(indent * d), ' ');
        }
    };
    switch (v.type()) {
    case Json::value_t::null:
        out += "null";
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
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) {
                out += ',';
            }
            first = false;
            newline(depth + 1);
            write(out, e, indent, depth + 1);
        }
        if (!v.empty()) {
            newline(depth);
        }
        out += ']';
        break;
    }
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) {
                out += ',';
            }
            first = false;
            newline(depth + 1);
            writeString(out, it.key());
            out += indent >= 0 ? ": " : ":";
            write(out, it.value(), indent, depth + 1);
        }
        if (!v.empty()) {
            newline(depth);
        }
        out += '}';
        break;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
        out += "null";
        break;
    }
}

}  // namespace

std::string dump(const Json& value) {
    std::string out;
    write(out, value, -1, 0);
    return out;
}

QString dumpQ(const Json& value) { return QString::fromStdString(dump(value)); }

std::string dumpPretty(const Json& value, int indent) {
    std::string out;
    write(out, value, indent, 0);
    return out;
}

Json parse(const std::string& text) { return Json::parse(text); }

Json parse(const QString& text) { return Json::parse(TextExt::toUtf8(text).toStdString()); }

std::optional<Json> tryParse(const QString& text) {
    Json v = Json::parse(TextExt::toUtf8(text).toStdString(), nullptr, false);
    if (v.is_discarded()) {
        return std::nullopt;
    }
    return v;
}

std::string s(const QString& text) { return TextExt::toUtf8(text).toStdString(); }

}  // namespace JsonUtil
