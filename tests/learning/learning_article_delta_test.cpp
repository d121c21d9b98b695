// The article Delta: one newline per paragraph, the terminal rule, forms skipped, and the
// embed and picture-layout rules of the article view.
#include "learning_fixture.h"
#include "pages/learning/utils/learning_article_delta.h"
#include "pages/learning/utils/learning_article_image_layout.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

// Follows article HTML through preparation and Delta conversion, then checks the rules the article
// view applies to the result. Preparation swaps tables for marker pictures, conversion turns the
// prepared HTML into operations, and the terminal rule removes a doubled closing newline. The
// remaining tests call the embed lookup and the picture layout directly, with hand-written values
// and style strings.
std::string learningDeltaText(const char* html) {
    tvlo::test::learningPeer();
    const LearningArticleNativeDocument doc = prepareLearningArticleNativeDocument(QString::fromUtf8(html));
    return JsonUtil::dump(convertLearningArticleHtmlToDelta(doc.html));
}

TEST(LearningArticleDelta, EachParagraphEndsWithItsOwnNewline) {
    // The empty paragraph keeps a newline of its own, so two stand in a row before "b". They are
    // not at the end, so the terminal rule leaves them.
    EXPECT_EQ(learningDeltaText("<p>a</p><p></p><p><b>b</b></p>"),
              R"([{"insert":"a"},{"insert":"\n"},{"insert":"\n"},{"insert":"b","attributes":{"bold":true}},{"insert":"\n"}])");
}

TEST(LearningArticleDelta, LastAttributedNewlineIsNotDoubled) {
    // The converter closes with a plain newline after the centred line; the rule drops it.
    const QString html = QStringLiteral("<p>a</p><p style=\"text-align:center\">c</p>");
    // The converter is built by hand here to get the operations before the terminal rule has been
    // applied.
    const Json raw = HtmlToDeltaConverter(std::make_shared<LearningArticleHtmlToOperations>(), {"form"}).convert(html);
    EXPECT_TRUE(learningHasDuplicateTerminalNewline(raw));
    EXPECT_EQ(JsonUtil::dump(convertLearningArticleHtmlToDelta(html)),
              R"([{"insert":"a"},{"insert":"\n"},{"insert":"c"},{"insert":"\n","attributes":{"align":"center"}}])");
}

