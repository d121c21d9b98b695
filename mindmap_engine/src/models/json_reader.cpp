/*
 * Looks up members of a JSON object, checks their type and hands them back as optionals or
 * pointers, so that callers choose their own defaults. The lookups go through find, and a type
 * mismatch ends in fail, which turns the segments in _path plus the offending key into the path of
 * a FormatException. The getters leave _path alone: callers must push before descending into a
 * value and pop afterwards, or later errors name the wrong place.
 */
#include "mindmap_engine/src/models/json_reader.h"

#include "mindmap_engine/src/models/mind_map_format_error.h"

namespace mindmap::json {

// Joins the segments and then the key, which need not be on the stack. Segments nodeData,
// children, index 2 with key topic give "nodeData.children[2].topic".
QString Reader::pathText(std::string_view key) const {
    std::string text;
    for (const Segment& segment : _path) {
        // pushIndex stores the index and push stores -1, so the sign tells the two kinds of
        // segment apart. An index follows its list without a dot.
        if (segment.index >= 0) {
            text += '[' + std::to_string(segment.index) + ']';
        } else {
            if (!text.empty()) {
                text += '.';
            }
            text += segment.key;
        }
    }
    if (!key.empty()) {
        if (!text.empty()) {
            text += '.';
        }
        text += key;
    }
    return QString::fromStdString(text);
}

// The path text is built only here, so a successful read pays just for keeping the segments.
void Reader::fail(std::string_view key, const char* problem) const {
    throw FormatException(pathText(key), QString::fromUtf8(problem));
}

void Reader::failHere(const char* problem) const {
    fail({}, problem);
}

// The result points into the given object and is valid only while that object lives unchanged. On
// a value that is not an object the library's find gives end, hence nullptr.
const Json* Reader::find(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

std::optional<QString> Reader::string(const Json& object, std::string_view key) const {
    const Json* value = find(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        fail(key, "应为字符串");
    }
    return QString::fromStdString(value->get_ref<const std::string&>());
}

std::optional<bool> Reader::boolean(const Json& object, std::string_view key) const {
    const Json* value = find(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        fail(key, "应为布尔值");
    }
    return value->get<bool>();
}

std::optional<double> Reader::number(const Json& object, std::string_view key) const {
    const Json* value = find(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Integers and fractions both pass, so 4 and 4.0 give the same double.
    if (!value->is_number()) {
        fail(key, "应为数字");
    }
    return value->get<double>();
}

std::optional<std::int64_t> Reader::integer(const Json& object, std::string_view key) const {
    const Json* value = find(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Goes by how the number is stored: 4.0 is a floating-point value and is refused although it
    // is whole.
    if (!value->is_number_integer()) {
        fail(key, "应为整数");
    }
    // Ranges are not checked: an unsigned value past int64 keeps its bits.
    return value->is_number_unsigned() ? static_cast<std::int64_t>(value->get<std::uint64_t>())
                                       : value->get<std::int64_t>();
}

Color Reader::colorValue(const Json& value, std::string_view key) const {
    if (!value.is_number_integer()) {
        fail(key, "颜色应为整数");
    }
    // The low 32 bits, so the signed form of a colour reads as the unsigned one.
    const std::uint64_t bits = value.is_number_unsigned()
                                   ? value.get<std::uint64_t>()
                                   : static_cast<std::uint64_t>(value.get<std::int64_t>());
    // For example -1 becomes 0xFFFFFFFF, and -16777216 becomes 0xFF000000, the same as 4278190080.
    return static_cast<Color>(bits & 0xFFFFFFFFu);
}

std::optional<Color> Reader::color(const Json& object, std::string_view key) const {
    const Json* value = find(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return colorValue(*value, key);
}

const Json* Reader::object(const Json& object, std::string_view key) const {
    const Json* value = find(object, key);
    if (value != nullptr && !value->is_object()) {
        fail(key, "应为对象");
    }
    return value;
}

const Json* Reader::array(const Json& object, std::string_view key) const {
    const Json* value = find(object, key);
    if (value != nullptr && !value->is_array()) {
        fail(key, "应为数组");
    }
    return value;
}

std::optional<LayoutDirection> Reader::direction(const Json& object, std::string_view key) const {
    const std::optional<QString> text = string(object, key);
    if (!text) {
        return std::nullopt;
    }
    if (*text == QLatin1String("left")) {
        return LayoutDirection::left;
    }
    if (*text == QLatin1String("right")) {
        return LayoutDirection::right;
    }
    // An unknown word is not an error, while a missing key stays nullopt above, so callers can
    // tell the two apart.
    return LayoutDirection::side;
}

void Reader::requireObject(const Json& value) const {
    if (!value.is_object()) {
        failHere("应为对象");
    }
}

} // namespace mindmap::json
