/*
 * Checks the JSON form of mind maps in both directions. Text goes through the reader into the
 * model and back out through the writer, and the tests compare model values, the exact output text
 * or the path carried by a FormatException. Because written text is compared as a string, member
 * order, the ".0" of floating-point values and the unsigned form of colours all count as part of
 * the format. Small fragments cover defaults, tolerated values and refusals; a full document
 * covers the round trip, and generated chains cover the depth limit.
 */
#include "mind_map_test_kit.h"

#include "generated/json/json_convert.h"
#include "mindmap_engine/src/models/mind_map_format_error.h"

#include <gtest/gtest.h>

namespace {

using namespace mindmap;
using mindmap::test::read;
using mindmap::test::write;

// The theme expected in the output of a map whose input names none. It pins every value together
// with the member order and number form, so changing one light default or reordering the writer
// fails the empty-object test.
const std::string lightThemeText =
    R"({"name":"light","palette":[4293467747,4288423856,4284955319,4282339765,4280391411,4278238420,)"
    R"(4278228616,4283215696,4287349578,4291681337,4294961979,4294951175,4294940672,4294924066],)"
    R"("variables":{"nodeGapX":30.0,"nodeGapY":10.0,"mainGapX":65.0,"mainGapY":45.0,)"
    R"("mainColor":4281545523,"mainBgColor":4294967295,"color":4281545523,"bgColor":4294967295,)"
    R"("selectedColor":4280391411,"accentColor":4294940672,"rootColor":4294967295,)"
    R"("rootBgColor":4283191145,"rootBorderColor":4283191145,"rootRadius":16.0,"mainRadius":16.0,)"
    R"("topicPadding":{"left":3.0,"top":3.0,"right":3.0,"bottom":3.0},"panelColor":4281545523,)"
    R"("panelBgColor":4294967295,"panelBorderColor":4292927712,)"
    R"("mapPadding":{"left":50.0,"top":50.0,"right":50.0,"bottom":50.0}}})";

// Accepts only the lower-case, hyphenated 36-character form of a version 4 UUID: the version digit
// 4 stands at index 14 and the variant digit, one of 8, 9, a or b, at index 19.
bool isV4(const QString& id) {
    if (id.size() != 36) {
        return false;
    }
    for (int i = 0; i < 36; ++i) {
        const QChar c = id[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        // Comparing the two conditions rejects both errors at once: another character at 8, 13, 18
        // or 23, and a hyphen anywhere else.
        if (hyphen != (c == QLatin1Char('-'))) {
            return false;
        }
        if (!hyphen && !QStringLiteral("0123456789abcdef").contains(c)) {
            return false;
        }
    }
    return id[14] == QLatin1Char('4') && QStringLiteral("89ab").contains(id[19]);
}

TEST(MindMapJson, EmptyObjectReadsAsNewMapAndWritesOnlyWhatIsSet) {
    const MindMapData data = read("{}");
    ASSERT_TRUE(data.nodeData);
    EXPECT_TRUE(isV4(data.nodeData->id())) << data.nodeData->id().toStdString();
    EXPECT_EQ(data.nodeData->topic(), QStringLiteral("中心主题"));
    EXPECT_EQ(data.direction, LayoutDirection::side);
    EXPECT_EQ(data.theme, MindMapTheme::light());
    // A generated id must differ between two reads of the same text; a constant or cached root
    // would pass the other checks.
    EXPECT_NE(read("{}").nodeData->id(), data.nodeData->id());

    // The id is new on each run, so it is spliced into the expected text. The rest is fixed:
    // expanded, direction and theme are written even when the input had none, while absent
    // children, arrows and summaries leave no member behind.
    const std::string id = data.nodeData->id().toStdString();
    EXPECT_EQ(write(data), R"({"nodeData":{"id":")" + id + R"(","topic":"中心主题","expanded":true},)" +
                               R"("direction":"side","theme":)" + lightThemeText + "}");
}

// Each row fails the whole read, naming where the bad value sits.
TEST(MindMapJson, WrongTypesFailWithTheirPath) {
    struct Row {
        const char* name;
        const char* text;
        const char* path;
    };
    // Paths join members with dots and list positions with zero-based brackets; a bad root has an
    // empty path. In [{},3] the first summary reads with defaults, so the failure is at
    // summaries[1]. A whole number written as 1.0 is still refused where an integer is required.
    const Row rows[] = {
        {"integer index as double", R"({"summaries":[{"startIndex":1.0}]})", "summaries[0].startIndex"},
        {"boolean as text", R"({"nodeData":{"expanded":"true"}})", "nodeData.expanded"},
        {"topic as number", R"({"nodeData":{"topic":5}})", "nodeData.topic"},
        {"colour as double", R"({"nodeData":{"branchColor":4.5}})", "nodeData.branchColor"},
        {"root not an object", "[]", ""},
        {"list not an array", R"({"arrows":{}})", "arrows"},
        {"list element not an object", R"({"summaries":[{},3]})", "summaries[1]"},
        {"deep style value", R"({"nodeData":{"children":[{},{"style":{"fontSize":"12"}}]}})",
         "nodeData.children[1].style.fontSize"},
        {"child not an object", R"({"nodeData":{"children":[{"children":["x"]}]}})",
         "nodeData.children[0].children[0]"},
        {"dash not a number", R"({"arrows":[{"style":{"dashPattern":[4.0,"2"]}}]})",
         "arrows[0].style.dashPattern[1]"},
        {"offset not an object", R"({"arrows":[{"delta1":[1,2]}]})", "arrows[0].delta1"},
        {"palette colour as double", R"({"theme":{"palette":[1.5]}})", "theme.palette[0]"},
        {"padding not an object", R"({"theme":{"variables":{"topicPadding":3}}})",
         "theme.variables.topicPadding"},
        {"decoration not text", R"({"nodeData":{"style":{"textDecoration":1}}})",
         "nodeData.style.textDecoration"},
        {"fit not text", R"({"nodeData":{"images":[{"fit":0}]}})", "nodeData.images[0].fit"},
        {"icon not text", R"({"nodeData":{"icons":["a",1]}})", "nodeData.icons[1]"},
        {"direction not text", R"({"direction":1})", "direction"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            read(row.text);
            // Reached only when the read did not throw. An exception of another type is not caught
            // here and fails the test through the framework.
            ADD_FAILURE() << "read";
        } catch (const FormatException& error) {
            EXPECT_EQ(error.path().toStdString(), row.path);
            EXPECT_TRUE(error.toString().startsWith(QStringLiteral("FormatException: "))) << error.what();
        }
    }
}

TEST(MindMapJson, LenientAndDefaultedValues) {
    // Wraps a node fragment in a map, so the tests exercise the same entry point as a whole
    // document.
    auto nodeOf = [](const std::string& nodeText) {
        return read(R"({"nodeData":)" + nodeText + "}").nodeData;
    };
    // Floating-point fields accept integers, unlike integer fields, which refuse 1.0.
    EXPECT_EQ(nodeOf(R"({"style":{"fontSize":12}})")->style()->fontSize, 12.0);
    EXPECT_EQ(nodeOf(R"({"style":{"fontSize":12.5}})")->style()->fontSize, 12.5);
    // A null counts as absent. A node without a topic gets "New Node", whereas a map without
    // nodeData gets a root with its own default topic.
    EXPECT_EQ(nodeOf(R"({"topic":null,"style":null,"children":null})")->topic(), QStringLiteral("New Node"));

    // Unknown keys are read past and not written back.
    EXPECT_EQ(write(*nodeOf(R"({"id":"a","extra":[1],"topic":"t","style":{"shadow":1}})")),
              R"({"id":"a","topic":"t","style":{},"expanded":true})");

    // A node side of any other text is side, and is written as such.
    const NodePtr up = nodeOf(R"({"id":"a","topic":"t","direction":"up"})");
    // Unknown text becomes an explicit side, so the writer emits it. A node that had no direction
    // at all is written without the member, as the coloured node below shows.
    EXPECT_EQ(up->direction(), LayoutDirection::side);
    EXPECT_EQ(write(*up), R"({"id":"a","topic":"t","expanded":true,"direction":"side"})");
    EXPECT_EQ(read(R"({"direction":"left"})").direction, LayoutDirection::left);
    // Matching is case-sensitive: "Right" is unknown text and falls back to side.
    EXPECT_EQ(read(R"({"direction":"Right"})").direction, LayoutDirection::side);

    // A binding that is not an object is dropped instead of failing the read, in contrast to the
    // style or image fields tested above.
    EXPECT_FALSE(nodeOf(R"({"binding":"x"})")->binding());
    EXPECT_FALSE(nodeOf(R"({"binding":[1]})")->binding());
    const NodePtr bound = nodeOf(R"({"binding":{"targetId":12}})");
    ASSERT_TRUE(bound->binding());
    // The target id accepts non-text values and keeps them as text, so the number 12 becomes "12".
    EXPECT_EQ(bound->binding()->targetId, QStringLiteral("12"));
    EXPECT_EQ(bound->binding()->type, QString());
    EXPECT_FALSE(bound->binding()->unavailable);

    // The signed form of a colour reads as the same colour and is written unsigned.
    const NodePtr colored = nodeOf(R"({"id":"a","topic":"t","branchColor":-13421773})");
    // Adding 2^32 to -13421773 gives 4281545523, which is 0xFF333333.
    EXPECT_EQ(colored->branchColor(), 0xFF333333u);
    EXPECT_EQ(write(*colored), R"({"id":"a","topic":"t","expanded":true,"branchColor":4281545523})");
    // 8576512819 is 4294967296 + 4281545523; dropping the bits above 32 leaves the same colour
    // again.
    EXPECT_EQ(nodeOf(R"({"branchColor":8576512819})")->branchColor(), 0xFF333333u); // low 32 bits

    // No range checks: reversed indices, empty ids and missing ends read as they are.
    const MindMapData loose = read(
        R"({"arrows":[{"fromNodeId":"nowhere","delta1":{"dy":2}}],"summaries":[{"id":"","startIndex":5,"endIndex":-1}]})");
    EXPECT_EQ(loose.arrows[0].fromNodeId, QStringLiteral("nowhere"));
    // An absent id is generated, while one that is present is kept as given.
    EXPECT_TRUE(isV4(loose.arrows[0].id));
    // A missing coordinate counts as 0, so {"dy":2} gives (0, 2).
    EXPECT_EQ(loose.arrows[0].delta1, (Offset{0, 2}));
    EXPECT_EQ(loose.summaries[0].id, QString());
    EXPECT_EQ(loose.summaries[0].startIndex, 5);
    EXPECT_EQ(loose.summaries[0].endIndex, -1);
}

// These fields come in several spellings. The tests fix which one wins, which values leave the
// field unset and which single form the writer uses.
TEST(MindMapJson, FontWeightDecorationAndFitRules) {
    auto weight = [](const char* value) {
        return NodeStyle::fromJson(JsonUtil::parse(std::string(R"({"fontWeight":)") + value + "}"))
            .fontWeight;
    };
    // Small numbers are positions in the list from w100 to w900, so 6 is w700. Fractions are cut
    // off, not rounded: 6.7 becomes 6, where rounding would give 7 and w800. The weight itself,
    // 700, is accepted too.
    for (const char* value : {"6", "6.7", "700"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(weight(value), FontWeight::w700);
    }
    EXPECT_EQ(weight("0"), FontWeight::w100);
    EXPECT_EQ(weight("8"), FontWeight::w900);
    // No weight lies at 750, positions end at 8, and 1e300 fits no integer type, so a range check
    // has to come before any conversion. Text and lists also leave the weight unset instead of
    // failing the read.
    for (const char* value : {"750", "9", "-1", "\"bold\"", "1e300", "[]"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(weight(value), std::nullopt);
    }
    // The writer uses the position, so a weight read as 700 goes out as 6.
    EXPECT_EQ(NodeStyle{.fontWeight = FontWeight::w700}.toJson(),
              JsonUtil::parse(std::string(R"({"fontWeight":6})")));

    auto decoration = [](const char* text) {
        return NodeStyle::fromJson(Json{{"textDecoration", text}}).textDecoration;
    };
    // The names are searched for within the text and the order in it does not matter: underline
    // beats lineThrough, which beats overline. Text with none of them gives none.
    EXPECT_EQ(decoration("TextDecorationLine.lineThrough TextDecorationLine.underline"),
              TextDecorationLine::underline);
    EXPECT_EQ(decoration("overline+lineThrough"), TextDecorationLine::lineThrough);
    EXPECT_EQ(decoration("TextDecorationLine.overline"), TextDecorationLine::overline);
    EXPECT_EQ(decoration("bold"), TextDecorationLine::none);

    auto fit = [](const char* text) { return ImageData::fromJson(Json{{"fit", text}}).fit; };
    EXPECT_EQ(fit("ImageFit.fill"), ImageFit::fill);
    EXPECT_EQ(fit("ImageFit.cover"), ImageFit::cover);
    EXPECT_EQ(fit("ImageFit.fitWidth"), ImageFit::fitWidth);
    EXPECT_EQ(fit("ImageFit.fitHeight"), ImageFit::fitHeight);
    EXPECT_EQ(fit("ImageFit.scaleDown"), ImageFit::scaleDown);
    // Reading and writing differ for this value: the text "ImageFit.none" reads as contain, but a
    // model holding none writes that text. A none set in code therefore comes back as contain
    // after a round trip.
    EXPECT_EQ(fit("ImageFit.none"), ImageFit::contain);
    const ImageData none{.url = "u", .fit = ImageFit::none};
    EXPECT_EQ(JsonUtil::dump(none.toJson()),
              R"({"url":"u","width":100.0,"height":100.0,"fit":"ImageFit.none"})");
    EXPECT_EQ(ImageData::fromJson(Json::object()), (ImageData{}));
}

// Defaults depend on how much is missing. A present but empty variables object takes the defaults
// of ThemeVariables, such as a nodeGapX of 50, while a missing one takes the light theme's, where
// it is 30.
TEST(MindMapJson, ThemeDefaults) {
    auto theme = [](const std::string& text) { return read(R"({"theme":)" + text + "}").theme; };
    const MindMapTheme empty = theme(R"({"variables":{}})");
    EXPECT_EQ(empty.name, QStringLiteral("custom"));
    EXPECT_EQ(empty.palette, MindMapTheme::light().palette);
    EXPECT_EQ((std::vector<double>{empty.variables.nodeGapX, empty.variables.nodeGapY,
                                   empty.variables.mainGapX, empty.variables.mainGapY}),
              (std::vector<double>{50, 20, 80, 30}));
    EXPECT_EQ(empty.variables.rootBgColor, 0xFF2196F3u);
    EXPECT_EQ(empty.variables, ThemeVariables{});

    const MindMapTheme bare = theme(R"({"name":"mine","palette":[]})");
    EXPECT_EQ(bare.name, QStringLiteral("mine"));
    // An empty palette is a value of its own and is kept; only a missing one is replaced by the
    // light palette.
    EXPECT_TRUE(bare.palette.empty());
    EXPECT_EQ(bare.variables, MindMapTheme::light().variables);
    EXPECT_EQ(bare.variables.nodeGapX, 30);
    EXPECT_EQ(bare.variables.mainGapY, 45);

    const MindMapTheme padded = theme(R"({"variables":{"topicPadding":{"left":7},"mapPadding":{"top":1}}})");
    // Each side of a padding defaults separately: left is 7 as given, and the other three stay at
    // 3.
    EXPECT_EQ(padded.variables.topicPadding, (Insets{7, 3, 3, 3}));
    EXPECT_EQ(padded.variables.mapPadding, (Insets{50, 1, 50, 50}));
}

TEST(MindMapJson, ImagesAloneGiveTheFirstAsImageAndWriteBoth) {
    const NodePtr node =
        read(R"({"nodeData":{"id":"n","topic":"t","images":[{"url":"A"},{"url":"B"}]}})").nodeData;
    ASSERT_TRUE(node->image());
    EXPECT_EQ(node->image()->url, QStringLiteral("A"));
    EXPECT_EQ(node->effectiveImages().size(), 2u);
    const std::string a = R"({"url":"A","width":100.0,"height":100.0,"fit":"ImageFit.contain"})";
    const std::string b = R"({"url":"B","width":100.0,"height":100.0,"fit":"ImageFit.contain"})";
    // The image derived from the first list entry is written as well, so the output has one member
    // more than the input.
    EXPECT_EQ(write(*node), R"({"id":"n","topic":"t","expanded":true,"image":)" + a + R"(,"images":[)" + a +
                                "," + b + "]}");
}

// Every field in use, written in the writer's own form: reading and writing gives the text back.
TEST(MindMapJson, FullDocumentRoundTripsExactly) {
    // Besides using the fields, the fixture contrasts image forms: c1 has a single image and c2 an
    // image with a list. A single image must not gain an "images" member on writing, or the
    // comparison would fail.
    const std::string fixture =
        R"({"nodeData":{"id":"root","topic":"书","style":{"fontSize":18.0,"fontFamily":"霞鹜文楷",)"
        R"("color":4281545523,"background":4294967295,"fontWeight":6,"width":240.5,)"
        R"("textDecoration":"TextDecorationLine.underline"},"children":[)"
        R"({"id":"c1","topic":"第一章","tags":[{"text":"伏笔"},{"text":"主线","className":"tvlo-node-marker:1"}],)"
        R"("icons":["⭐","🔥"],"hyperLink":"https://example.com/a","expanded":false,"direction":"left",)"
        R"("image":{"url":"https://example.com/i.png","width":64.0,"height":48.0,"fit":"ImageFit.cover"},)"
        R"("branchColor":4293467747,"note":"备注\n第二行","binding":{"type":"chapter","targetId":"ab12","label":"第一章"},)"
        R"("children":[]},)"
        R"({"id":"c2","topic":"","expanded":true,"direction":"right",)"
        R"("image":{"url":"a.png","width":10.0,"height":20.0,"fit":"ImageFit.fill"},"images":[)"
        R"({"url":"a.png","width":10.0,"height":20.0,"fit":"ImageFit.fill"},)"
        R"({"url":"b.png","width":30.0,"height":40.0,"fit":"ImageFit.scaleDown"}]}],"expanded":true},)"
        R"("arrows":[{"id":"a1","fromNodeId":"c1","toNodeId":"c2","label":"因果","delta1":{"dx":10.5,"dy":-20.0},)"
        R"("delta2":{"dx":0.0,"dy":0.0},"bidirectional":true,"style":{"strokeColor":4294940672,)"
        R"("strokeWidth":2.0,"dashPattern":[4.0,2.5],"opacity":0.5}}],)"
        R"("summaries":[{"id":"s1","parentNodeId":"root","startIndex":0,"endIndex":1,"label":"开篇",)"
        R"("style":{"stroke":4280391411,"labelColor":4281545523}}],)"
        R"("direction":"right","theme":{"name":"mine","palette":[4293467747,16777215],)"
        R"("variables":{"nodeGapX":31.0,"nodeGapY":11.0,"mainGapX":66.0,"mainGapY":46.0,"mainColor":1,)"
        R"("mainBgColor":2,"color":3,"bgColor":4,"selectedColor":5,"accentColor":6,"rootColor":7,)"
        R"("rootBgColor":8,"rootBorderColor":9,"rootRadius":12.0,"mainRadius":6.0,)"
        R"("topicPadding":{"left":1.0,"top":2.0,"right":3.0,"bottom":4.0},"panelColor":10,"panelBgColor":11,)"
        R"("panelBorderColor":12,"mapPadding":{"left":5.0,"top":6.0,"right":7.0,"bottom":8.0}}}})";
    // The writer leaves out an empty "children": the fixture's one is the only difference.
    std::string expected = fixture;
    const std::string emptyChildren = R"(,"children":[])";
    // Only c1 has this exact text, since the other lists continue with an object. Were it removed
    // from the fixture, find would return npos and erase would throw, so the step cannot silently
    // do nothing.
    expected.erase(expected.find(emptyChildren), emptyChildren.size());

    const MindMapData first = read(fixture);
    const std::string once = write(first);
    EXPECT_EQ(once, expected);
    const MindMapData second = read(once);
    EXPECT_EQ(second, first);
    // Equal maps must hash equally, even when they come from separate reads.
    EXPECT_EQ(second.hash(), first.hash());
    EXPECT_EQ(write(second), once);
}

// A dash pattern written by a tool that prints 4.0 as 4 still reads; it is written back in
// floating-point form.
TEST(MindMapJson, IntegerDashesRead) {
    const MindMapData data = read(R"({"arrows":[{"id":"a","style":{"dashPattern":[4,2.0]}}]})");
    EXPECT_EQ(data.arrows[0].style->dashPattern, (std::vector<double>{4, 2}));
    EXPECT_EQ(JsonUtil::dump(data.arrows[0].style->toJson()), R"({"dashPattern":[4.0,2.0]})");
}

// What the pages compare as a binding's target is what the engine shows.
TEST(MindMapJson, BindingTextMatchesTheApplicationTextForm) {
    for (const char* value :
         {"12", "5.0", "-0.0", "1e21", "1.5e-7", "0.1", "123456789012345678", "18446744073709551615", "true",
          "\"ab\"", "[1,2.0]", "{\"k\":1}", "[null,{\"a\":[\"x\",null]}]"}) {
        SCOPED_TRACE(value);
        // Parsing keeps the kind of number, which the text form depends on: 5.0 must not turn into
        // 5. The long integers exceed 2^53, so a detour through double would change their digits.
        const Json target = JsonUtil::parse(std::string(value));
        const NodeBindingData binding = NodeBindingData::fromJson(Json{{"targetId", target}});
        EXPECT_EQ(binding.targetId, JsonConvert::textForm(target));
    }
    // The loop only compares two conversions with each other and would pass if both changed alike;
    // these literals anchor the result.
    EXPECT_EQ(NodeBindingData::fromJson(JsonUtil::parse(std::string(R"({"targetId":5.0})"))).targetId,
              QStringLiteral("5.0"));
    EXPECT_EQ(NodeBindingData::fromJson(JsonUtil::parse(std::string(R"({"targetId":null})"))).targetId,
              QString());
}

// A chain of node levels built in code, the root being level 1.
Json chain(int levels) {
    // Built from the leaf upwards in a loop, so even 200000 levels need no recursion here. For
    // three levels the leaf is wrapped in "2" and then in "1", which becomes the root.
    Json node = Json{{"id", "leaf"}};
    for (int level = levels - 1; level >= 1; --level) {
        Json parent = Json{{"id", std::to_string(level)}, {"children", Json::array()}};
        // Moving hands over the subtree built so far; copying it at each level would make the work
        // grow with the square of the depth.
        parent["children"].push_back(std::move(node));
        node = std::move(parent);
    }
    return Json{{"nodeData", std::move(node)}};
}

TEST(MindMapJson, NodeDepthIsLimited) {
    const MindMapData deepest = MindMapData::fromJson(chain(1000));
    // The root counts as level 1, so the count starts there and grows by one for each step to a
    // first child.
    int levels = 1;
    for (const NodeData* n = deepest.nodeData.get(); !n->children().empty();
         n = n->children().front().get()) {
        ++levels;
    }
    EXPECT_EQ(levels, 1000);
    // The limit must not stop a map at full depth from being written and read again.
    EXPECT_EQ(MindMapData::fromJson(deepest.toJson()), deepest);

    QString path = QStringLiteral("nodeData");
    // The root is level 1, so 1000 steps down name level 1001, the first one refused. Both inputs
    // must report this same path: for 200000 levels it shows that reading stops at the limit
    // instead of descending to the leaf.
    for (int i = 0; i < 1000; ++i) {
        path += QStringLiteral(".children[0]");
    }
    for (int levelsInput : {1001, 200000}) {
        SCOPED_TRACE(levelsInput);
        try {
            MindMapData::fromJson(chain(levelsInput));
            ADD_FAILURE() << "read";
        } catch (const FormatException& error) {
            EXPECT_EQ(error.path(), path);
        }
    }
}

} // namespace
