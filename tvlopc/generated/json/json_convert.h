#pragma once
// JsonConvert turns one decoded JSON value into a value of a target type, by the target's
// type name: "String" (QString), "int" (qint64), "double", "bool", "DateTime" (JsonDateTime, or
// QDateTime without the microseconds),
// "Map" (a JSON object, kept as Json) and every record registered in the type registry.
// convert() and convertListNotNull() never throw: a failure prints one console line
// "asT<Type> <error>" and yields null (an empty list for lists).
#include "extension/json_util.h"
#include "generated/json/json_convert_class_collection.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <any>
#include <concepts>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <type_traits>

// A point in time as the DateTime rule reads it. QDateTime stops at milliseconds, so the
// microseconds below them travel beside it and the writer puts them back.
struct JsonDateTime {
    QDateTime dateTime;
    int microseconds = 0; // 0..999, below dateTime's milliseconds

    // ISO-8601 with milliseconds, three more digits when the microseconds are not zero, and
    // "Z" for a UTC time.
    QString toText() const;
    bool operator==(const JsonDateTime&) const = default;
};

// Raised by the conversion rules and by the strict list form; the lenient entries catch it.
class JsonConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit JsonConvertError(const QString& message);
};

template <class T>
concept JsonRecordType = requires {
    { T::typeName } -> std::convertible_to<const char*>;
};

template <class> inline constexpr bool jsonUnsupportedType = false;

template <class T> constexpr const char* jsonTypeName() {
    if constexpr (std::is_same_v<T, QString>) {
        return "String";
    } else if constexpr (std::is_same_v<T, qint64>) {
        return "int";
    } else if constexpr (std::is_same_v<T, double>) {
        return "double";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "bool";
    } else if constexpr (std::is_same_v<T, QDateTime> || std::is_same_v<T, JsonDateTime>) {
        return "DateTime";
    } else if constexpr (std::is_same_v<T, Json>) {
        return "Map";
    } else if constexpr (JsonRecordType<T>) {
        return T::typeName;
    } else {
        static_assert(jsonUnsupportedType<T>, "no JSON conversion rule for this type");
        return "";
    }
}

class JsonConvert {
public:
    explicit JsonConvert(JsonConvertClassCollection& registry) : _registry(registry) {}

    JsonConvertClassCollection& registry() const { return _registry; }

    template <class T> std::optional<T> convert(const Json& value) const noexcept {
        if (value.is_null()) {
            return std::nullopt;
        }
        if (auto same = sameType<T>(value)) {
            return same;
        }
        try {
            return asT<T>(value);
        } catch (const std::exception& e) {
            reportFailure(jsonTypeName<T>(), e.what());
        } catch (...) {
            reportFailure(jsonTypeName<T>(), "未知错误");
        }
        return std::nullopt;
    }

    // Every element through the rules (no same-type shortcut); one element that fails or
    // converts to null empties the whole list.
    template <class T> std::optional<QList<T>> convertListNotNull(const Json& value) const noexcept {
        if (value.is_null()) {
            return std::nullopt;
        }
        try {
            if (!value.is_array()) {
                throw JsonConvertError(QStringLiteral("值不是列表: ") + describe(value));
            }
            QList<T> out;
            out.reserve(static_cast<qsizetype>(value.size()));
            for (const Json& element : value) {
                std::optional<T> converted = asT<T>(element);
                if (!converted) {
                    throw JsonConvertError(QStringLiteral("列表元素转换为 null: ") + describe(element));
                }
                out.append(std::move(*converted));
            }
            return out;
        } catch (const std::exception& e) {
            reportFailure(jsonTypeName<T>(), e.what());
        } catch (...) {
            reportFailure(jsonTypeName<T>(), "未知错误");
        }
        return QList<T>();
    }

    // The strict list form: the value must be a list and every element must convert (each
    // through convert()); anything else throws JsonConvertError to the caller.
    template <class T> QList<T> convertEachNotNull(const Json& value) const {
        if (!value.is_array()) {
            throw JsonConvertError(QStringLiteral("值不是列表: ") + describe(value));
        }
        QList<T> out;
        out.reserve(static_cast<qsizetype>(value.size()));
        for (const Json& element : value) {
            std::optional<T> converted = convert<T>(element);
            if (!converted) {
                throw JsonConvertError(QStringLiteral("列表元素无法转换为 ") +
                                       QLatin1String(jsonTypeName<T>()) + QStringLiteral(": ") +
                                       describe(element));
            }
            out.append(std::move(*converted));
        }
        return out;
    }

    // The text form the rules work on: integers in decimal, doubles with their fraction
    // (1.0 stays "1.0"), true/false, "null"; lists as "[1, a]" and maps as "{k: v}", their
    // texts without quotation marks (not JSON: use JsonUtil::dumpQ for that).
    static QString textForm(const Json& value);

    // The integer grammar alone (white space at both ends, sign, decimal or "0x" digits), no
    // decimal fallback; none when the text does not parse.
    static std::optional<qint64> parseIntegerText(const QString& text);
    // The DateTime rule without a console line; none when the text does not parse.
    static std::optional<JsonDateTime> parseDateTime(const QString& text) noexcept;

private:
    template <class T> static std::optional<T> sameType(const Json& value) {
        if constexpr (std::is_same_v<T, QString>) {
            if (value.is_string()) {
                return QString::fromStdString(value.get_ref<const std::string&>());
            }
        } else if constexpr (std::is_same_v<T, qint64>) {
            if (value.is_number_integer() &&
                (!value.is_number_unsigned() ||
                 value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))) {
                return static_cast<qint64>(value.get<std::int64_t>());
            }
        } else if constexpr (std::is_same_v<T, double>) {
            if (value.is_number_float()) {
                return value.get<double>();
            }
        } else if constexpr (std::is_same_v<T, bool>) {
            if (value.is_boolean()) {
                return value.get<bool>();
            }
        } else if constexpr (std::is_same_v<T, Json>) {
            if (value.is_object()) {
                return value;
            }
        }
        return std::nullopt;
    }

    template <class T> std::optional<T> asT(const Json& value) const {
        if constexpr (std::is_same_v<T, QString>) {
            return textForm(value);
        } else if constexpr (std::is_same_v<T, qint64>) {
            return intRule(textForm(value));
        } else if constexpr (std::is_same_v<T, double>) {
            return doubleRule(textForm(value));
        } else if constexpr (std::is_same_v<T, JsonDateTime>) {
            return dateTimeRule(textForm(value));
        } else if constexpr (std::is_same_v<T, QDateTime>) {
            return dateTimeRule(textForm(value)).dateTime;
        } else if constexpr (std::is_same_v<T, bool>) {
            return boolRule(textForm(value));
        } else if constexpr (std::is_same_v<T, Json>) {
            if (!value.is_object()) {
                throw JsonConvertError(QStringLiteral("值不是 Map: ") + describe(value));
            }
            return value;
        } else {
            std::any record = recordRule(jsonTypeName<T>(), value);
            if (!record.has_value()) {
                return std::nullopt;
            }
            return std::any_cast<T>(std::move(record));
        }
    }

    static std::optional<qint64> intRule(const QString& text);
    static double doubleRule(const QString& text);
    static JsonDateTime dateTimeRule(const QString& text);
    static bool boolRule(const QString& text);
    std::any recordRule(const char* typeName, const Json& value) const;
    static QString describe(const Json& value);
    static void reportFailure(const char* typeName, const char* error) noexcept;

    JsonConvertClassCollection& _registry;
};

// The process-wide converter over the process-wide registry.
JsonConvert& jsonConvert();
