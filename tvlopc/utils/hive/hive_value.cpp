/*
 * Implements the typed reads, equality and type names of a stored value. Each getter looks at the
 * variant's active alternative and either copies it out or throws HiveTypeError through the shared
 * helpers. Three getters first try a wider form: a double read takes an integer, and the integer
 * and text list reads take a uniform mixed list. Equality applies none of these conversions.
 */
#include "utils/hive/hive_value.h"

namespace {

// Builds the error from the type held and the type asked for; being noreturn, it lets expect end
// without a return value.
[[noreturn]] void wrongType(const HiveValue& v, HiveValue::Type wanted) {
    throw HiveTypeError(QStringLiteral("设置值的类型是%1，不能按%2读取")
                            .arg(v.typeName(), HiveValue::typeName(wanted))
                            .toStdString());
}

// The variant comes in as its own argument because it is private to HiveValue and this is a free
// function. The reference returned points into that variant, so it lives no longer than the value.
template <typename T> const T& expect(const HiveValue& v, const auto& variant, HiveValue::Type wanted) {
    if (const T* p = std::get_if<T>(&variant)) {
        return *p;
    }
    wrongType(v, wanted);
}

// A mixed list whose elements all have the given type, or nullptr.
const HiveValue::MixedList* uniformMixed(const auto& variant, HiveValue::Type element) {
    const auto* p = std::get_if<std::shared_ptr<HiveValue::MixedList>>(&variant);
    if (!p || !*p) {
        return nullptr;
    }
    // An empty mixed list passes for whichever element type is asked, so it reads as an empty
    // integer list and as an empty text list.
    for (const HiveValue& e : **p) {
        if (e.type() != element) {
            return nullptr;
        }
    }
    return p->get();
}

} // namespace

bool HiveValue::toBool() const {
    return expect<bool>(*this, _v, Type::boolean);
}
qint64 HiveValue::toInt() const {
    return expect<qint64>(*this, _v, Type::integer);
}

double HiveValue::toDouble() const {
    // The integer is tried first, so a stored 3 reads as 3.0; there is no such step in toInt,
    // where a stored 3.0 throws.
    if (const qint64* i = std::get_if<qint64>(&_v)) {
        return static_cast<double>(*i);
    }
    return expect<double>(*this, _v, Type::doubleValue);
}

QString HiveValue::toText() const {
    return expect<QString>(*this, _v, Type::text);
}
QByteArray HiveValue::toBytes() const {
    return expect<QByteArray>(*this, _v, Type::bytes);
}

QList<qint64> HiveValue::toIntList() const {
    if (const auto* mixed = uniformMixed(_v, Type::integer)) {
        QList<qint64> out;
        out.reserve(mixed->size());
        for (const HiveValue& e : *mixed) {
            out.append(e.toInt());
        }
        return out;
    }
    return expect<QList<qint64>>(*this, _v, Type::intList);
}

QList<double> HiveValue::toDoubleList() const {
    return expect<QList<double>>(*this, _v, Type::doubleList);
}
QList<bool> HiveValue::toBoolList() const {
    return expect<QList<bool>>(*this, _v, Type::boolList);
}

QStringList HiveValue::toTextList() const {
    if (const auto* mixed = uniformMixed(_v, Type::text)) {
        QStringList out;
        out.reserve(mixed->size());
        for (const HiveValue& e : *mixed) {
            out.append(e.toText());
        }
        return out;
    }
    return expect<QStringList>(*this, _v, Type::textList);
}

// Returns a copy of the shared list, so a caller that appends to the result leaves the stored
// value unchanged.
HiveValue::MixedList HiveValue::toMixedList() const {
    return *expect<std::shared_ptr<MixedList>>(*this, _v, Type::mixedList);
}

HiveValue::Map HiveValue::toMap() const {
    return *expect<std::shared_ptr<Map>>(*this, _v, Type::map);
}

bool HiveValue::operator==(const HiveValue& other) const {
    // Values of different types are unequal even when a getter would read them alike: integer 1
    // differs from double 1.0. Past this check std::get below cannot throw.
    if (_v.index() != other._v.index()) {
        return false;
    }
    return std::visit(
        [&](const auto& a) -> bool {
            using T = std::decay_t<decltype(a)>;
            const T& b = std::get<T>(other._v);
            if constexpr (std::is_same_v<T, std::monostate>) {
                return true;
            } else if constexpr (std::is_same_v<T, std::shared_ptr<MixedList>> ||
                                 std::is_same_v<T, std::shared_ptr<Map>>) {
                // Lists and maps sit behind pointers, so their contents are compared when the
                // pointers differ. Maps are lists of pairs, so the same pairs in another order are
                // unequal.
                return a == b || (a && b && *a == *b);
            } else {
                return a == b;
            }
        },
        _v);
}

QString HiveValue::typeName() const {
    return typeName(type());
}

QString HiveValue::typeName(Type type) {
    switch (type) {
    case Type::none:
        return QStringLiteral("空值");
    case Type::integer:
        return QStringLiteral("整数");
    case Type::doubleValue:
        return QStringLiteral("小数");
    case Type::boolean:
        return QStringLiteral("布尔值");
    case Type::text:
        return QStringLiteral("文本");
    case Type::bytes:
        return QStringLiteral("字节列表");
    case Type::intList:
        return QStringLiteral("整数列表");
    case Type::doubleList:
        return QStringLiteral("小数列表");
    case Type::boolList:
        return QStringLiteral("布尔值列表");
    case Type::textList:
        return QStringLiteral("文本列表");
    case Type::mixedList:
        return QStringLiteral("混合列表");
    case Type::map:
        return QStringLiteral("映射");
    }
    return QStringLiteral("未知类型");
}
