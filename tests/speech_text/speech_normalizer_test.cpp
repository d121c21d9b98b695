/*
 * Checks how SpeechNormalizer rewrites digits, dates, times and marks into forms that can be read
 * aloud in Chinese. The first test runs whole texts through normalize, where the characters around
 * a number decide its reading. The second calls integer and digitReading directly, to pin down the
 * place words and zeros apart from that context.
 */
#include "tvlo_onnxruntime/src/text/speech_normalizer.h"

#include <gtest/gtest.h>

namespace {

TEST(SpeechNormalizer, ReadingForms) {
    // A leading zero is kept as a digit, so 08:05 starts with 零八 and 010 is read digit by digit.
    // The eleven-digit runs are also read that way, although integer below still puts place words
    // into a twelve-digit number. Full-width digits count as digits, while Arabic-Indic ones pass
    // through unchanged. Brackets and quotes become spaces.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("2024-01-05"), QStringLiteral("二零二四年一月五日")},
        {QStringLiteral("2024/12/31"), QStringLiteral("二零二四年十二月三十一日")},
        {QStringLiteral("1998年"), QStringLiteral("一九九八年")},
        {QStringLiteral("12:00"), QStringLiteral("十二点整")},
        {QStringLiteral("8:30"), QStringLiteral("八点三十分")},
        {QStringLiteral("08:05"), QStringLiteral("零八点零五分")},
        {QStringLiteral("10000000000"), QStringLiteral("一零零零零零零零零零零")},
        {QStringLiteral("13800138000"), QStringLiteral("一三八零零一三八零零零")},
        {QStringLiteral("50%"), QStringLiteral("百分之五十")},
        {QStringLiteral("-3.5%"), QStringLiteral("百分之负三点五")},
        {QStringLiteral("-12"), QStringLiteral("负十二")},
        {QStringLiteral("温度-3"), QStringLiteral("温度负三")},
        // A hyphen after a digit or letter is a range or a code, never a minus.
        {QStringLiteral("3-5"), QStringLiteral("三-五")},
        {QStringLiteral("010-88886666"), QStringLiteral("零一零-八千八百八十八万六千六百六十六")},
        {QStringLiteral("B-2"), QStringLiteral("B-二")},
        {QStringLiteral("3.14"), QStringLiteral("三点一四")},
        {QStringLiteral("0.5"), QStringLiteral("零点五")},
        {QStringLiteral("１２"), QStringLiteral("十二")},
        {QStringLiteral("二〇二四"), QStringLiteral("二零二四")},
        {QStringLiteral("1234567890123"), QStringLiteral("一二三四五六七八九零一二三")},
        {QString::fromUtf8("\u0661\u0662"), QString::fromUtf8("\u0661\u0662")},
        {QStringLiteral("“你好”，他说。"), QStringLiteral(" 你好 ,他说.")},
        {QStringLiteral("《书》（注）【一】「二」、…—！？；："),
         QStringLiteral(" 书  注  一  二 ,.,!?;:")},
    };
    for (const auto& [text, reading] : cases) {
        EXPECT_EQ(SpeechNormalizer::normalize(text), reading) << text.toStdString();
    }
}

TEST(SpeechNormalizer, IntegerReadings) {
    // Digits are read in groups of four. In 100000001 the middle group is empty: it gets no 万, and
    // all seven zeros give a single 零. 100010000 needs 零 because its group 0001 is short, while
    // 2000 in 120000000 fills its group. Ten alone is 十, but inside 110 it is 一十. Thirteen digits
    // go past the last place word and are read one by one.
    const std::pair<const char*, QString> cases[] = {
        {"100000001", QStringLiteral("一亿零一")},
        {"10050000", QStringLiteral("一千零五万")},
        {"12345678", QStringLiteral("一千二百三十四万五千六百七十八")},
        {"1005", QStringLiteral("一千零五")},
        {"1050", QStringLiteral("一千零五十")},
        {"1500", QStringLiteral("一千五百")},
        {"101", QStringLiteral("一百零一")},
        {"110", QStringLiteral("一百一十")},
        {"100000", QStringLiteral("十万")},
        {"10", QStringLiteral("十")},
        {"2", QStringLiteral("二")},
        {"0", QStringLiteral("零")},
        {"007", QStringLiteral("零零七")},
        {"100010000", QStringLiteral("一亿零一万")},
        {"120000000", QStringLiteral("一亿二千万")},
        {"999999999999", QStringLiteral("九千九百九十九亿九千九百九十九万九千九百九十九")},
        {"9999999999999", QStringLiteral("九九九九九九九九九九九九九")},
    };
    for (const auto& [digits, reading] : cases) {
        EXPECT_EQ(SpeechNormalizer::integer(QString::fromLatin1(digits)), reading) << digits;
    }
    // Only the digits are replaced; letters and the hyphen stay where they are.
    EXPECT_EQ(SpeechNormalizer::digitReading(QStringLiteral("a1-9")), QStringLiteral("a一-九"));
}

} // namespace
