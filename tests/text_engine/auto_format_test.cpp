#include "editing_helpers.h"

#include <gtest/gtest.h>

using namespace te;

namespace {
const QString I = QStringLiteral("\u3000\u3000");

struct PasteCase {
    const char* name;
    int gap;
    bool indent;
    QString before;  // "|" marks the caret
    QString pasted;
    QString expected;
};

TEST(AutoFormat, LineBreakRunsAndIndents) {
    const PasteCase cases[] = {
        {"enter between A and B", 1, true, "A|B", "\n", "A\n\n" + I + "|B"},
        {"enter before an indent", 1, true, "A|" + I + "B", "\n", "A\n\n|" + I + "B"},
        {"CR LF and CR, gap 0, no indent", 0, false, "|", "A\r\nB\rC", "A\nB\nC|"},
        {"gap -1 keeps the run", -1, false, "|", "A\n\n\nB", "A\n\n\nB|"},
        {"gap 0 with indent", 0, true, "|", "A\n\n\nB", "A\n" + I + "B|"},
        {"single U+3000 gets the full indent", 0, true, "X|", "\n\u3000B", "X\n" + I + "\u3000B|"},
        {"trailing break indents the following text", 1, true, "A|B", "C\n", "AC\n\n" + I + "|B"},
        {"no line break: untouched", 1, true, "A|B", "xyz", "Axyz|B"},
    };
    for (const PasteCase& c : cases) {
        SCOPED_TRACE(c.name);
        Field f;
        f.gap = c.gap;
        f.indent = c.indent;
        f.punctuation = false;
        f.value = at(c.before);
        f.type(c.pasted);
        EXPECT_EQ(shown(f.value), c.expected);
        ASSERT_TRUE(f.formatter.lastEdit().has_value());
        EXPECT_EQ(f.formatter.lastEdit()->insertedText, c.pasted);  // as typed, for the statistics
        ASSERT_TRUE(f.formatter.undoValue().has_value());
        EXPECT_EQ(f.formatter.undoValue()->text, at(c.before).text);
    }
}

TEST(AutoFormat, CompositionIsOneEditAndCancelChangesNothing) {
    Field f;
    f.value = at("甲|乙");
    // Pinyin being typed: each step passes unchanged and yields no undo value.
    for (const char* pre : {"n", "ni", "ni h", "ni hao"}) {
        TextEditingValue v = f.value;
        const int start = v.isComposing() ? v.composing.start : v.selection.start();
        const int end = v.isComposing() ? v.composing.end : v.selection.end();
        const QString p = QString::fromUtf8(pre);
        v.text.replace(start, end - start, p);
        v.composing = {start, int(start + p.size())};
        v.selection = TextSelection::collapsed(int(start + p.size()));
        f.apply(v);
        EXPECT_EQ(f.value, v);
        EXPECT_FALSE(f.formatter.undoValue().has_value());
    }
    TextEditingValue commit = f.value;
    commit.text.replace(1, 6, QStringLiteral("你好《"));
    commit.composing = {};
    commit.selection = TextSelection::collapsed(4);
    f.apply(commit);
    EXPECT_EQ(shown(f.value), QStringLiteral("甲你好《|》乙"));  // a committed composition is completed
    ASSERT_TRUE(f.formatter.undoValue().has_value());
    EXPECT_EQ(shown(*f.formatter.undoValue()), QStringLiteral("甲|乙"));
    EXPECT_EQ(f.formatter.lastEdit()->insertedText, QStringLiteral("你好《"));

    // Cancelled: the composition disappears and the text is what it was.
    Field g;
    g.value = at("甲|乙");
    TextEditingValue pre = g.value;
    pre.text.insert(1, "zh");
    pre.composing = {1, 3};
    pre.selection = TextSelection::collapsed(3);
    g.apply(pre);
    g.apply(at("甲|乙"));
    EXPECT_EQ(shown(g.value), QStringLiteral("甲|乙"));
    EXPECT_FALSE(g.formatter.undoValue().has_value());
}

TEST(AutoFormat, OutsideChangeResetsButCaretMoveDoesNot) {
    Field f;
    f.value = at("说|");
    f.type(QStringLiteral("（"));
    EXPECT_EQ(shown(f.value), QStringLiteral("说（|）"));
    f.moveTo(0);
    f.moveTo(2);
    f.backspace();
    EXPECT_EQ(shown(f.value), QStringLiteral("说|"));

    f.type(QStringLiteral("（"));
    // A replacement made behind the formatter's back (search box, proofreading).
    TextEditingValue outside = f.value;
    outside.text.prepend("前");
    outside.selection = TextSelection::collapsed(3);
    f.formatter.synchronize(outside);
    f.value = outside;
    f.backspace();
    EXPECT_EQ(shown(f.value), QStringLiteral("前说|）"));
}

TEST(SelectionMapper, KeepsTheCaretOnItsCharacter) {
    const QString before = QStringLiteral("甲乙 丙丁\n\n\n戊己");
    const QString formatted = I + QStringLiteral("甲乙 丙丁\n\n") + I + QStringLiteral("戊己");
    auto map = [&](int p) {
        return EditorTextSelectionMapper::mapAfterFormatting(formatted, TextSelection::collapsed(p), before).baseOffset;
    };
    EXPECT_EQ(map(0), 0);
    EXPECT_EQ(map(int(before.size())), int(formatted.size()));
    EXPECT_EQ(formatted[map(before.indexOf(QStringLiteral("戊")) + 1) - 1], QChar(u'戊'));
    EXPECT_EQ(map(5), formatted.indexOf(QStringLiteral("丁")) + 1);  // after the 4th significant character
    EXPECT_EQ(map(8), formatted.indexOf(QStringLiteral("戊")));      // end of the whitespace run
    EXPECT_EQ(EditorTextSelectionMapper::mapAfterFormatting(formatted, TextSelection::invalid(), before).baseOffset,
              int(formatted.size()));
}

TEST(EditorTextEditBetween, UsesTheSelectionInRepeatedText) {
    TextEditingValue old = TextEditingValue::of("aaaa", 2);
    TextEditingValue now = TextEditingValue::of("aaaaa", 3);
    EXPECT_EQ(EditorTextEdit::between(old, now), (EditorTextEdit{2, 2, 3, "a"}));
    old.selection = TextSelection::invalid();
    EXPECT_EQ(EditorTextEdit::between(old, now), (EditorTextEdit{4, 4, 5, "a"}));
}


// Long texts compared again reuse the earlier result; the result still depends on the selection,
// and a reused edit read backwards still turns one text into the other.
TEST(EditorTextEditBetween, RepeatedComparisonsOfLongTextsGiveTheSameEdits) {
    const QString base(6000, QChar(u'a'));
    TextEditingValue old{base, TextSelection::collapsed(2), {}};
    TextEditingValue now{base + QStringLiteral("a"), TextSelection::collapsed(3), {}};
    EXPECT_EQ(EditorTextEdit::between(old, now), (EditorTextEdit{2, 2, 3, "a"}));
    EXPECT_EQ(EditorTextEdit::between(old, now), (EditorTextEdit{2, 2, 3, "a"}));
    const auto applied = [](QString text, const EditorTextEdit& e) {
        return text.replace(e.start, e.oldEnd - e.start, e.insertedText);
    };
    EXPECT_EQ(applied(now.text, EditorTextEdit::transforming(now.text, old.text)), old.text);
    EXPECT_EQ(applied(old.text, EditorTextEdit::transforming(old.text, now.text)), now.text);
    old.selection = TextSelection::invalid();
    EXPECT_EQ(EditorTextEdit::between(old, now), (EditorTextEdit{6000, 6000, 6001, "a"}));

    QString replaced = base;
    replaced.replace(100, 3, QStringLiteral("xyzw"));
    EXPECT_EQ(applied(replaced, EditorTextEdit::transforming(replaced, base)), base);
    EXPECT_EQ(applied(base, EditorTextEdit::transforming(base, replaced)), replaced);
}

// A key remembers its edit, and the undo step of the next key reads that edit back instead of
// comparing the two chapter texts (after an undo step that had to compare them). In a run of equal
// characters a comparison places the change at the end of the run, not where the key went.
TEST(EditorTextEditBetween, EachKeysUndoStepReadsBackThePreviousKeysEdit) {
    const QString base(6000, QChar(u'a'));
    QList<QString> texts{QString(base).replace(5, 1, QStringLiteral("b")), base};
    for (int k = 0; k < 4; ++k) {
        const int at = 10 + k;
        const TextEditingValue before{texts.last(), TextSelection::collapsed(at), {}};
        const QString after = QString(before.text).insert(at, QChar(u'a'));
        EditorTextEdit::rememberSelectionReplacement(before, after);
        const EditorTextEdit undo = EditorTextEdit::transforming(before.text, texts[texts.size() - 2]);
        if (k > 0) {
            EXPECT_EQ(undo, (EditorTextEdit{at - 1, at, at - 1, QString()})) << "key " << k;
        }
        texts.append(after);
    }
}

}  // namespace
