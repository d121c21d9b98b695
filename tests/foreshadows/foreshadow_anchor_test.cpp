// Snapshots taken from a selection and anchors found again by their context.
#include "pages/book/foreshadows/utils/foreshadow_anchor.h"

#include <QList>
#include <gtest/gtest.h>

namespace {
// Counts repetitions, not code units: an emoji repeated 60 times makes 120 units. The offsets in
// the tests below rely on this.
QString repeat(const QString& s, int n) {
    QString out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
const QString kEmoji = QString::fromUcs4(U"😀"); // two code units
} // namespace

// A snapshot needs a range with 0 <= start < end <= text size and at least one character that is
// not blank; line breaks and byte-order marks count as blank. The context on each side is up to 80
// units, fewer at the edges of the text.
TEST(ForeshadowAnchorSnapshot, FromSelectionTable) {
    const QString prose = QStringLiteral("　　他把旧怀表放进抽屉，锁上了。");
    // The selection starts at 82: s − 80 = 2 falls inside the emoji at [1, 3); e + 80 = 164 inside
    // the emoji at [163, 165).
    const QString pairBefore = QString(1, 'x') + kEmoji + repeat("y", 79) + QStringLiteral("甲乙") + repeat("z", 79) +
                               kEmoji + "w";
    struct Case {
        const char* name;
        QString text;
        int start, end;
        std::optional<ForeshadowAnchorSnapshot> expected;
    };
    const QList<Case> cases = {
        {"ideographic spaces only", prose, 0, 2, std::nullopt},
        {"line breaks only", QStringLiteral("甲\n\r\n乙"), 1, 4, std::nullopt},
        {"byte-order marks and spaces only", QStringLiteral("甲\uFEFF \uFEFF乙"), 1, 4, std::nullopt},
        {"a collapsed caret", prose, 3, 3, std::nullopt},
        {"a negative start", prose, -1, 3, std::nullopt},
        {"an end past the text", prose, 2, int(prose.size()) + 1, std::nullopt},
        {"spaces around text are kept", QStringLiteral("甲 乙 丙"), 1, 4,
         ForeshadowAnchorSnapshot{QStringLiteral(" 乙 "), 1, QStringLiteral("甲"), QStringLiteral("丙")}},
        {"from offset 0: empty prefix; to the end: empty suffix", prose, 0, int(prose.size()),
         ForeshadowAnchorSnapshot{prose, 0, {}, {}}},
        {"start 30 keeps a 30-unit prefix", repeat("a", 30) + QStringLiteral("表") + "b", 30, 31,
         ForeshadowAnchorSnapshot{QStringLiteral("表"), 30, repeat("a", 30), QStringLiteral("b")}},
        {"a cut inside a surrogate pair widens both contexts to 81", pairBefore, 82, 84,
         ForeshadowAnchorSnapshot{QStringLiteral("甲乙"), 82, pairBefore.mid(1, 81), pairBefore.mid(84, 81)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = ForeshadowAnchorSnapshot::fromSelection(c.text, c.start, c.end);
        // Stops the whole test at a mismatch, and the trace names the row. It also means that
        // expected holds a value whenever got does, so the reads below are valid.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->text, c.expected->text);
            EXPECT_EQ(got->offsetHint, c.expected->offsetHint);
            EXPECT_EQ(got->prefix, c.expected->prefix);
            EXPECT_EQ(got->suffix, c.expected->suffix);
        }
    }
}

TEST(ForeshadowAnchorSnapshot, TheLengthLimitCountsCodeUnits) {
    const QString text = repeat("字", 400) + repeat(kEmoji, 60) + "尾"; // 520 units
    // The 400 single units and 50 emoji of two units each make exactly 500, the highest length
    // accepted. At 501 the selection is refused outright, not shortened.
    EXPECT_TRUE(ForeshadowAnchorSnapshot::fromSelection(text, 0, 500).has_value());
    EXPECT_FALSE(ForeshadowAnchorSnapshot::fromSelection(text, 0, 501).has_value());
    // 250 emoji are 250 code points but 500 units; one more is over.
    const QString emoji = repeat(kEmoji, 251);
    EXPECT_TRUE(ForeshadowAnchorSnapshot::fromSelection(emoji, 0, 500).has_value());
    EXPECT_FALSE(ForeshadowAnchorSnapshot::fromSelection(emoji, 0, 502).has_value());
}

TEST(ForeshadowAnchorLocator, ContextThenDistanceThenAmbiguity) {
    struct Case {
        const char* name;
        QString text, anchor;
        qint64 hint;
        QString prefix, suffix;
        // No offset means the anchor is not found at all, and ambiguous is then not compared.
        std::optional<int> offset;
        bool ambiguous;
    };
    // Occurrences are ranked by how much context matches, then by distance from the hint. In the
    // second row they start at 0 and 8, so with hint 5 the distances are 5 and 3. In the third
    // they start at 2 and 6, both 2 away from 4, so the earlier one is returned and marked
    // ambiguous. A negative hint switches distance off, and a lone occurrence is accepted even
    // with no matching context.
    const QList<Case> cases = {
        // "又见" + 16 and "。" + 16 outweigh the nearer occurrence that keeps only "见".
        {"whole surviving context beats a nearer partial one", QStringLiteral("见明月，又见明月。"),
         QStringLiteral("明月"), 1, QStringLiteral("又见"), QStringLiteral("。"), 6, false},
        {"equal scores at distances 5 and 3 pick 3", QStringLiteral("月xxxxxxx月"), QStringLiteral("月"), 5, {}, {}, 8,
         false},
        {"equal score and distance: the earlier, ambiguous", QStringLiteral("xx月xxx月"), QStringLiteral("月"), 4, {}, {},
         2, true},
        {"hint -1: every distance 0", QStringLiteral("月x月"), QStringLiteral("月"), -1, {}, {}, 0, true},
        {"aa in aaa: two overlapping candidates", QStringLiteral("aaa"), QStringLiteral("aa"), -1, {}, {}, 0, true},
        {"a lone occurrence with lost context and hint", QStringLiteral("甲乙丙"), QStringLiteral("乙"), 900,
         QStringLiteral("zz"), QStringLiteral("yy"), 1, false},
        {"empty anchor", QStringLiteral("甲"), {}, 0, {}, {}, std::nullopt, false},
        {"empty chapter", {}, QStringLiteral("甲"), 0, {}, {}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto at = ForeshadowAnchorLocator::locate(c.text, c.anchor, c.hint, c.prefix, c.suffix);
        ASSERT_EQ(at.has_value(), c.offset.has_value());
        if (at) {
            EXPECT_EQ(at->offset, *c.offset);
            EXPECT_EQ(at->ambiguous, c.ambiguous);
        }
    }
}

TEST(ForeshadowAnchorLocator, ASnapshotIsFoundAgainAfterEditsAroundIt) {
    const QString before = QStringLiteral("　　他掏出旧怀表，表盖上刻着一个名字。旧怀表停在三点。");
    const auto snap = ForeshadowAnchorSnapshot::fromSelection(before, 19, 22); // the second 旧怀表
    ASSERT_TRUE(snap);
    // Text inserted before and after the anchor; the first occurrence moved as well.
    const QString after = QStringLiteral("　　夜里，他掏出旧怀表，表盖上刻着一个名字。旧怀表停在三点，再没走过。");
    // The anchor moved from 19 to 22, while the first occurrence is now at 8. The old offset no
    // longer fits either, so the anchor has to be found through its context and the nearer
    // distance.
    const auto at = ForeshadowAnchorLocator::locate(after, snap->text, snap->offsetHint, snap->prefix, snap->suffix);
    ASSERT_TRUE(at);
    EXPECT_FALSE(at->ambiguous);
    // Checks the surroundings, not a fixed number: the three characters before the match belong to
    // the second occurrence, so a hit on the first one would fail.
    EXPECT_EQ(after.mid(at->offset - 3, 6), QStringLiteral("名字。旧怀表"));
}
