/*
 * Converts loosely typed JSON values and texts into integers, doubles, booleans, date-times and
 * registered records, and builds the texts used to report what failed. The number rules share two
 * file-local parsers that answer nullopt for a text of the wrong form; the rules above them decide
 * whether that becomes nullopt, a clamped value or a JsonConvertError. Records go through a
 * factory looked up by type name in the registry. The error texts for records come from describe,
 * which shortens what textForm writes.
 */
#include "generated/json/json_convert.h"

#include "extension/number_parse.h"

#include "generated/json/json_console.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <charconv>
#include <cmath>
#include <limits>

// Local times are written without a zone mark and UTC ones with Z, which dateTimeRule reads back
// the same way. An invalid time gives a null string.
QString JsonDateTime::toText() const {
    if (!dateTime.isValid()) {
        return QString();
    }
    // A time with an offset is written as the same instant in UTC.
    const QDateTime t = dateTime.timeSpec() == Qt::LocalTime ? dateTime : dateTime.toUTC();
    const QDate date = t.date();
    const QTime time = t.time();
    QString text = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d", date.year(), date.month(),
                                     date.day(), time.hour(), time.minute(), time.second(), time.msec());
    // The digits below a millisecond follow the three already written: 120 ms and 5 microseconds
    // give ".120005", while zero microseconds leave ".120".
    if (microseconds != 0) {
        text += QString::asprintf("%03d", microseconds);
    }
    if (t.timeSpec() == Qt::UTC) {
        text += u'Z';
    }
    return text;
}

JsonConvertError::JsonConvertError(const QString& message) : std::runtime_error(message.toStdString()) {}

// One shared converter, built on first use around the registry's single instance.
JsonConvert& jsonConvert() {
    static JsonConvert converter(JsonConvertClassCollection::instance());
    return converter;
}

