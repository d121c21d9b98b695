/*
 * Checks that a text diff is both correct and readable. Small cases fix the exact runs, while
 * longer ones mostly check properties through expectRebuilds, since several edit scripts can be
 * equally valid. The tests cover the raw script, the clean-up that TextDiffUtil::diff adds to it,
 * and the coarse result left when the time budget is used up.
 */
#include "utils/text_diff_util.h"

#include <gtest/gtest.h>

// GoogleTest finds this printer by argument-dependent lookup, so it must sit in the namespace of
// TextDiffRun; inside the unnamed namespace below it would not be found.
void PrintTo(const TextDiffRun& run, std::ostream* os) {
    *os << "{" << int(run.op) << ", " << run.text.toStdString() << "}";
}

namespace {

using Runs = QList<TextDiffRun>;
const auto eq = TextDiffOp::equal;
const auto ins = TextDiffOp::insert;
const auto del = TextDiffOp::remove;

// Every result must rebuild both texts, whatever runs it chose.
void expectRebuilds(const QString& a, const QString& b, const Runs& runs) {
    EXPECT_EQ(TextDiffUtil::oldTextOf(runs), a);
    EXPECT_EQ(TextDiffUtil::newTextOf(runs), b);
    // Neighbours of one kind should have been merged into one run. Starting at 1 lets an empty
    // list pass.
    for (int i = 1; i < runs.size(); ++i) EXPECT_NE(runs[i].op, runs[i - 1].op) << "neighbouring runs of one kind";
}

TEST(TextDiffUtil, RunsFollowTheEditsInPlace) {
    struct Case {
        QString a, b;
        Runs expected;
    };
    // Two empty texts give no runs at all, not one empty equal run. In a replacement the removal
    // comes before the insertion.
    const QList<Case> cases{
        {QString(), QString(), {}},
        {QStringLiteral("同一段"), QStringLiteral("同一段"), {{eq, QStringLiteral("同一段")}}},
        {QString(), QStringLiteral("新"), {{ins, QStringLiteral("新")}}},
        {QStringLiteral("旧"), QString(), {{del, QStringLiteral("旧")}}},
        {QStringLiteral("他走了。"), QStringLiteral("他慢慢走了。"),
         {{eq, QStringLiteral("他")}, {ins, QStringLiteral("慢慢")}, {eq, QStringLiteral("走了。")}}},
        {QStringLiteral("风很大，雨也大"), QStringLiteral("风很大"), {{eq, QStringLiteral("风很大")}, {del, QStringLiteral("，雨也大")}}},
        {QStringLiteral("今天晴"), QStringLiteral("今天阴"),
         {{eq, QStringLiteral("今天")}, {del, QStringLiteral("晴")}, {ins, QStringLiteral("阴")}}},
        // A surrogate pair is one character: the runs never split it.
        {QStringLiteral("笑😀了"), QStringLiteral("笑😂了"),
         {{eq, QStringLiteral("笑")}, {del, QStringLiteral("😀")}, {ins, QStringLiteral("😂")}, {eq, QStringLiteral("了")}}},
    };
    for (const Case& c : cases) {
        const Runs runs = TextDiffUtil::diff(c.a, c.b);
        EXPECT_EQ(runs, c.expected) << c.a.toStdString() << " -> " << c.b.toStdString();
        expectRebuilds(c.a, c.b, runs);
    }
}

TEST(TextDiffUtil, ShortEqualitiesBetweenEditsFoldIntoThem) {
    // The raw script keeps a lone shared "b" between two replacements; the clean-up makes it
    // one replacement a reader can follow.
    const QString a = QStringLiteral("abcx");
    const QString b = QStringLiteral("zbdx");
    // Only the rebuild and the alternation of kinds are checked for the raw script, not its exact
    // runs.
    const Runs raw = TextDiffUtil::rawDiff(a, b);
    expectRebuilds(a, b, raw);
    const Runs clean = TextDiffUtil::diff(a, b);
    // The shared "b" now appears in both the removed and the inserted text. The "x" stays equal
    // because no edit follows it.
    EXPECT_EQ(clean, (Runs{{del, QStringLiteral("abc")}, {ins, QStringLiteral("zbd")}, {eq, QStringLiteral("x")}}));
    // A long equality between edits stays.
    const Runs kept = TextDiffUtil::diff(QStringLiteral("a长长的一段不变的话b"), QStringLiteral("c长长的一段不变的话d"));
    // The size is asserted first because kept[2] would be out of range on a shorter list. The five
    // runs are a replacement, the equality and another replacement.
    ASSERT_EQ(kept.size(), 5);
    EXPECT_EQ(kept[2], (TextDiffRun{eq, QStringLiteral("长长的一段不变的话")}));
}

TEST(TextDiffUtil, PastTheDeadlineTheMiddleIsReplacedWholesale) {
    QString a, b;
    // Steps 7 and 11 share no factor with 26, so both texts cycle through the whole alphabet in
    // different orders. Their first letters, b and c, and their last, s and z, differ, so trimming
    // the ends stops exactly at 开头 and 结尾.
    for (int i = 0; i < 4000; ++i) {
        a += QChar(u'a' + (i * 7 + 1) % 26);
        b += QChar(u'a' + (i * 11 + 2) % 26);
    }
    a = QStringLiteral("开头") + a + QStringLiteral("结尾");
    b = QStringLiteral("开头") + b + QStringLiteral("结尾");
    const Runs runs = TextDiffUtil::diff(a, b, std::chrono::milliseconds(0));
    expectRebuilds(a, b, runs);
    // The shared ends are trimmed before the search; the rest is one deletion and one insertion.
    ASSERT_EQ(runs.size(), 4);
    EXPECT_EQ(runs.front(), (TextDiffRun{eq, QStringLiteral("开头")}));
    EXPECT_EQ(runs[1].op, del);
    EXPECT_EQ(runs[2].op, ins);
    EXPECT_EQ(runs.back(), (TextDiffRun{eq, QStringLiteral("结尾")}));
}

TEST(TextDiffUtil, ScatteredEditsOfALongTextRebuildBothSides) {
    QString a;
    // The step 31 shares no factor with 500, so 500 different characters repeat in a fixed cycle,
    // giving the search many false matches to choose from.
    for (int i = 0; i < 3000; ++i) a += QChar(0x4E00 + (i * 31) % 500);
    QString b = a;
    // X lies outside the character range of a, so a replaced position can never match. The
    // insertion comes before the removal because removing 40 characters at 200 first would shift
    // index 1500.
    for (int i = 0; i < b.size(); i += 37) b[i] = QChar(u'X');
    b.insert(1500, QStringLiteral("新增的一句话。"));
    b.remove(200, 40);
    const Runs runs = TextDiffUtil::diff(a, b);
    expectRebuilds(a, b, runs);
    qsizetype unchanged = 0;
    // About 2880 of the 3000 characters survive the edits, so half is a loose bound that still
    // rejects a wholesale replacement.
    for (const TextDiffRun& r : runs) unchanged += r.op == eq ? r.text.size() : 0;
    EXPECT_GT(unchanged, a.size() / 2) << "most of the text is shown unchanged";
}

}  // namespace
