/*
 * Checks the quotation and sentence finders in two ways: fixed texts with ranges written out, and
 * edits or random texts compared with a whole computation. For quotations, a scan is built once
 * with full and carried through applyEdit, and its ranges must equal a fresh parse of the same
 * text. For sentences, a regular expression run from the paragraph's start is the reference.
 * Random seeds are fixed, so a failure repeats.
 */
#include "widget/text_editor_controller/dialogue_highlight_parser.h"
#include "widget/text_editor_controller/editor_focus_range_resolver.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

TEST(DialogueParser, Quotations) {
    struct Row {
        const char* name;
        QString text;
        bool marks;
        QList<TextRange> expected;
    };
    // With marks false a range holds the inside only: “你好” gives 1 to 3, against 0 to 4 with
    // marks. In “甲“乙”丙” the first closing mark, at 4, ends the quotation opened at 0, so the range
    // is 0 to 5 and the last mark closes nothing.
    const Row rows[] = {
        {"words only", "“你好”", false, {{1, 3}}},
        {"with marks", "“你好”", true, {{0, 4}}},
        {"second opener ignored", "“甲“乙”丙”", true, {{0, 5}}},
        {"unclosed does not block other kinds", "“甲「乙」丙『丁』", false, {{3, 4}, {7, 8}}},
        {"escaped straight quote inside", R"(a"b\"c"d)", true, {{1, 7}}},
        {"nested absorbed by the outer", "「他说“走”」", true, {{0, 7}}},
        {"empty quotation", "“”", false, {}},
        {"empty text", "", true, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(DialogueHighlightParser::parse(r.text, r.marks), r.expected);
    }
}

TEST(FocusResolver, ParagraphAndSentence) {
    const QString t = QStringLiteral("他说：“走吧。”然后离开。\n\n第二段……还有？");
    // Paragraph ranges leave out the line break, at 13 here. The empty line at 14 gives an empty
    // range at its own place, whereas empty text gives -1 for both ends.
    EXPECT_EQ(EditorFocusRangeResolver::paragraph(t, 3), (TextRange{0, 13}));
    EXPECT_EQ(EditorFocusRangeResolver::paragraph(t, 14), (TextRange{14, 14}));
    EXPECT_EQ(EditorFocusRangeResolver::paragraph(QString(), 0), (TextRange{-1, -1}));
    // The caret after 吧: up to just past the closing quote.
    EXPECT_EQ(EditorFocusRangeResolver::sentence(t, 6), (TextRange{0, 8}));
    // The mark 。 is at 6, so the next sentence starts at 7 and takes in the closing quote that
    // also ended the range before it.
    EXPECT_EQ(EditorFocusRangeResolver::sentence(t, 8), (TextRange{7, 13}));  // right after a mark: next sentence
    EXPECT_EQ(EditorFocusRangeResolver::sentence(t, 14), (TextRange{14, 14}));
    const int second = int(t.indexOf(QStringLiteral("第")));
    // The two ellipsis characters at 18 and 19 end the sentence as one mark, so it runs from 15 to
    // 20.
    EXPECT_EQ(EditorFocusRangeResolver::sentence(t, second + 1), (TextRange{second, second + 5}));
    EXPECT_EQ(EditorFocusRangeResolver::sentence(t, int(t.size())), (TextRange{int(t.size()), int(t.size())}));
}

}  // namespace

