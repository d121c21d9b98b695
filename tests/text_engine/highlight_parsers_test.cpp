#include "widget/text_editor_controller/dialogue_highlight_parser.h"
#include "widget/text_editor_controller/editor_focus_range_resolver.h"

#include <gtest/gtest.h>

namespace {

TEST(DialogueParser, Quotations) {
    struct Row {
        const char* name;
        QString text;
        bool marks;
        QList<TextRange> expected;
    };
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
    EXPECT_EQ(EditorFocusRangeResolver::paragraph(t, 3), (TextRange{0, 13}));
    EXPECT_EQ(EditorFocusRangeResolver::paragraph(t, 14), (TextRange{14, 14}));
    EXPECT_EQ(EditorFocusRangeResolver::paragraph(QString(), 0), (TextRange{-1, -1}));
    // The caret after 吧: up to just past the closing quote.
    EXPECT_EQ(EditorFocusRangeResolver::sentence(t, 6), (TextRange{0, 8}));
    EXPECT_EQ(EditorFocusRangeResolver::sentence(t, 8), (TextRange{7, 13}));  // right after a mark: next sentence
    EXPECT_EQ(EditorFocusRangeResolver::sentence(t, 14), (TextRange{14, 14}));
    const int second = int(t.indexOf(QStringLiteral("第")));
    EXPECT_EQ(EditorFocusRangeResolver::sentence(t, second + 1), (TextRange{second, second + 5}));
    EXPECT_EQ(EditorFocusRangeResolver::sentence(t, int(t.size())), (TextRange{int(t.size()), int(t.size())}));
}

}  // namespace
