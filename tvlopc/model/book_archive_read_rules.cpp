/*
 * Supplies the field and list readers from which the archive parts are built. The strict readers
 * accept a value of the right JSON type and throw the message of the part being read; the loose
 * ones go through the value's text form and fall back where they can. Both treat an absent member
 * and a null one alike. List readers check that every element is an object and then move the array
 * out, and readEach or takeEach consumes the result.
 */
#include "model/book_archive_read_rules.h"

#include "extension/number_parse.h"
#include "generated/json/json_convert.h"
#include "model/book_format_exception.h"

#include <cmath>
#include <limits>

namespace BookArchiveRead {

// The initializers follow the field order of StrictMessages: text, number, list, item.
const StrictMessages book{"书籍归档文本字段无效", "书籍归档数字字段无效", "书籍归档列表无效",
                          "书籍归档条目无效"};
const StrictMessages foreshadow{"伏笔归档文本字段无效", "伏笔归档数字字段无效", "伏笔归档列表无效",
                                "伏笔归档条目无效"};
const StrictMessages mindMap{"脑图归档文本字段无效", "脑图归档数字字段无效", "脑图归档列表无效",
                             "脑图归档条目无效"};

namespace {

[[noreturn]] void failReadRule(const char* message) {
    throw BookFormatException(QString::fromUtf8(message));
}

bool isAbsentValue(const Json* value) {
    return value == nullptr || value->is_null();
}

// Checks the whole array before moving it, so a bad element throws while the document is still
// intact. The caller must have made sure that the value is an array.
Json::array_t objectElements(Json& array, const char* itemMessage) {
    for (const Json& element : array) {
        if (!element.is_object()) {
            failReadRule(itemMessage);
        }
    }
    return std::move(array.get_ref<Json::array_t&>());
}

} // namespace

JsonUtil::ParseLimits documentLimits() {
    JsonUtil::ParseLimits limits;
    // Bounds what members no reader knows may carry, at some 50 to 100 bytes a parsed value,
    // and leaves room for the lists below filled to a good part at once.
    limits.values = 2'000'000;
    limits.lists = {
        {"chapters", 100'000},  {"outlines", 10'000},  {"volumes", 10'000}, {"groups", 10'000},
        {"characters", 10'000}, {"relations", 50'000}, {"aliases", 50'000}, {"attributes", 50'000},
        {"tags", 50'000},       {"items", 20'000},
    };
    return limits;
}

const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

Json* member(Json& object, const char* key) {
    auto it = object.find(key);
    // Points into the object itself, so the list readers can move the value out through it.
    return it == object.end() ? nullptr : &*it;
}

QList<Json> takeEach(Json::array_t objects) {
    QList<Json> out;
    out.reserve(static_cast<qsizetype>(objects.size()));
    for (Json& object : objects) {
        out.append(std::move(object));
    }
    return out;
}

QString strictText(const Json& object, const char* key, const StrictMessages& messages) {
    const Json* value = member(object, key);
    if (isAbsentValue(value)) {
        return QString();
    }
    if (!value->is_string()) {
        failReadRule(messages.text);
    }
    // Taken by reference, so a long chapter text is not copied once more before the conversion.
    return JsonUtil::q(value->get_ref<const std::string&>());
}

qint64 strictInt(const Json& object, const char* key, qint64 fallback, const StrictMessages& messages) {
    const Json* value = member(object, key);
    if (isAbsentValue(value)) {
        return fallback;
    }
    // Has to come before the is_number_integer test, which is true for unsigned values too.
    // 9223372036854775807 passes; one more would not fit in qint64 and throws.
    if (value->is_number_unsigned()) {
        if (value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            failReadRule(messages.number);
        }
        return static_cast<qint64>(value->get<std::uint64_t>());
    }
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    if (value->is_number_float()) {
        // Cuts toward zero: 2.9 gives 2 and -2.9 gives -2. The range is tested before the cast,
        // since casting a double that does not fit is undefined.
        const double cut = std::trunc(value->get<double>());
        // 2^63 is the first double outside qint64.
        if (!std::isfinite(cut) || cut >= 9223372036854775808.0 || cut < -9223372036854775808.0) {
            failReadRule(messages.number);
        }
        return static_cast<qint64>(cut);
    }
    // Booleans, strings, arrays and objects end up here, so "3" in quotes is refused, unlike in
    // looseInt.
    failReadRule(messages.number);
}

Json::array_t strictList(Json& object, const char* key, bool required, const StrictMessages& messages) {
    Json* value = member(object, key);
    if (isAbsentValue(value)) {
        // A missing list is reported with the same message as a value that is not an array.
        if (required) {
            failReadRule(messages.list);
        }
        return {};
    }
    if (!value->is_array()) {
        failReadRule(messages.list);
    }
    return objectElements(*value, messages.item);
}

QString looseText(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return isAbsentValue(value) ? QString() : JsonConvert::textForm(*value);
}

qint64 looseInt(const Json& object, const char* key, qint64 fallback) {
    const Json* value = member(object, key);
    if (isAbsentValue(value)) {
        return fallback;
    }
    // Signed values are returned directly. Unsigned ones take the text route below, so a value
    // beyond qint64 is never cast to a negative number.
    if (value->is_number_integer() && !value->is_number_unsigned()) {
        return value->get<std::int64_t>();
    }
    const QString text = JsonConvert::textForm(*value).trimmed();
    // Unlike strictInt, a value that does not parse gives the fallback and does not throw.
    return NumberParse::parseInteger(text).value_or(fallback);
}

Json::array_t looseList(Json& object, const char* key, const char* listMessage, const char* itemMessage) {
    Json* value = member(object, key);
    if (isAbsentValue(value)) {
        return {};
    }
    if (!value->is_array()) {
        failReadRule(listMessage);
    }
    return objectElements(*value, itemMessage);
}

QStringList textList(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (isAbsentValue(value)) {
        return {};
    }
    if (!value->is_array()) {
        failReadRule("角色归档文本列表无效");
    }
    QStringList out;
    out.reserve(static_cast<qsizetype>(value->size()));
    // Elements of any type are kept, so the list has as many entries as the array.
    for (const Json& element : *value) {
        out.append(JsonConvert::textForm(element));
    }
    return out;
}

Json::array_t partItems(Json& part, const char* structureMessage, const char* versionPrefix,
                        bool itemsRequired, const StrictMessages& messages) {
    if (!part.is_object()) {
        failReadRule(structureMessage);
    }
    // Absent gives 0, which the next test refuses, so a part must state its version.
    const qint64 version = strictInt(part, "schemaVersion", 0, messages);
    if (version != 1) {
        throw BookFormatException(QString::fromUtf8(versionPrefix) + QString::number(version));
    }
    return strictList(part, "items", itemsRequired, messages);
}

Json partJson(qint64 schemaVersion, Json items) {
    Json out = Json::object();
    out["schemaVersion"] = schemaVersion;
    out["items"] = std::move(items);
    return out;
}

// The counterpart of textList: each entry is written as a JSON string, so a number read from the
// archive goes back as text.
Json texts(const QStringList& list) {
    Json out = Json::array();
    for (const QString& text : list) {
        out.push_back(JsonUtil::s(text));
    }
    return out;
}

Json objects(const QList<Json>& list) {
    Json out = Json::array();
    for (const Json& object : list) {
        // Copies the object, because the record being written keeps its own.
        out.push_back(object);
    }
    return out;
}

} // namespace BookArchiveRead
