/*
 * Pins down both directions between Chinese numerals and numbers. Tables of texts go through
 * ChineseNumber::tryParse, tables of numbers through
 * ChineseNumberParser::toSimplifiedChineseNumber, and the last test feeds the writer's output back
 * into the reader. Reading is lenient, so several spellings give one number, while writing has one
 * fixed spelling per number. Text that holds no number or overflows is expected as nullopt.
 */
#include "utils/chinese_number.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace {

struct Reading {
    const char* text;
    std::optional<ChineseNumber> expected;
};

// The expected kind is spelled out per row: "1.5万" is listed as the decimal 15000 although its
// value is whole.
std::optional<ChineseNumber> i(qint64 v) { return ChineseNumber::integer(v); }
std::optional<ChineseNumber> d(double v) { return ChineseNumber::decimal(v); }

TEST(ChineseNumberTest, ReadsTheWorkedTexts) {
    // A unit with nothing before it counts as one of that unit, so 十 is 10 and 万 is 10000. A last
    // digit without a unit counts as ones, even after 万: 三万五 is 30005, not 35000. Digits with no
    // units at all are read by position, as in 二〇二四.
    const Reading rows[] = {
        {"", std::nullopt},
        {"12", i(12)},
        {"3.5", d(3.5)},
        {"第章", std::nullopt},
        {"十", i(10)},
        {"一十", i(10)},
        {"十五", i(15)},
        {"二十", i(20)},
        {"廿三", i(23)},
        {"两百", i(200)},
        {"一百零五", i(105)},
        {"一百二十", i(120)},
        {"第一百章", i(100)},
        {"壹佰贰拾叁", i(123)},
        {"两千零二十四", i(2024)},
        {"二〇二四", i(2024)},
        {"1千2百3十4", i(1234)},
        {"万", i(10000)},
        {"一万", i(10000)},
        {"十万", i(100000)},
        {"三万五千", i(35000)},
        {"三万零五百", i(30500)},
        {"三万五", i(30005)},
        {"一百零八万", i(1080000)},
        {"十二万三千四百五十六", i(123456)},
        {"三亿五千", i(300005000)},
        {"一亿", i(100000000)},
        {"十亿", i(1000000000)},
        {"一万亿", i(1000000000000)},
        {"1.5万", d(15000)},
        // variants and skipped characters
        {"貳拾", i(20)},
        {"两十", i(20)},
        {"一〇一", i(101)},
        {"万五", i(10005)},
        {"几万", std::nullopt},
        {" 42 ", i(42)},
        {"3.0", d(3.0)},
        // forms the plain left-to-right reading got wrong
        {"一亿二千万", i(120000000)},
        {"12千", i(12000)},
        {"亿亿", i(10000000000000000)},
    };
    for (const Reading& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ChineseNumber::tryParse(QString::fromUtf8(row.text)), row.expected);
    }
}

TEST(ChineseNumberTest, OverflowReadsAsNone) {
    // The integer limit is the qint64 maximum, about 9.22 × 10^18. Two 亿 make 10^16 and still read
    // in the table above; a third one passes the limit.
    const char* rows[] = {
        "99999999999999999999",          // Arabic integer beyond 64 bits
        "1e400",                          // decimal beyond double
        "亿亿亿",                          // 10^24
        "九百九十九万亿亿",                 // 9.99 × 10^22
        "九九九九九九九九九九九九九九九九九九九九",  // a digit run beyond 64 bits
    };
    for (const char* text : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ChineseNumber::tryParse(QString::fromUtf8(text)), std::nullopt);
    }
    // A long text of big units reads without recursion and stops at the overflow.
    EXPECT_EQ(ChineseNumber::tryParse(QString(20000, u'万')), std::nullopt);
    // Skipped characters must cost neither stack nor meaning: 20000 of them before 五 still leave
    // 5.
    EXPECT_EQ(ChineseNumber::tryParse(QString(20000, u'第') + QStringLiteral("五")), i(5));
}