namespace {

// The edit as the controller records it, applied to a text.
struct Edit {
    const char* name;
    int start;
    int removed;
    QString inserted;
};

// Changes the text and returns the edit with both ends: replacing 12 units at 2 with 3 new ones
// gives start 2, old end 14 and new end 5.
EditorTextEdit apply(QString& text, const Edit& e) {
    text.replace(e.start, e.removed, e.inserted);
    return EditorTextEdit{e.start, e.start + e.removed, e.start + int(e.inserted.size()), e.inserted};
}

TEST(DialogueScan, FollowsEachKindOfEditAsAWholeParse) {
    const QString base = QStringLiteral(
        "他说：“走吧。”然后「离开『这里』」。\n\n\"a\\\"b\" 又‘单’“长长的一句话还没有完");
    const int open = int(base.indexOf(QChar(0x201C)));
    const int longOpen = int(base.lastIndexOf(QChar(0x201C)));
    // Some rows change the pairing beyond the edited spot. The paste over marks removes units 2 to
    // 13 and with them the openers 「 and 『, while their closing marks stay behind with nothing to
    // close.
    const Edit edits[] = {
        {"letter inside a quotation", open + 2, 0, QStringLiteral("啊")},
        {"letter right after an opening mark", open + 1, 0, QStringLiteral("啊")},
        {"letter right before a closing mark", open + 4, 0, QStringLiteral("啊")},
        {"letter before an opening mark", open, 0, QStringLiteral("啊")},
        {"opening mark typed before a quotation", 1, 0, QStringLiteral("“")},
        {"closing mark typed inside a quotation", open + 2, 0, QStringLiteral("”")},
        {"opening mark deleted", open, 1, {}},
        {"closing mark deleted", open + 4, 1, {}},
        {"the long quotation closed at the end", int(base.size()), 0, QStringLiteral("”")},
        {"the long quotation's opening deleted", longOpen, 1, {}},
        {"quotation emptied", open + 1, 3, {}},
        {"letter into an empty quotation", 0, 0, QStringLiteral("“”")},
        {"backslash before a straight quote", int(base.indexOf(u'"')) + 1, 0, QStringLiteral("\\")},
        {"escaping backslash deleted", int(base.indexOf(u'\\')), 1, {}},
        {"straight quote typed", 0, 0, QStringLiteral("\"")},
        {"paste with quotations", 5, 0, QStringLiteral("「甲“乙”」丙\"丁\"")},
        {"paste over marks", open - 1, 12, QStringLiteral("『换』")},
        {"nested opening removed", int(base.indexOf(QChar(0x300E))), 1, {}},
        {"everything deleted", 0, int(base.size()), {}},
    };
    for (const bool marks : {false, true}) {
        for (const Edit& e : edits) {
            SCOPED_TRACE(std::string(e.name) + (marks ? " (with marks)" : ""));
            QString text = base;
            DialogueHighlightScan scan = DialogueHighlightScan::full(text, marks);
            ASSERT_EQ(scan.ranges(), DialogueHighlightParser::parse(text, marks));
            scan.applyEdit(text, apply(text, e));
            EXPECT_EQ(scan.ranges(), DialogueHighlightParser::parse(text, marks));
            // The edit taken back, as an undo does.
            QString undone = text;
            // The undo goes into the scan the edit left, not a new one, so wrong inner state that
            // the ranges did not show can still surface.
            const EditorTextEdit back = apply(undone, {"undo", e.start, int(e.inserted.size()), base.mid(e.start, e.removed)});
            scan.applyEdit(undone, back);
            EXPECT_EQ(scan.ranges(), DialogueHighlightParser::parse(base, marks));
        }
    }
}

// Many random edits over a text made of marks: every result equals a whole parse.
TEST(DialogueScan, RandomEditsMatchAWholeParse) {
    // Ten of the 13 units are quotation marks or the backslash, so edits often change how marks
    // pair up.
    const QString alphabet = QStringLiteral("“”「」『』‘’\"\\甲乙\n");
    QRandomGenerator rng(5);
    auto randomText = [&](int n) {
        QString s;
        for (int i = 0; i < n; ++i) s += alphabet[int(rng.bounded(int(alphabet.size())))];
        return s;
    };
    for (const bool marks : {false, true}) {
        QString text = randomText(300);
        DialogueHighlightScan scan = DialogueHighlightScan::full(text, marks);
        for (int step = 0; step < 2000; ++step) {
            // The start may equal the size, which appends; the removal is then cut to the units
            // that are left.
            const int start = int(rng.bounded(int(text.size()) + 1));
            const int removed = std::min(int(rng.bounded(4)), int(text.size()) - start);
            const Edit e{"random", start, removed, randomText(int(rng.bounded(4)))};
            // Kept to check a false return below. A true return with equal ranges is accepted.
            const QList<TextRange> before = scan.ranges();
            const bool changed = scan.applyEdit(text, apply(text, e));
            ASSERT_EQ(scan.ranges(), DialogueHighlightParser::parse(text, marks))
                << "step " << step << " marks " << marks << " text " << text.toStdString();
            // "Unchanged" is a promise the view relies on to skip comparing the lists.
            if (!changed) ASSERT_EQ(scan.ranges(), before) << "step " << step << " marks " << marks;
        }
    }
}

// Typing that moves no quotation says so; typing that moves one does too.
TEST(DialogueScan, TellsWhetherAnEditMovedTheQuotations) {
    const QString base = QStringLiteral("他说：“走吧。”然后「离开」。\n\n“又说");
    const int open = int(base.indexOf(QChar(0x201C)));
    struct Case {
        const char* name;
        Edit edit;
        bool changed;
    };
    // The quotation opened at 17 has no closing mark and so no range, which is why edits at the
    // end report false until one closes it. Replacing one unit with one keeps the offsets, while
    // inserting at 0 shifts each range.
    const Case cases[] = {
        {"letter after every closed quotation", {"", int(base.size()), 0, QStringLiteral("啊")}, false},
        {"letter deleted after every closed quotation", {"", int(base.size()) - 1, 1, {}}, false},
        {"letter before a quotation", {"", 0, 0, QStringLiteral("啊")}, true},
        {"letter inside a quotation", {"", open + 2, 0, QStringLiteral("啊")}, true},
        {"letter replaced before a quotation", {"", 0, 1, QStringLiteral("啊")}, false},
        {"open quotation closed at the end", {"", int(base.size()), 0, QStringLiteral("”")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString text = base;
        DialogueHighlightScan scan = DialogueHighlightScan::full(text, false);
        EXPECT_EQ(scan.applyEdit(text, apply(text, c.edit)), c.changed);
        EXPECT_EQ(scan.ranges(), DialogueHighlightParser::parse(text, false));
    }
}

// The sentence as the pattern finds it from the paragraph's start.
TextRange sentenceByPattern(const QString& text, int offset) {
    if (text.isEmpty()) return {};
    const TextRange p = EditorFocusRangeResolver::paragraph(text, offset);
    if (p.start == p.end) return p;
    const int c = std::clamp(offset, p.start, p.end);
    // Ellipses pair up from the paragraph's start, so of five in a row the fifth is left over and
    // marks nothing.
    static const QRegularExpression mark(QStringLiteral("(?:\u2026\u2026|[\u3002\uFF01\uFF1F!?\uFF1B;\\n])"));
    int start = p.start;
    int end = p.end;
    auto it = mark.globalMatch(text, p.start);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const int ms = int(m.capturedStart());
        // A mark that begins before the caret counts as passed even if it ends after it: with five
        // ellipses and the caret at 3, the start becomes 4.
        if (ms < c && ms < p.end) {
            start = int(m.capturedEnd());
            continue;
        }
        // A line break matches too, but the one at the paragraph's end must not enter the range.
        end = ms < p.end ? int(m.capturedEnd()) : p.end;
        break;
    }
    while (end < p.end && QStringLiteral("\u201D\u2019\u300D\u300F\"").contains(text[end])) ++end;
    // By now the end has moved over closing quotes behind the mark, as from 7 to 8 in 他说：“走吧。”
    return {start, end};
}

TEST(FocusResolver, SentenceFoundFromTheCaretEqualsThePatternFromTheParagraphStart) {
    // Repeated ellipses in the alphabet make odd and even runs common; the resolver must pair them
    // as counted from the paragraph's start, wherever the caret is.
    const QString alphabet = QStringLiteral("……………。！？!?；;\n甲乙”」\"");
    QRandomGenerator rng(3);
    for (int round = 0; round < 300; ++round) {
        QString text;
        for (int i = int(rng.bounded(40)); i > 0; --i) text += alphabet[int(rng.bounded(int(alphabet.size())))];
        for (int offset = 0; offset <= text.size(); ++offset) {
            ASSERT_EQ(EditorFocusRangeResolver::sentence(text, offset), sentenceByPattern(text, offset))
                << text.toStdString() << " at " << offset;
        }
    }
}

}  // namespace