// Display text rather than JSON: strings stand without quotes or escapes, also inside containers,
// so an object reads {a: 1, b: [x, y]}. Containers recurse, one call per nesting level.
QString JsonConvert::textForm(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return QStringLiteral("null");
    case Json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::number_integer:
        return QString::number(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return QString::number(value.get<std::uint64_t>());
    case Json::value_t::number_float: {
        double d = value.get<double>();
        if (std::isnan(d)) {
            return QStringLiteral("NaN");
        }
        if (std::isinf(d)) {
            return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
        }
        return QString::fromStdString(JsonUtil::formatDouble(d));
    }
    case Json::value_t::string:
        return QString::fromStdString(value.get_ref<const std::string&>());
    case Json::value_t::array: {
        QString out = QStringLiteral("[");
        bool first = true;
        for (const Json& element : value) {
            if (!first) {
                out += QStringLiteral(", ");
            }
            first = false;
            out += textForm(element);
        }
        return out + u']';
    }
    case Json::value_t::object: {
        QString out = QStringLiteral("{");
        bool first = true;
        for (auto entry = value.begin(); entry != value.end(); ++entry) {
            if (!first) {
                out += QStringLiteral(", ");
            }
            first = false;
            out += QString::fromStdString(entry.key()) + QStringLiteral(": ") + textForm(entry.value());
        }
        return out + u'}';
    }
    // Neither kind has a text form; both fall through to "null".
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    return QStringLiteral("null");
}

namespace {

// White space around an integer text is ignored.
std::optional<qint64> parseInteger(const QString& raw) {
    return NumberParse::parseInteger(QStringView(raw).trimmed());
}

// Decimal or exponent notation, NaN and Infinity, each with an optional sign.
std::optional<double> parseDouble(const QString& raw) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^[+-]?(?:NaN|Infinity|(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?)$)"));
    const QString text = raw.trimmed();
    if (!pattern.match(text).hasMatch()) {
        return std::nullopt;
    }
    const bool negative = text.startsWith(u'-');
    QString body = text;
    if (body.startsWith(u'+') || body.startsWith(u'-')) {
        body.remove(0, 1);
    }
    if (body == QLatin1String("NaN")) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (body == QLatin1String("Infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    // The sign is off by now because from_chars refuses a leading plus; it is put back on return.
    // The pattern admits ASCII only, so Latin-1 loses nothing.
    const QByteArray bytes = body.toLatin1();
    double value = 0;
    auto res = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), value);
    // from_chars reports too large and too small with the same code and leaves value untouched, so
    // the direction has to be worked out from the digits.
    if (res.ec == std::errc::result_out_of_range) {
        // Too large becomes infinity and too small zero, as strtod would give.
        const qsizetype ePos = bytes.indexOf('e') >= 0 ? bytes.indexOf('e') : bytes.indexOf('E');
        const QByteArray mantissa = ePos >= 0 ? bytes.left(ePos) : bytes;
        const qint64 exponent = ePos >= 0 ? bytes.mid(ePos + 1).toLongLong() : 0;
        // Counted as if the number were written 0.d times a power of ten: "1" gives 1, and "0.001"
        // gives 1 - 4 + 1 = -2. For "1e400" the sum with the exponent is 401, hence infinity; for
        // "1e-400" it is -399, hence zero.
        qint64 magnitude = 0; // position of the first significant digit
        const qsizetype dot = mantissa.indexOf('.');
        const qsizetype intEnd = dot >= 0 ? dot : mantissa.size();
        for (qsizetype k = 0; k < mantissa.size(); ++k) {
            if (mantissa[k] >= '1' && mantissa[k] <= '9') {
                magnitude = k < intEnd ? intEnd - k : intEnd - k + 1;
                break;
            }
        }
        value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (res.ec != std::errc() || res.ptr != bytes.constData() + bytes.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

} // namespace

// Tries the exact integer form first, since a double would round values beyond 2^53. Other numbers
// are cut toward zero, "-12.9" to -12. A text that is no number gives nullopt, but NaN and
// infinity throw, as does "1e400", which parses to infinity.
std::optional<qint64> JsonConvert::intRule(const QString& text) {
    if (auto parsed = parseInteger(text)) {
        return parsed;
    }
    std::optional<double> d = parseDouble(text);
    if (!d) {
        return std::nullopt;
    }
    if (!std::isfinite(*d)) {
        throw JsonConvertError(QStringLiteral("无法把 ") + text.trimmed() + QStringLiteral(" 截断为整数"));
    }
    const double t = std::trunc(*d);
    // This literal rounds to 2^63 as a double, so the test catches each value whose cast would
    // overflow, which is undefined. "9223372036854775808" fails as an integer and is clamped here.
    if (t >= 9223372036854775807.0) {
        return std::numeric_limits<qint64>::max();
    }
    if (t <= -9223372036854775808.0) {
        return std::numeric_limits<qint64>::min();
    }
    return static_cast<qint64>(t);
}

// Unlike intRule it has no detour through double: "12.0" gives nullopt.
std::optional<qint64> JsonConvert::parseIntegerText(const QString& text) {
    return parseInteger(text);
}

// For callers that want no exception: whatever dateTimeRule throws becomes nullopt.
std::optional<JsonDateTime> JsonConvert::parseDateTime(const QString& text) noexcept {
    try {
        return dateTimeRule(text);
    } catch (...) {
        return std::nullopt;
    }
}

// NaN and Infinity count as numbers here; anything else unparsable throws, quoting at most 64
// units of the text.
double JsonConvert::doubleRule(const QString& text) {
    if (auto d = parseDouble(text)) {
        return *d;
    }
    throw JsonConvertError(QStringLiteral("不是数字: ") + text.left(64));
}

JsonDateTime JsonConvert::dateTimeRule(const QString& text) {
    // ISO-8601 date or date-time: T or a space between, optional fraction and zone.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    const auto m = pattern.match(text);
    if (!m.hasMatch()) {
        throw JsonConvertError(QStringLiteral("不是日期时间: ") + text.left(64));
    }
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    int ms = 0;
    int micros = 0;
    if (m.hasCaptured(7)) {
        // Cut or padded to six digits, then split: "5" becomes "500000", so 500 ms and 0
        // microseconds; "1234567" gives 123 and 456.
        const QString fraction = m.captured(7).left(6).leftJustified(6, u'0');
        ms = fraction.left(3).toInt();
        micros = fraction.mid(3).toInt();
    }
    // Groups that did not match read as empty and convert to 0, so a bare date means midnight and
    // "T10" means 10:00:00.
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    if (!date.isValid() || !time.isValid()) {
        throw JsonConvertError(QStringLiteral("不是日期时间: ") + text.left(64));
    }
    // Without a zone the text is taken as local time.
    if (!m.hasCaptured(8)) {
        return JsonDateTime{QDateTime(date, time), micros};
    }
    // Group 9 is the sign of a numeric offset; with Z it is missing and the offset stays 0.
    int offset = 0;
    if (m.hasCaptured(9)) {
        offset = m.captured(10).toInt() * 3600 + m.captured(11).toInt() * 60;
        if (m.captured(9) == QLatin1String("-")) {
            offset = -offset;
        }
    }
    // "10:00+02:00" is stored as 08:00 UTC. Offsets are whole minutes, so the microseconds carry
    // over unchanged.
    return JsonDateTime{QDateTime(date, time, QTimeZone(offset)).toUTC(), micros};
}

// Never throws: whatever is not exactly "1" or "true" counts as false, "True" included.
bool JsonConvert::boolRule(const QString& text) {
    if (text == QLatin1String("0") || text == QLatin1String("1")) {
        return text == QLatin1String("1");
    }
    return text == QLatin1String("true");
}

std::any JsonConvert::recordRule(const char* typeName, const Json& value) const {
    const QString name = QString::fromLatin1(typeName);
    JsonConvertClassCollection::Factory factory = _registry[name];
    // Checked before the null test, so a type without a factory throws even for a null value,
    // which otherwise gives an empty any.
    if (!factory) {
        throw JsonConvertError(name + QStringLiteral(" unimplemented,you can try running the app again"));
    }
    if (value.is_null()) {
        return {};
    }
    if (!value.is_object()) {
        throw JsonConvertError(QStringLiteral("值不是 Map: ") + describe(value));
    }
    return factory(value);
}

// Gives the JSON type name and the value's text, such as "string abc", with the text cut to 64
// units plus an ellipsis.
QString JsonConvert::describe(const Json& value) {
    QString text;
    try {
        text = textForm(value);
    } catch (const std::exception&) {
        text = QStringLiteral("?");
    }
    if (text.size() > 64) {
        text = text.left(64) + QStringLiteral("…");
    }
    return QLatin1String(value.type_name()) + QStringLiteral(" ") + text;
}

// The catch-all also covers a sink that throws: leaving a noexcept function by exception would end
// the process.
void JsonConvert::reportFailure(const char* typeName, const char* error) noexcept {
    try {
        JsonConsole::print(QStringLiteral("asT<") + QLatin1String(typeName) + QStringLiteral("> ") +
                           QString::fromUtf8(error));
    } catch (...) {
    }
}
