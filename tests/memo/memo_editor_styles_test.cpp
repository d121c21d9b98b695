// The memo preferences as rich-text styles: scale, line height, paragraph spacing, letter
// spacing, explicit sizes and list marks, on the slots and on a real document.
#include "pages/memo/utils/memo_delta_codec.h"
#include "pages/memo/utils/memo_editor_styles.h"

#include <QTextBlock>
#include <QTextDocument>
#include <cmath>
#include <gtest/gtest.h>

namespace {
using P = MemoEditorPreferences;

// Resolves memo preferences into rich-text styles, first on plain style values and then on a
// loaded document. The base styles fix the sizes, heights and spacings that the expected numbers
// are worked out from, and clear some so that the fallbacks are reached. The document tests load a
// stored Delta, apply styles and encode it again, because display preferences must never leak into
// what is saved. The last test covers the codec alone, with its plain text, unchanged bytes and
// refused input.
RichTextStyles base() {
    RichTextStyles s = RichTextStyles::defaults();
    s.paragraph->text.size = 14;
    s.paragraph->text.height.reset();
    s.headings[0]->text.height = 1.3;
    s.headings[0]->vertical = {16, 0};
    s.headings[1]->text.height.reset();
    s.headings[1]->vertical = {8, 0};
    s.code->text.letterSpacing.reset();
    s.lists->text.size = 14;
    s.sizeLarge = RichTextTextStyle::ofSize(18);
    return s;
}
}  // namespace

TEST(MemoEditorStyles, DefaultPreferencesChangeOnlyTheInlineCode) {
    const RichTextStyles b = base();
    RichTextStyles r = MemoEditorStyles(P{}, std::nullopt).resolve(b);
    ASSERT_TRUE(r.inlineCode);
    EXPECT_EQ(r.inlineCode->radius, 3);
    EXPECT_FALSE(r.inlineCode->headings[3]);
    EXPECT_TRUE(r.inlineCode->headings[0]);
    // Once the inline code is put back, a single comparison covers every other style, so an
    // unintended change elsewhere shows up here.
    r.inlineCode = b.inlineCode;
    EXPECT_TRUE(r == b);
}

TEST(MemoEditorStyles, ScaleLineHeightSpacingAndLetterSpacing) {
    const RichTextStyles b = base();
    // Scale index 4 stands for a factor of 1.5 and line height index 3 for 1.8. The family is
    // given again as the second argument, apart from the preferences, since a chosen font may be
    // unavailable.
    const RichTextStyles r = MemoEditorStyles(P{.fontFamily = QStringLiteral("F"), .displayScaleIndex = 4, .lineHeightIndex = 3,
                                                .paragraphSpacingIndex = 3, .letterSpacingIndex = 4},
                                              QStringLiteral("F"))
                                 .resolve(b);
    EXPECT_DOUBLE_EQ(*r.paragraph->text.size, 21);
    EXPECT_DOUBLE_EQ(*r.sizeLarge->size, 27);
    // A heading keeps its proportion to body text: its own 1.3 is multiplied by 1.8 / 1.15, about
    // 2.03. With no height of its own it starts from 1.15, which leaves exactly 1.8.
    EXPECT_NEAR(*r.headings[0]->text.height, 1.3 * 1.8 / 1.15, 1e-9);
    EXPECT_NEAR(*r.headings[1]->text.height, 1.8, 1e-9);  // a heading without its own height counts 1.15
    EXPECT_DOUBLE_EQ(*r.paragraph->text.height, 1.8);
    EXPECT_EQ(r.code->text.height, b.code->text.height);
    // Spacing 12: paragraphs get 12 below, also as line spacing; a heading's top is at least 12.
    EXPECT_EQ(r.paragraph->vertical, (RichTextSpacing{0, 12}));
    EXPECT_EQ(r.paragraph->line, (RichTextSpacing{b.paragraph->line.top, 12}));
    // The larger top wins: 16 stays over 12, while the second heading's 8 is raised to 12.
    EXPECT_EQ(r.headings[0]->vertical, (RichTextSpacing{16, 12}));
    EXPECT_EQ(r.headings[1]->vertical, (RichTextSpacing{12, 12}));
    EXPECT_EQ(r.code->vertical, b.code->vertical);
    EXPECT_DOUBLE_EQ(*r.paragraph->text.letterSpacing, 2.0);
    EXPECT_DOUBLE_EQ(*r.code->text.letterSpacing, 0.0);  // code keeps its own, made explicit
    EXPECT_EQ(r.paragraph->text.family, QStringLiteral("F"));
    EXPECT_EQ(r.code->text.family, b.code->text.family);

    const RichTextStyles none = MemoEditorStyles(P{}, std::nullopt).resolve(b);
    EXPECT_EQ(none.paragraph->text.family, b.paragraph->text.family);
}

