#pragma once
// Chinese numerals in chapter titles (第一百二十章): reading any common spelling and writing
// the ordinary simplified form. All arithmetic is checked: a value that does not fit reads
// as none instead of wrapping.
#include <QString>
#include <optional>

class ChineseNumber {
public:
    ChineseNumber() = default;
    static ChineseNumber integer(qint64 value);
    static ChineseNumber decimal(double value);

    // Arabic notation ("12", "3.5", " -2e3 ") or Chinese numerals mixed with other text
    // ("第一百章", "壹佰贰拾叁", "1.5万"). None when no numeral is present or on overflow.
    static std::optional<ChineseNumber> tryParse(const QString& text);

    bool isInteger() const { return _isInteger; }
    qint64 toInt() const { return _isInteger ? _integer : static_cast<qint64>(_decimal); }
    double toDouble() const { return _isInteger ? static_cast<double>(_integer) : _decimal; }

    bool operator==(const ChineseNumber& other) const = default;

private:
    bool _isInteger = true;
    qint64 _integer = 0;
    double _decimal = 0;
};

class ChineseNumberParser {
public:
    // Integers: 0 → 零, 15 → 一十五, 100010000 → 一亿零一万; negatives get a leading 负.
    static QString toSimplifiedChineseNumber(qint64 value);
    // Decimals, always with 点: 2.5 → 二点五, 3.0 → 三点零. Infinite or NaN gives "".
    static QString toSimplifiedChineseNumber(double value);
    static QString toSimplifiedChineseNumber(const ChineseNumber& value);
};
