#include "tvlo_onnxruntime/src/text/speech_sentence.h"

#include <gtest/gtest.h>

namespace {

// "[start,end) text" per unit, one a line.
std::string sentenceRanges(const QList<SpeechSentence>& units) {
    std::string out;
    for (const SpeechSentence& unit : units) {
        out += "[" + std::to_string(unit.start()) + "," + std::to_string(unit.end()) + ") " +
               unit.text().toStdString() + "\n";
    }
    return out;
}

std::string splitRanges(const QString& text, bool offline = false,
                        std::optional<qint64> resume = std::nullopt) {
    return sentenceRanges(SpeechSentence::split(text, offline, resume));
}

QString repeated(const QString& piece, int times) { return piece.repeated(times); }

struct SplitCase {
    const char* name;
    QString text;
    bool offline;
    std::string expected;
};

TEST(SpeechSentenceSplit, CutsAtMarksLinesAndLimits) {
    const QString forty = repeated(QStringLiteral("字"), 40);
    const SplitCase cases[] = {
        {"terminal marks", QStringLiteral("第一句。第二句！"), false,
         "[0,4) 第一句。\n[4,8) 第二句！\n"},
        {"closer stays with its sentence", QStringLiteral("他说：“走吧。”然后"), false,
         "[0,8) 他说：“走吧。”\n[8,10) 然后\n"},
        {"decimal point", QStringLiteral("价格是3.5元。"), false, "[0,8) 价格是3.5元。\n"},
        {"period after a letter, leading space trimmed", QStringLiteral("Hello. World"), false,
         "[0,6) Hello.\n[7,12) World\n"},
        {"trailing run absorbed", QStringLiteral("真的?!。”）后来"), false,
         "[0,7) 真的?!。”）\n[7,9) 后来\n"},
        {"ellipsis run absorbed", QStringLiteral("嗯……好"), false, "[0,3) 嗯……\n[3,4) 好\n"},
        {"punctuation alone gives nothing", QStringLiteral("。。。"), false, ""},
        {"punctuation piece skipped", QStringLiteral("好。\n。。。\n行"), false,
         "[0,2) 好。\n[7,8) 行\n"},
        {"line feeds cut, carriage return trimmed, blank lines nothing",
         QStringLiteral("甲\r\n\n  \n乙丙"), false, "[0,1) 甲\n[7,9) 乙丙\n"},
        {"40 ideographs offline", forty, true,
         "[0,32) " + repeated(QStringLiteral("字"), 32).toStdString() + "\n[32,40) " +
             repeated(QStringLiteral("字"), 8).toStdString() + "\n"},
        {"40 ideographs for system voices", forty, false,
         "[0,40) " + forty.toStdString() + "\n"},
        {"81 ideographs for system voices", repeated(QStringLiteral("字"), 81), false,
         "[0,80) " + repeated(QStringLiteral("字"), 80).toStdString() + "\n[80,81) 字\n"},
        {"soft mark as the 12th unit offline",
         repeated(QStringLiteral("字"), 11) + QStringLiteral("，后面"), true,
         "[0,12) " + repeated(QStringLiteral("字"), 11).toStdString() + "，\n[12,14) 后面\n"},
        {"soft mark as the 11th unit offline stays",
         repeated(QStringLiteral("字"), 10) + QStringLiteral("，后面"), true,
         "[0,13) " + repeated(QStringLiteral("字"), 10).toStdString() + "，后面\n"},
        {"soft mark as the 40th unit for system voices",
         repeated(QStringLiteral("字"), 39) + QStringLiteral("，后"), false,
         "[0,40) " + repeated(QStringLiteral("字"), 39).toStdString() + "，\n[40,41) 后\n"},
        {"soft mark before the 40th unit for system voices",
         repeated(QStringLiteral("字"), 38) + QStringLiteral("，后"), false,
         "[0,40) " + repeated(QStringLiteral("字"), 38).toStdString() + "，后\n"},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(splitRanges(c.text, c.offline), c.expected) << c.name;
    }
}

TEST(SpeechSentenceSplit, OfflineLimitKeepsWordUnitsWhole) {
    const QString head = repeated(QStringLiteral("字"), 29);
    // An English word over the limit: the cut comes after its last letter.
    EXPECT_EQ(splitRanges(head + QStringLiteral("Hello世界"), true),
              "[0,34) " + head.toStdString() + "Hello\n[34,36) 世界\n");
    // A decimal number likewise.
    EXPECT_EQ(splitRanges(head + QStringLiteral("3.14159元"), true),
              "[0,36) " + head.toStdString() + "3.14159\n[36,37) 元\n");
    // A period between letters is still terminal: abc.def cuts after "abc.".
    EXPECT_EQ(splitRanges(head + QStringLiteral("abc.def"), true),
              "[0,33) " + head.toStdString() + "abc.\n[33,36) def\n");
    // System voices have no word joint: the 80 limit cuts inside a word.
    const QString longHead = repeated(QStringLiteral("字"), 78);
    EXPECT_EQ(splitRanges(longHead + QStringLiteral("abcd"), false),
              "[0,80) " + longHead.toStdString() + "ab\n[80,82) cd\n");
}

TEST(SpeechSentenceSplit, SurrogatePairOnTheLimitIsNotSplit) {
    const QString head = repeated(QStringLiteral("字"), 31);
    const QString pair = QString::fromUcs4(U"\U00020000");
    const QList<SpeechSentence> units = SpeechSentence::split(head + pair + QStringLiteral("尾"), true);
    ASSERT_EQ(units.size(), 2);
    EXPECT_EQ(units[0].end(), 33);
    EXPECT_EQ(units[0].text(), head + pair);
    EXPECT_EQ(units[1].text(), QStringLiteral("尾"));
}

TEST(SpeechSentenceSplit, ResumeOffsetForcesACutOnlyInsideAUnit) {
    const QString text = QStringLiteral("第一句话很长。 第二句。");
    const std::string plain = splitRanges(text);
    ASSERT_EQ(plain, "[0,7) 第一句话很长。\n[8,12) 第二句。\n");
    EXPECT_EQ(splitRanges(text, false, 3), "[0,3) 第一句\n[3,7) 话很长。\n[8,12) 第二句。\n");
    // Inside the white space between units: the next unit still starts after trimming.
    EXPECT_EQ(splitRanges(text, false, 7), plain);
    for (const qint64 unchanged : {qint64(0), qint64(8), qint64(12), qint64(100), qint64(-1)}) {
        EXPECT_EQ(splitRanges(text, false, unchanged), plain) << unchanged;
    }
}

TEST(SpeechSentenceSplit, UnitsKeepTheirInvariants) {
    const QString text = QStringLiteral(
        "  他说：“今天3.5度，Hello World!”\n\n“真的吗？……”她问。 abc.def, 2024-01-05 "
        "来了；最后一行 \r\n") + repeated(QStringLiteral("长"), 70) + QString::fromUcs4(U"\U0001F600");
    for (const bool offline : {false, true}) {
        qint64 previousEnd = 0;
        for (const SpeechSentence& unit : SpeechSentence::split(text, offline)) {
            EXPECT_LT(unit.start(), unit.end());
            EXPECT_GE(unit.start(), previousEnd);
            EXPECT_EQ(unit.text(), text.mid(unit.start(), unit.end() - unit.start()));
            EXPECT_FALSE(unit.text().front().isSpace());
            EXPECT_FALSE(unit.text().back().isSpace());
            EXPECT_TRUE(SpeechSentence::hasReadableText(unit.text()));
            previousEnd = unit.end();
        }
    }
}

TEST(SpeechSentenceReadable, LettersAndNumbersOfAnyScript) {
    EXPECT_TRUE(SpeechSentence::hasReadableText(QStringLiteral("，a")));
    EXPECT_TRUE(SpeechSentence::hasReadableText(QStringLiteral("……３")));
    EXPECT_TRUE(SpeechSentence::hasReadableText(QString::fromUcs4(U"\U00020000")));
    EXPECT_TRUE(SpeechSentence::hasReadableText(QStringLiteral("①")));
    EXPECT_FALSE(SpeechSentence::hasReadableText(QStringLiteral("。！？“”  ")));
    EXPECT_FALSE(SpeechSentence::hasReadableText(QString::fromUcs4(U"\U0001F600")));
    EXPECT_FALSE(SpeechSentence::hasReadableText(QString()));
}

} // namespace
