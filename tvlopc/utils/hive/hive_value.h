#pragma once
// One value of the settings store, as its frames encode them (type bytes 0 to 11).
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>
#include <utility>
#include <variant>

// A typed getter met a value of another type.
class HiveTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HiveValue {
public:
    enum class Type : quint8 {
        none = 0,
        integer = 1,
        doubleValue = 2,
        boolean = 3,
        text = 4,
        bytes = 5,
        intList = 6,
        doubleList = 7,
        boolList = 8,
        textList = 9,
        mixedList = 10,
        map = 11
    };
    using MixedList = QList<HiveValue>;
    using Map = QList<std::pair<HiveValue, HiveValue>>; // keys in stored order

    HiveValue() = default;
    HiveValue(bool v) : _v(v) {}
    HiveValue(int v) : _v(static_cast<qint64>(v)) {}
    HiveValue(qint64 v) : _v(v) {}
    HiveValue(double v) : _v(v) {}
    HiveValue(const QString& v) : _v(v) {}
    HiveValue(const char* v) : _v(QString::fromUtf8(v)) {}
    HiveValue(const QByteArray& v) : _v(v) {}
    HiveValue(const QList<qint64>& v) : _v(v) {}
    HiveValue(const QList<double>& v) : _v(v) {}
    HiveValue(const QList<bool>& v) : _v(v) {}
    HiveValue(const QStringList& v) : _v(v) {}
    HiveValue(const MixedList& v) : _v(std::make_shared<MixedList>(v)) {}
    HiveValue(const Map& v) : _v(std::make_shared<Map>(v)) {}

    Type type() const { return static_cast<Type>(_v.index()); }
    bool isNone() const { return type() == Type::none; }

    // Typed access; throws HiveTypeError when the value holds another type. toDouble also
    // accepts an integer (an integer stored once may be read as a double later). toTextList
    // and toIntList also accept a mixed list whose elements are all of that type, the form a
    // list takes when its writer did not know its element type.
    bool toBool() const;
    qint64 toInt() const;
    double toDouble() const;
    QString toText() const;
    QByteArray toBytes() const;
    QList<qint64> toIntList() const;
    QList<double> toDoubleList() const;
    QList<bool> toBoolList() const;
    QStringList toTextList() const;
    MixedList toMixedList() const;
    Map toMap() const;

    bool operator==(const HiveValue& other) const;
    bool operator!=(const HiveValue& other) const { return !(*this == other); }
    // The type's Chinese name, for error texts.
    QString typeName() const;
    static QString typeName(Type type);

private:
    // Index order equals the type byte.
    std::variant<std::monostate, qint64, double, bool, QString, QByteArray, QList<qint64>, QList<double>,
                 QList<bool>, QStringList, std::shared_ptr<MixedList>, std::shared_ptr<Map>>
        _v;
};
