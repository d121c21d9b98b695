#include "extension/json_util.h"

#include "extension/json_read_steps.h"
#include "extension/text_ext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace JsonUtil {

namespace {
thread_local std::uint64_t tKeyLookupSteps = 0;
} // namespace

std::uint64_t keyLookupSteps() { return tKeyLookupSteps; }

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
    // Printable ASCII without a quote or backslash is written as it is (most keys and wire
    // texts): the same as the library's escaping, without a serializer per string.
    const bool plain = std::all_of(text.cbegin(), text.cend(), [](char c) {
        return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    });
    if (plain) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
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

// Builds the value from the parser's events, within the limits. Members of an open object
// gather in a scratch list and move into the object, sized once, when it closes: an ordered
// object finds a key by scanning, and grows by copying its pairs (their keys are const). Past
// a few members a hash of their positions finds a repeated key.
class DomBuilder {
public:
    DomBuilder(Json& root, const ParseLimits& limits)
        : _root(root), _limits(limits), _listCounts(limits.lists.size(), 0) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
    bool string(Json::string_t& value) { return put(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return put(Json(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }

    bool key(Json::string_t& name) {
        Members& members = *_stack.back().members;
        auto& list = members.list;
        _memberList = listOf(name);
        if (list.size() < indexFrom) {
            for (auto& [key, value] : list) {
                ++tKeyLookupSteps;
                if (key == name) {
                    _member = &value;
                    return true;
                }
            }
            list.emplace_back(std::move(name), Json());
            if (list.size() == indexFrom) {
                for (std::size_t i = 0; i < list.size(); ++i) {
                    members.index.insert(i);
                }
            }
        } else {
            list.emplace_back(std::move(name), Json());
            ++tKeyLookupSteps;
            const auto [at, added] = members.index.insert(list.size() - 1);
            if (!added) {
                // Repeated: the first place keeps the last value.
                list.pop_back();
                _member = &list[*at].second;
                return true;
            }
        }
        if (list.size() > _limits.members) {
            return refuse("object of more than " + std::to_string(_limits.members) + " members");
        }
        _member = &list.back().second;
        return true;
    }

    bool end_object() {
        const Frame top = _stack.back();
        _stack.pop_back();
        --_openObjects;
        auto& list = top.members->list;
        auto& object = top.value->get_ref<Json::object_t&>();
        object.reserve(list.size());
        for (auto& [key, value] : list) {
            object.emplace_back(std::move(key), std::move(value));
        }
        list.clear();
        top.members->index.clear();
        return true;
    }

    bool end_array() {
        _stack.back().value->get_ref<Json::array_t&>().shrink_to_fit();
        _stack.pop_back();
        return true;
    }

    template <typename Exception> bool parse_error(std::size_t, const std::string&, const Exception& e) {
        _error = std::make_exception_ptr(e);
        return false;
    }

    std::exception_ptr error() const {
        return _error ? _error
                      : std::make_exception_ptr(Json::parse_error::create(101, 0, "no value", nullptr));
    }

private:
    static constexpr std::size_t indexFrom = 16;

    // The members of one open object; never moves, as its index refers to it.
    struct Members {
        struct Hash {
            const Members* of;
            std::size_t operator()(std::size_t i) const {
                return std::hash<std::string_view>()(of->list[i].first);
            }
        };
        struct Same {
            const Members* of;
            bool operator()(std::size_t a, std::size_t b) const {
                ++tKeyLookupSteps;
                return of->list[a].first == of->list[b].first;
            }
        };
        std::vector<std::pair<std::string, Json>> list;
        std::unordered_set<std::size_t, Hash, Same> index{0, Hash{this}, Same{this}};
    };
    struct Frame {
        Json* value;
        Members* members; // null for an array
        int list;         // the capped list an array's elements count toward, or -1
    };

    int listOf(std::string_view name) const {
        for (std::size_t i = 0; i < _limits.lists.size(); ++i) {
            if (_limits.lists[i].key == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    bool refuse(const std::string& reason) {
        _error = std::make_exception_ptr(Json::parse_error::create(101, 0, reason, nullptr));
        return false;
    }

    // Stores the value where the document's next value goes; null when a limit refuses it.
    Json* place(Json&& value) {
        if (++_values > _limits.values) {
            refuse("more than " + std::to_string(_limits.values) + " values");
            return nullptr;
        }
        if (_stack.empty()) {
            _root = std::move(value);
            return &_root;
        }
        const Frame& top = _stack.back();
        if (top.members != nullptr) {
            *_member = std::move(value);
            return _member;
        }
        if (top.list >= 0 && ++_listCounts[top.list] > _limits.lists[top.list].max) {
            refuse("more than " + std::to_string(_limits.lists[top.list].max) + " elements in the lists \"" +
                   std::string(_limits.lists[top.list].key) + "\"");
            return nullptr;
        }
        auto& array = top.value->get_ref<Json::array_t&>();
        array.push_back(std::move(value));
        return &array.back();
    }

    bool put(Json&& value) { return place(std::move(value)) != nullptr; }

    bool open(Json::value_t type) {
        if (static_cast<int>(_stack.size()) >= _limits.nesting) {
            return refuse("nesting deeper than " + std::to_string(_limits.nesting) + " levels");
        }
        // An array held by a capped member counts toward its list; one inside such an array too.
        int list = -1;
        if (type == Json::value_t::array && !_stack.empty()) {
            list = _stack.back().members != nullptr ? _memberList : _stack.back().list;
        }
        Json* slot = place(Json(type));
        if (slot == nullptr) {
            return false;
        }
        Members* members = nullptr;
        if (type == Json::value_t::object) {
            if (_pool.size() <= _openObjects) {
                _pool.push_back(std::make_unique<Members>());
            }
            members = _pool[_openObjects++].get();
        }
        _stack.push_back({slot, members, list});
        return true;
    }

    Json& _root;
    const ParseLimits& _limits;
    std::vector<std::size_t> _listCounts;
    std::vector<Frame> _stack;
    std::vector<std::unique_ptr<Members>> _pool; // by depth among open objects, reused
    std::size_t _openObjects = 0;
    std::size_t _values = 0;
    Json* _member = nullptr; // where the value of the last key goes
    int _memberList = -1;    // the capped list the last key names, or -1
    std::exception_ptr _error;
};

const ParseLimits& defaultLimits() {
    static const ParseLimits limits;
    return limits;
}

int hexUnitAt(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) {
        return -1;
    }
    int unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            return -1;
        }
        unit = unit * 16 + digit;
    }
    return unit;
}

// The parser refuses a whole document for one unpaired surrogate escape, so one writer's
// post would keep a page of posts from loading. Each such escape becomes \ufffd, of the same
// length, in a copy made only when one is found; a valid pair and all else stay as they are.
// A backslash only ever stands inside a string, so no tracking of strings is needed.
std::string_view withLoneSurrogatesReplaced(std::string_view text, std::string& patched) {
    bool copied = false;
    std::size_t i = text.find('\\');
    while (i != std::string_view::npos && i + 1 < text.size()) {
        std::size_t next = i + 2;
        if (text[i + 1] == 'u') {
            const int unit = hexUnitAt(text, i + 2);
            if (unit >= 0) {
                next = i + 6;
                bool lone = unit >= 0xDC00 && unit <= 0xDFFF;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    const bool escapeFollows = next + 1 < text.size() && text[next] == '\\' && text[next + 1] == 'u';
                    const int low = escapeFollows ? hexUnitAt(text, next + 2) : -1;
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        next += 6;
                    } else {
                        lone = true;
                    }
                }
                if (lone) {
                    if (!copied) {
                        patched.assign(text);
                        copied = true;
                    }
                    patched.replace(i + 2, 4, "fffd");
                }
            }
        }
        i = text.find('\\', next);
    }
    return copied ? std::string_view(patched) : text;
}

std::optional<Json> parseWithin(std::string_view input, const ParseLimits& limits, std::exception_ptr* error) {
    std::string patched;
    const std::string_view text = withLoneSurrogatesReplaced(input, patched);
    Json root;
    DomBuilder builder(root, limits);
    if (!Json::sax_parse(text.data(), text.data() + text.size(), &builder)) {
        if (error != nullptr) {
            *error = builder.error();
        }
        return std::nullopt;
    }
    return root;
}

Json parseOrThrow(std::string_view text, const ParseLimits& limits) {
    std::exception_ptr error;
    std::optional<Json> value = parseWithin(text, limits, &error);
    if (!value) {
        std::rethrow_exception(error);
    }
    return std::move(*value);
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
    return parseOrThrow(text, defaultLimits());
}

Json parse(const QString& text) {
    const QByteArray utf8 = TextExt::toUtf8(text);
    return parseOrThrow(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())),
                        defaultLimits());
}

Json parse(std::string_view text, const ParseLimits& limits) {
    return parseOrThrow(text, limits);
}

std::optional<Json> tryParse(const QString& text) {
    const QByteArray utf8 = TextExt::toUtf8(text);
    return parseWithin(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), defaultLimits(),
                       nullptr);
}

std::optional<Json> tryParse(QByteArrayView utf8) {
    return parseWithin(std::string_view(utf8.data(), static_cast<size_t>(utf8.size())), defaultLimits(),
                       nullptr);
}

std::string s(const QString& text) { return TextExt::toUtf8(text).toStdString(); }

}  // namespace JsonUtil