// A size counts as a number or as numeric text, so both forms of 20 give 30 at factor 1.5. Zero,
// negative, non-numeric, infinite and boolean values give no size, which leaves the surrounding
// style in force.
TEST(MemoEditorStyles, ExplicitSizesScaleAndBadOnesAreIgnored) {
    const MemoEditorStyles s(P{.displayScaleIndex = 4}, std::nullopt);
    const struct {
        const char* value;
        std::optional<double> size;
    } rows[] = {{"20", 30},        {"\"20\"", 30},           {"0", std::nullopt}, {"-3", std::nullopt},
                {"\"huge\"", std::nullopt}, {"1e999", std::nullopt}, {"true", std::nullopt}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        const std::optional<Json> v = JsonUtil::tryParse(QString::fromUtf8(r.value));
        // A literal such as 1e999 does not fit a double and may fail to parse. Infinity is then
        // passed directly, so the row still tests an unbounded size.
        const Json value = v ? *v : Json(std::numeric_limits<double>::infinity());
        EXPECT_EQ(s.scaledExplicitSize(value), r.size);
        EXPECT_EQ(s.attributeStyle("size", value).size, r.size);
    }
    EXPECT_FALSE(s.attributeStyle("bold", true).size);
    EXPECT_FALSE(MemoEditorStyles(P{}, std::nullopt).leadingBuilder(Json::parse(R"({"list":"bullet"})"), Json::parse(R"({"size":20})")));
}

TEST(MemoEditorStyles, ScaledDocumentDrawsSizesAndMarksWithoutTouchingTheDelta) {
    const QString stored = QStringLiteral(
        R"([{"insert":"正文"},{"insert":"\n"},{"insert":"大","attributes":{"size":20}},{"insert":"字\n","attributes":{"list":"bullet"}},)"
        R"({"insert":"标题"},{"insert":"\n","attributes":{"header":1}}])");
    RichTextDocument doc;
    ASSERT_TRUE(MemoDeltaCodec::load(doc, stored));
    MemoEditorStyles(P{.displayScaleIndex = 4}, std::nullopt).applyTo(doc, base());
    // Positions count characters and line ends: 0 is in the first paragraph, 3 is the character
    // with the explicit size and 4 the plain one after it. The sizes are 14 × 1.5 = 21 and 20 ×
    // 1.5 = 30, and the bullet takes the size of the character that opens its line.
    EXPECT_EQ(doc.visibleCharFormat(0).property(QTextFormat::FontPixelSize).toInt(), 21);
    EXPECT_EQ(doc.visibleCharFormat(3).property(QTextFormat::FontPixelSize).toInt(), 30);
    EXPECT_EQ(doc.listMarkSize(3), 30);
    EXPECT_EQ(doc.visibleCharFormat(4).property(QTextFormat::FontPixelSize).toInt(), 21);  // lists 14 × 1.5
    EXPECT_EQ(MemoDeltaCodec::encode(doc), stored);

    // Styles are applied again from a fresh base at normal scale, as already scaled styles would
    // be scaled twice.
    MemoEditorStyles(P{.paragraphSpacingIndex = 3}, std::nullopt).applyTo(doc, base());
    // The heading is the last block because the Delta's final line end closes it and opens no
    // further one.
    const QTextBlock heading = doc.textDocument()->lastBlock();
    EXPECT_EQ(heading.blockFormat().topMargin(), 16);
    EXPECT_EQ(heading.blockFormat().bottomMargin(), 12);
    EXPECT_FALSE(doc.isModified());
}

TEST(MemoDeltaCodec, PlainTextAndUneditedBytes) {
    // The two spaces after the bracket are deliberate: an unedited document must return its stored
    // text byte for byte, not a normalised form. After the edit below the text is written anew and
    // they are gone.
    const QString stored = QStringLiteral(R"([{"insert":"ab"},{"insert":{"image":"memo-image://x"}},{"insert":"cd\n"}]  )");
    RichTextDocument doc;
    MemoDeltaCodec::registerImageText(doc);
    ASSERT_TRUE(MemoDeltaCodec::load(doc, stored));
    EXPECT_EQ(MemoDeltaCodec::plainText(doc), "ab[图片]cd");
    EXPECT_EQ(MemoDeltaCodec::encode(doc), stored);
    QTextCursor c(doc.textDocument());
    // The image takes one position, so with "ab" before it position 3 lies just ahead of "cd".
    c.setPosition(3);
    c.insertText(QString(QChar(0xD83D)));  // a lone surrogate is written as U+FFFD
    EXPECT_EQ(MemoDeltaCodec::encode(doc), QStringLiteral(R"([{"insert":"ab"},{"insert":{"image":"memo-image://x"}},{"insert":")") + QChar(0xFFFD) +
                  QStringLiteral(R"(cd\n"}])"));

    // An embed of another kind is written the same way, with or without its plain-text builder.
    for (const bool registered : {true, false}) {
        RichTextDocument other;
        if (registered) MemoDeltaCodec::registerImageText(other);
        ASSERT_TRUE(MemoDeltaCodec::load(
            other, QStringLiteral(R"([{"insert":{"image":"memo-image://x"}},{"insert":"a\u00a0b"},{"insert":{"video":"v"}},{"insert":"\n"}])")));
        EXPECT_EQ(MemoDeltaCodec::plainText(other), QStringLiteral("[图片]a") + QChar(0xA0) + QStringLiteral("b[图片]"));
    }

    // A refused load leaves the document with its single line end, hence length 1. Valid JSON is
    // not enough: an object around the operations and a numeric insert are refused as well.
    for (const char* bad : {"", "  ", "not json", R"({"ops":[]})", R"([{"insert":1}])"}) {
        SCOPED_TRACE(bad);
        RichTextDocument empty;
        EXPECT_FALSE(MemoDeltaCodec::load(empty, QString::fromUtf8(bad)));
        EXPECT_EQ(empty.length(), 1);
    }
}
