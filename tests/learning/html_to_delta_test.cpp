// HTML to Delta: the attribute set the rich-text layer draws, lines, white space, skipped
// elements and the paragraph hook.
#include "platform/html_delta/html_to_delta.h"
#include "platform/html_dom/html_dom.h"

#include <gtest/gtest.h>

namespace {

// Turns short HTML snippets into Delta operations with HtmlToDeltaConverter and compares the JSON
// text of the result. A table of cases feeds one parameterised test that uses a converter with no
// arguments. Separate tests pass the constructor a skip list or a paragraph hook, or nest elements
// as deep as the parser goes.
struct DeltaCase {
    const char* name;
    const char* html;
    const char* delta;
};

class HtmlToDeltaTable : public ::testing::TestWithParam<DeltaCase> {};

TEST_P(HtmlToDeltaTable, Converts) {
    const DeltaCase& c = GetParam();
    const HtmlToDeltaConverter converter;
    // The expected text is parsed and dumped again, so spacing in the table's literals cannot
    // cause a mismatch.
    EXPECT_EQ(JsonUtil::dump(converter.convert(QString::fromUtf8(c.html))), JsonUtil::dump(Json::parse(c.delta)))
        << c.html;
}

// A line's attributes sit on its newline, not on its text. When the last newline carries
// attributes, as after h6, a plain one follows to close the document; after a plain paragraph
// nothing is added. A nested list ends the outer item's line first, so "a" comes before "b" with
// indent 1. Font sizes 24px and 18px give huge and large, while 16px gives no size. A br at the
// end of a paragraph adds no extra line: "a", br, "b", br makes two newlines, and a paragraph with
// only br makes one.
INSTANTIATE_TEST_SUITE_P(
    Mapping, HtmlToDeltaTable,
    ::testing::Values(
        DeltaCase{"empty", "", R"([{"insert":"\n"}])"},
        DeltaCase{"paragraphs", "<p>a</p>\n  <p> b  c </p>", R"([{"insert":"a"},{"insert":"\n"},{"insert":"b c"},{"insert":"\n"}])"},
        DeltaCase{"headers", "<h1>T</h1><h6>s</h6>",
                  R"([{"insert":"T"},{"insert":"\n","attributes":{"header":1}},{"insert":"s"},{"insert":"\n","attributes":{"header":6}},{"insert":"\n"}])"},
        DeltaCase{"inline", "<p><b>b</b><em>i</em><u>u</u><s>s</s><code>c</code><a href=\"https://x/\">l</a></p>",
                  R"([{"insert":"b","attributes":{"bold":true}},{"insert":"i","attributes":{"italic":true}},{"insert":"u","attributes":{"underline":true}},{"insert":"s","attributes":{"strike":true}},{"insert":"c","attributes":{"code":true}},{"insert":"l","attributes":{"link":"https://x/"}},{"insert":"\n"}])"},
        DeltaCase{"styled span", "<p><span style=\"font-weight:700;font-style:italic;text-decoration:underline line-through;font-size:24px\">x</span></p>",
                  R"([{"insert":"x","attributes":{"bold":true,"italic":true,"underline":true,"strike":true,"size":"huge"}},{"insert":"\n"}])"},
        DeltaCase{"sizes", "<p><small>s</small><span style=\"font-size: 18px\">l</span><span style=\"font-size:16px\">n</span></p>",
                  R"([{"insert":"s","attributes":{"size":"small"}},{"insert":"l","attributes":{"size":"large"}},{"insert":"n"},{"insert":"\n"}])"},
        DeltaCase{"lists", "<ul><li>a<ol><li>b</li></ol></li></ul>",
                  R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"b"},{"insert":"\n","attributes":{"list":"ordered","indent":1}},{"insert":"\n"}])"},
        DeltaCase{"quote and code", "<blockquote><p>q</p></blockquote><pre>x  y\nz</pre>",
                  R"([{"insert":"q"},{"insert":"\n","attributes":{"blockquote":true}},{"insert":"x  y"},{"insert":"\n","attributes":{"code-block":true}},{"insert":"z"},{"insert":"\n","attributes":{"code-block":true}},{"insert":"\n"}])"},
        DeltaCase{"line attributes", "<p style=\"text-align:center;line-height:1.5;text-indent:2em\">c</p><p align=\"RIGHT\">r</p>",
                  R"([{"insert":"c"},{"insert":"\n","attributes":{"align":"center","line-height":1.5,"indent":1}},{"insert":"r"},{"insert":"\n","attributes":{"align":"right"}},{"insert":"\n"}])"},
        DeltaCase{"breaks", "<p>a<br>b<br></p><p><br></p>",
                  R"([{"insert":"a"},{"insert":"\n"},{"insert":"b"},{"insert":"\n"},{"insert":"\n"}])"},
        DeltaCase{"image", "<p><img src=\"https://h/a.png\" style=\"width: 50%\" height=\"300\" align=\"right\">t</p>",
                  R"([{"insert":{"image":"https://h/a.png"},"attributes":{"style":"width:50%;height:300;alignment:right"}},{"insert":"t"},{"insert":"\n"}])"},
        DeltaCase{"bare image last", "x<img src=\"https://h/a.png\">",
                  R"([{"insert":"x"},{"insert":{"image":"https://h/a.png"}},{"insert":"\n"}])"},
        DeltaCase{"skipped and unknown", "<script>s()</script><style>a{}</style><p>k<x-unknown>e</x-unknown><!--c--></p>",
                  R"([{"insert":"ke"},{"insert":"\n"}])"}),
    [](const ::testing::TestParamInfo<DeltaCase>& param) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so "quote
        // and code" becomes "quote_and_code". Names must still differ after this replacement.
        std::string n = param.param.name;
        for (char& ch : n) {
            // The cast matters because isalnum is undefined for negative char values other than
            // EOF.
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return n;
    });

TEST(HtmlToDelta, SkipListDropsElementsWithTheirContent) {
    // "FORM" in capitals has to match the lower-case form tag. The null first argument means no
    // paragraph hook.
    const HtmlToDeltaConverter converter(nullptr, {"FORM", "video"});
    EXPECT_EQ(JsonUtil::dump(converter.convert(QStringLiteral("<p>a</p><form><input value=v><p>f</p></form><video>v</video>"))),
              R"([{"insert":"a"},{"insert":"\n"}])");
}

TEST(HtmlToDelta, ParagraphHookReplacesEachParagraphsOps) {
    struct Marking : HtmlToDeltaOperations {
        Json paragraphToOp(const HtmlNode& p, Json standard) const override {
            // The marker goes in front of the standard operations, so the output shows both that
            // the hook ran and what it was given.
            standard.insert(standard.begin(), Json{{"insert", JsonUtil::s(p.attribute("id"))}});
            return standard;
        }
    };
    const HtmlToDeltaConverter converter(std::make_shared<Marking>());
    // The div gets no marker, so the hook runs for p elements alone. The empty second paragraph
    // still reaches it, already holding its newline.
    EXPECT_EQ(JsonUtil::dump(converter.convert(QStringLiteral("<p id=1>a</p><div>d</div><p id=2></p>"))),
              R"([{"insert":"1"},{"insert":"a"},{"insert":"\n"},{"insert":"d"},{"insert":"\n"},{"insert":"2"},{"insert":"\n"}])");
}

TEST(HtmlToDelta, DeepNestingKeepsItsTextPastTheParsersBound) {
    QString html;
    // The spans are never closed, so "x" sits inside maxDepth open elements; the last check below
    // adds one more.
    for (int i = 0; i < HtmlFragment::maxDepth; ++i) html += QLatin1String("<span>");
    html += QLatin1String("x");
    const Json delta = HtmlToDeltaConverter().convert(html);
    EXPECT_EQ(JsonUtil::dump(delta), R"([{"insert":"x"},{"insert":"\n"}])");
    // Deeper levels are flattened before the parser: the text stays.
    EXPECT_EQ(JsonUtil::dump(HtmlToDeltaConverter().convert(QLatin1String("<span>") + html)), R"([{"insert":"x"},{"insert":"\n"}])");
}

}  // namespace