TEST(LearningArticleDelta, FormsAreSkippedAndTrailingPicturesKept) {
    // The skipped form leaves neither text nor a newline behind. The newline after the last
    // picture stays, since it ends the picture's own line.
    EXPECT_EQ(learningDeltaText("<form><p>field</p><label>l</label></form><p>t<img src=\"https://h/a.png\"></p>"),
              R"([{"insert":"t"},{"insert":{"image":"https://h/a.png"}},{"insert":"\n"}])");
    // Preparation has already replaced the table, so the converter sees an ordinary picture whose
    // address carries the item's number.
    EXPECT_EQ(learningDeltaText("<table><tr><td>x</td></tr></table>"),
              R"([{"insert":{"image":"tvlo-learning-embed://0"}},{"insert":"\n"}])");
}

TEST(LearningArticleDelta, TerminalRule) {
    struct Case {
        const char* in;
        bool duplicate;
        const char* out;
    };
    // Two newlines at the very end count as a duplicate, whether in one insert or in two. The
    // later one goes, even if it has the attributes: in the third case the header newline is
    // dropped and the plain one stays. Empty inserts do not separate newlines and are gone from
    // that output. A picture or a space between them does separate them, so those inputs come back
    // unchanged.
    const Case cases[] = {
        {R"([{"insert":"a\n\n"}])", true, R"([{"insert":"a\n"}])"},
        {R"([{"insert":"a"},{"insert":"\n","attributes":{"align":"right"}},{"insert":"\n"}])", true,
         R"([{"insert":"a"},{"insert":"\n","attributes":{"align":"right"}}])"},
        {R"([{"insert":"x"},{"insert":""},{"insert":"\n"},{"insert":""},{"insert":"\n","attributes":{"header":1}}])", true,
         R"([{"insert":"x"},{"insert":"\n"}])"},
        {R"([{"insert":{"image":"u"}},{"insert":"\n"}])", false, R"([{"insert":{"image":"u"}},{"insert":"\n"}])"},
        {R"([{"insert":"\n"},{"insert":{"image":"u"}},{"insert":"\n"}])", false,
         R"([{"insert":"\n"},{"insert":{"image":"u"}},{"insert":"\n"}])"},
        {R"([{"insert":"a\n"}])", false, R"([{"insert":"a\n"}])"},
        {R"([{"insert":"\n \n"}])", false, R"([{"insert":"\n \n"}])"},
        {R"([])", false, R"([])"},
    };
    for (const Case& c : cases) {
        const Json in = Json::parse(c.in);
        EXPECT_EQ(learningHasDuplicateTerminalNewline(in), c.duplicate) << c.in;
        EXPECT_EQ(JsonUtil::dump(learningRemoveRedundantTerminalNewline(in)), JsonUtil::dump(Json::parse(c.out))) << c.in;
    }
}

TEST(LearningArticleDelta, EmbedValuesNameItemsOnlyInRange) {
    QList<LearningArticleEmbedData> embeds(3);
    // Only item 1 gets a title, so finding it proves that the number in the address picks the
    // item.
    embeds[1].title = QStringLiteral("表格");
    EXPECT_EQ(LearningArticleEmbeds::embedFromValue(Json(" tvlo-learning-embed://1 "), embeds)->title, "表格");
    // With three items the valid numbers are 0 to 2. A number outside them, a missing or
    // non-numeric one, and an ordinary web address all find nothing.
    for (const char* v : {"tvlo-learning-embed://5", "tvlo-learning-embed://-1", "tvlo-learning-embed://x",
                          "tvlo-learning-embed://", "https://h/a.png"})
        EXPECT_FALSE(LearningArticleEmbeds::embedFromValue(Json(v), embeds)) << v;
    EXPECT_FALSE(LearningArticleEmbeds::embedFromValue(Json(5), embeds));
    EXPECT_EQ(LearningArticleEmbeds::toPlainText(Json("tvlo-learning-embed://1"), embeds), "[表格]");
    // A value that names no item is read as a plain picture instead of failing.
    EXPECT_EQ(LearningArticleEmbeds::toPlainText(Json("tvlo-learning-embed://5"), embeds), "[图片]");
}

TEST(LearningArticleImageLayout, Widths) {
    // Infinity stands for a place that sets no limit on the width.
    const qreal unbounded = std::numeric_limits<qreal>::infinity();
    struct Case {
        const char* style;
        qreal available;
        qreal width;
    };
    // The result never exceeds the available width: 200px in 100 gives 100. Zero, negative and
    // unreadable widths fall back to all of it, or to 640 when there is no limit, which also
    // covers a percentage of infinity. 0.1% of 600 is 0.6 and is raised to 1, yet 300 in a space
    // of 0.5 stays 0.5. The last width in a style wins, so 10% of 600 gives 60.
    const Case cases[] = {
        {"width:50%", 600, 300},  {"width:200px", 100, 100}, {"width: 200 ", 600, 200}, {"width:0", 600, 600},
        {"width:-5", 600, 600},   {"width:auto", 600, 600},  {"width:abc", 600, 600},   {"width:50%px", 600, 600},
        {"width:0%", 600, 600},   {"", unbounded, 640},      {"width:300", unbounded, 300}, {"width:50%", unbounded, 640},
        {"width:50%", 0, 0},      {"width:0.1%", 600, 1},    {"width:300;width:10%", 600, 60}, {"width:300", 0.5, 0.5},
    };
    for (const Case& c : cases) {
        const auto layout = LearningArticleImageLayout::fromDeltaStyle({}, QString::fromUtf8(c.style));
        EXPECT_DOUBLE_EQ(layout.resolveWidth(c.available), c.width) << c.style << " of " << c.available;
    }
}

TEST(LearningArticleImageLayout, HeightsAndAlignment) {
    const auto tall = LearningArticleImageLayout::fromDeltaStyle({}, QStringLiteral("HEIGHT: 900PX"));
    // The argument is an upper limit: 900 is cut to 420 or 680, and kept when the limit is
    // infinite.
    EXPECT_EQ(tall.resolveHeight(420), 420);
    EXPECT_EQ(tall.resolveHeight(680), 680);
    EXPECT_EQ(tall.resolveHeight(std::numeric_limits<qreal>::infinity()), 900);
    EXPECT_EQ(tall.resolveHeight(0), 0);
    EXPECT_EQ(LearningArticleImageLayout::fromDeltaStyle({}, QStringLiteral("height:300")).resolveHeight(420), 300);
    // A percentage or a property without a value yields no height at all, which differs from a
    // height of 0.
    EXPECT_FALSE(LearningArticleImageLayout::fromDeltaStyle({}, QStringLiteral("height:50%")).resolveHeight(420));
    EXPECT_FALSE(LearningArticleImageLayout::fromDeltaStyle({}, QStringLiteral("height")).resolveHeight(420));

    using A = LearningArticleImageLayout::Alignment;
    struct Case {
        const char* line;
        const char* style;
        A alignment;
    };
    // An alignment on the line beats the one in the style, after trimming and ignoring case.
    // Within a style the last one wins. A declaration lacking its name or its value is ignored,
    // which leaves the default, left.
    const Case cases[] = {
        {"", "alignment:RIGHT", A::right}, {"", "alignment:end", A::right}, {"", "alignment:middle", A::centre},
        {" Center ", "alignment:right", A::centre}, {"", "alignment:left;alignment:center", A::centre},
        {"", "alignment:start", A::left}, {"", ":right;alignment", A::left},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LearningArticleImageLayout::fromDeltaStyle(c.line, c.style).alignment, c.alignment) << c.line << c.style;
}

}  // namespace
