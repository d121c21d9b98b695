/*
 * Pins how texts are counted, split, masked and shortened, in units that differ between the
 * helpers: word counts go by UTF-16 units, splits and rune lengths by whole code points, and
 * shortening by grapheme clusters. Short inputs are compared with written-out results, while the
 * long text is built from a fixed seed and compared with a plain loop. The cuts recorded by
 * shortenedClusters are passed to unshortened with the same text, so the two are checked as a
 * pair. Each test builds its own inputs and depends on no other.
 */
#include "support/hostile_shapes.h"
#include "utils/string_util.h"

#include <gtest/gtest.h>

// Line feed, carriage return, space and the ideographic space U+3000 are skipped; a tab and a
// no-break space count. The emoji counts as 2 because it takes two UTF-16 units.
TEST(StringUtil, WordCountSkipsLineBreaksAndSpaces) {
    struct Case {
        QString text;
        qsizetype count;
    } cases[] = {
        {QStringLiteral("春眠不觉晓 \n"), 5},
        {QStringLiteral("😀"), 2},
        {QStringLiteral("\u3000\u3000第一章"), 3},
        {QStringLiteral("a\tb"), 3},
        {QStringLiteral("\r\n \u3000"), 0},
        {QStringLiteral("\u00A0x"), 2},  // no-break space counts
        {QString(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtil::getTextContentCount(c.text), c.count) << c.text.toStdString();
    }
}

TEST(StringUtil, WordCountOfLongTextsMatchesAPlainCount) {
    // Long enough to pass the vector path's lane flush (8 × 32,767 units), with odd tails; the
    // first 300,000 units are nearly all skipped, so 16-bit lane counts would overflow.
    QString text;
    // One unit in a thousand counts, 300 in all.
    for (int i = 0; i < 300'000; ++i) {
        text.append(i % 1000 == 0 ? QChar(u'x') : QChar(u'\u3000'));
    }
    // Four of the eleven entries are skipped. The tab, U+00A0 and U+2000 are near misses that must
    // count, and the two surrogate halves are drawn singly, so unpaired ones occur too.
    const char16_t alphabet[] = {u'\n', u'\r', u' ', u'\u3000', u'\t', u'字', u'a', 0xD83D, 0xDE00, u'\u00A0', u'\u2000'};
    quint32 seed = 7;
    for (int i = 0; i < 600'011; ++i) {
        // Unsigned arithmetic wraps at 32 bits, so the text is the same on each run. The higher
        // bits pick the entry, because the low bits of such a generator repeat after short cycles.
        seed = seed * 1103515245u + 12345u;
        text.append(QChar(alphabet[(seed >> 16) % std::size(alphabet)]));
    }
    // The reference adds 1 for each unit in the half-open range that is none of the four skipped
    // values.
    const auto plain = [&text](qsizetype from, qsizetype to) {
        qsizetype n = 0;
        for (qsizetype i = from; i < to; ++i) {
            const char16_t c = text.at(i).unicode();
            n += !(c == 10 || c == 13 || c == 32 || c == 0x3000);
        }
        return n;
    };
    EXPECT_EQ(StringUtil::getTextContentCount(text), plain(0, text.size()));
    // The ranges start off the beginning and vary in length: 6 units is less than one group of
    // eight, 262,147 is 11 past the flush bound of 262,136, and the last range starts exactly at
    // that bound.
    for (auto [from, to] : {std::pair<qsizetype, qsizetype>{1, 7}, {3, 262'150}, {5, 600'010}, {262'136, 600'011}}) {
        EXPECT_EQ(StringUtil::getTextContentCountInRange(text, from, to), plain(from, to)) << from << ".." << to;
    }
}

TEST(StringUtil, WordCountInRange) {
    const QString text = QStringLiteral("一二 三\n四");
    EXPECT_EQ(StringUtil::getTextContentCountInRange(text, 0, text.size()), 4);
    // The range is half-open: units 1 to 3 are 二, a space and 三, so two count.
    EXPECT_EQ(StringUtil::getTextContentCountInRange(text, 1, 4), 2);
    EXPECT_EQ(StringUtil::getTextContentCountInRange(text, 3, 3), 0);
    // A range is refused when its end passes the text, its start is negative or its end comes
    // before its start; an empty range is valid and gives 0.
    EXPECT_THROW(StringUtil::getTextContentCountInRange(text, 0, text.size() + 1), std::out_of_range);
    EXPECT_THROW(StringUtil::getTextContentCountInRange(text, -1, 2), std::out_of_range);
    EXPECT_THROW(StringUtil::getTextContentCountInRange(text, 3, 2), std::out_of_range);
}

TEST(StringUtil, SplitAtRuneLengthKeepsSurrogatePairs) {
    const QString text = QStringLiteral("ab😀cd");
    using P = std::pair<QString, QString>;
    // The text has 7 units but 5 code points. Three code points end after unit 4, so the emoji
    // stays whole in the first part.
    EXPECT_EQ(StringUtil::splitStringAtRuneLength(text, 3), P(QStringLiteral("ab😀"), QStringLiteral("cd")));
    EXPECT_EQ(StringUtil::splitStringAtRuneLength(text, 2), P(QStringLiteral("ab"), QStringLiteral("😀cd")));
    // Lengths of zero or less put the whole text in the second part, and lengths of 5 or more put
    // it in the first.
    EXPECT_EQ(StringUtil::splitStringAtRuneLength(text, 0), P(QString(), text));
    EXPECT_EQ(StringUtil::splitStringAtRuneLength(text, -3), P(QString(), text));
    EXPECT_EQ(StringUtil::splitStringAtRuneLength(text, 5), P(text, QString()));
    EXPECT_EQ(StringUtil::splitStringAtRuneLength(text, 99), P(text, QString()));
    EXPECT_EQ(StringUtil::limitStringLength(text, 3), QStringLiteral("ab😀"));
    EXPECT_EQ(StringUtil::getRuneLength(text), 5);
}

TEST(StringUtil, ConcealMobileAndEmptiness) {
    EXPECT_EQ(StringUtil::concealMobile("13812345678"), QStringLiteral("138*****678"));
    EXPECT_EQ(StringUtil::concealMobile("1381234567"), QStringLiteral("1381234567"));
    // The stars cover the fourth to eighth characters whatever the length, so a country prefix
    // shifts them: +86 stays, 13812 is hidden and 345678 stays. Ten characters are too few and
    // come back unchanged.
    EXPECT_EQ(StringUtil::concealMobile("+8613812345678"), QStringLiteral("+86*****345678"));
    EXPECT_FALSE(StringUtil::isNotEmpty(QString()));
    EXPECT_FALSE(StringUtil::isNotEmpty(QStringLiteral("")));
    EXPECT_TRUE(StringUtil::isNotEmpty(QStringLiteral(" ")));
}

TEST(StringUtil, OnlyGraphemeClustersOverTheBoundAreShortened) {
    const auto repeat = [](const QString& piece, int times) {
        QString out;
        for (int i = 0; i < times; ++i) out += piece;
        return out;
    };
    // Four emoji of two units and three joiners make 11 units, well under the bound of 32.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    struct Case {
        const char* name;
        QString text;
        QString shown;
    } cases[] = {
        {"prose", QStringLiteral("他推开窗，夜色如水。Hello, 세계!"), QStringLiteral("他推开窗，夜色如水。Hello, 세계!")},
        {"many short clusters", repeat(family, 100) + repeat(QStringLiteral("e\u0301"), 100),
         repeat(family, 100) + repeat(QStringLiteral("e\u0301"), 100)},
        {"combining marks", QStringLiteral("x") + QStringLiteral("a") + repeat(QStringLiteral("\u0301"), 500) + QStringLiteral("b"),
         QStringLiteral("xa") + repeat(QStringLiteral("\u0301"), 31) + QStringLiteral("\u2026b")},
        // Kana voicing marks lie among the CJK letters.
        {"kana marks", QStringLiteral("か") + repeat(QStringLiteral("\u3099"), 40) + QStringLiteral("き"),
         QStringLiteral("か") + repeat(QStringLiteral("\u3099"), 31) + QStringLiteral("\u2026き")},
        // Cut after whole code points.
        {"emoji chain", QStringLiteral("\U0001F469") + repeat(QStringLiteral("\u200D\U0001F469"), 100),
         (QStringLiteral("\U0001F469") + repeat(QStringLiteral("\u200D\U0001F469"), 100)).left(32) + QChar(0x2026)},
    };
    // A cut cluster keeps 32 units and gains an ellipsis: the letter a with 500 marks keeps 31 of
    // them. In the emoji chain 2 + 10 × 3 = 32, so the cut falls between whole code points.
    for (const Case& c : cases) {
        QList<StringUtil::ClusterCut> cuts;
        const QString shown = StringUtil::shortenedClusters(c.text, &cuts);
        EXPECT_EQ(shown, c.shown) << c.name;
        // Any part of a cut cluster gives it back whole; the rest maps as it stands.
        EXPECT_EQ(StringUtil::unshortened(c.text, cuts, 0, shown.size()), c.text) << c.name;
        // Only when the last shown unit lies outside a cut does it stand for exactly the last unit
        // of the text.
        if (cuts.isEmpty() || cuts.back().shownTo < shown.size()) {
            EXPECT_EQ(StringUtil::unshortened(c.text, cuts, shown.size() - 1, shown.size()), c.text.right(1)) << c.name;
        }
        for (const StringUtil::ClusterCut& cut : cuts) {
            EXPECT_EQ(StringUtil::unshortened(c.text, cuts, cut.shownFrom + 1, cut.shownFrom + 2),
                      c.text.mid(cut.textFrom, cut.textTo - cut.textFrom))
                << c.name;
        }
    }
}

TEST(StringUtil, BoundedNamesAreShortStartsOfEveryShape) {
    for (const HostileTextShape& c : hostileTextShapes()) {
        const QString bounded = StringUtil::boundedName(c.text);
        // The one extra unit is the ellipsis. Requiring it at the end means each shape must be
        // longer than the bound.
        EXPECT_LE(bounded.size(), StringUtil::maxNameUnits + 1) << c.name;
        EXPECT_TRUE(bounded.endsWith(QChar(0x2026))) << c.name;
        EXPECT_FALSE(bounded.front().isLowSurrogate()) << c.name;
    }
    EXPECT_EQ(StringUtil::boundedName(QStringLiteral("青山写手")), QStringLiteral("青山写手"));
}