TEST(ChineseNumberTest, WritesTheWorkedNumbers) {
    // The writer keeps the leading 一 of 一十 and uses 二, never 两, in these rows. A gap of zeros
    // between digits becomes a single 零, as in 1001, and trailing zeros write nothing, as in 100.
    const std::pair<qint64, const char*> rows[] = {
        {0, "零"},
        {9, "九"},
        {10, "一十"},
        {15, "一十五"},
        {20, "二十"},
        {100, "一百"},
        {101, "一百零一"},
        {110, "一百一十"},
        {1001, "一千零一"},
        {1010, "一千零一十"},
        {2024, "二千零二十四"},
        {10000, "一万"},
        {10010, "一万零一十"},
        {100000, "一十万"},
        {100100, "一十万零一百"},
        {1010000, "一百零一万"},
        {1000001, "一百万零一"},
        {20000000, "二千万"},
        {100000000, "一亿"},
        {100000001, "一亿零一"},
        {100010000, "一亿零一万"},
        {123456789, "一亿二千三百四十五万六千七百八十九"},
        {1000000000000, "一万亿"},
        {10000000000000000, "一亿亿"},
        {-5, "负五"},
    };
    for (const auto& [n, text] : rows) {
        SCOPED_TRACE(n);
        EXPECT_EQ(ChineseNumberParser::toSimplifiedChineseNumber(n), QString::fromUtf8(text));
    }
    // The magnitude of the smallest qint64 is one above the largest, so plain negation would
    // overflow. Only a non-empty result is required here.
    EXPECT_FALSE(ChineseNumberParser::toSimplifiedChineseNumber(
                     std::numeric_limits<qint64>::min())
                     .isEmpty());
}

TEST(ChineseNumberTest, WritesDecimals) {
    // A whole double keeps its decimal part as 点零, which tells it from an integer. Tiny values are
    // written digit by digit, without an exponent, and 1e21 exceeds qint64 yet is still written:
    // 10^5 × 10^8 × 10^8.
    const std::pair<double, const char*> rows[] = {
        {2.5, "二点五"},
        {3.0, "三点零"},
        {0.25, "零点二五"},
        {12.05, "一十二点零五"},
        {1e-7, "零点零零零零零零一"},
        {1e21, "一十万亿亿点零"},
    };
    for (const auto& [n, text] : rows) {
        SCOPED_TRACE(n);
        EXPECT_EQ(ChineseNumberParser::toSimplifiedChineseNumber(n), QString::fromUtf8(text));
    }
    EXPECT_EQ(ChineseNumberParser::toSimplifiedChineseNumber(std::nan("")), QString());
    EXPECT_EQ(ChineseNumberParser::toSimplifiedChineseNumber(ChineseNumber::decimal(1.5)),
              QStringLiteral("一点五"));
}

TEST(ChineseNumberTest, WritingReadsBack) {
    // ASSERT macros return from this lambda only, so a missing value is never dereferenced but the
    // loops below carry on with the next number.
    auto roundTrip = [](qint64 n) {
        const QString text = ChineseNumberParser::toSimplifiedChineseNumber(n);
        const auto back = ChineseNumber::tryParse(text);
        ASSERT_TRUE(back.has_value()) << n;
        ASSERT_EQ(back->toInt(), n) << n << " " << text.toStdString();
        ASSERT_TRUE(back->isInteger());
    };
    for (qint64 n = 0; n <= 20000; ++n) roundTrip(n);
    // The fixed seed gives the same numbers on each run, so a failure can be repeated. The bound
    // is exclusive, which keeps them below 一亿.
    QRandomGenerator rng(20240303);
    for (int k = 0; k < 50000; ++k) roundTrip(rng.bounded(100000000));
    for (qint64 n : {99999999LL, 10000000LL, 10000001LL, 99990000LL, 90000009LL}) roundTrip(n);
}

}  // namespace
