// The stored mind-map document: what a new map holds, how the engine document is written and
// read back, the styles' themes and the tree helpers.
#include "extension/json_util.h"
#include "mindmap_engine/src/models/mind_map_format_error.h"
#include "pages/book/mind_maps/utils/mind_map_presets.h"
#include "utils/theme_util.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using mindmap::LayoutDirection;
using mindmap::MindMapData;
using mindmap::NodeData;
using mindmap::NodePtr;

namespace {

// Checks the stored mind-map document on its way through MindMapPresets, with no database or
// window. createDocument writes the text, parsed() turns it into Json, decodeData builds the
// engine's data from that, and encodeDocument writes it out again. The tests pin which parts
// survive the round trip, what is filled in or refused on reading, which theme a style resolves to
// in light and dark mode, and how the tree helpers walk. Dark mode is global state that theme
// lookups depend on, so the fixture switches it off after each test.
Json parsed(const QString& text) { return JsonUtil::parse(text); }
QString str(const Json& value) { return JsonUtil::q(value.get<std::string>()); }

class MindMapPresetsTest : public ::testing::Test {
protected:
    // Runs even when a test stops at a failed ASSERT, so dark mode cannot leak into the next one.
    void TearDown() override { ThemeUtil::setDarkModeForTesting(false); }
};

TEST_F(MindMapPresetsTest, ABlankMapIsWrittenByteForByte) {
    const QString doc = MindMapPresets::createDocument(QStringLiteral("  "), "blank", "minimal", "side");
    // Anchored at both ends, so the key order, the lack of spaces and the absence of a children
    // key are all part of what is checked. The title of two blanks falls back to 中心主题.
    static const QRegularExpression form(QString::fromUtf8(
        R"re(^\{"schemaVersion":1,"template":"blank","style":"minimal","data":\{"nodeData":\{"id":"([0-9a-f-]{36})",)re"
        R"re("topic":"中心主题","expanded":true\},"direction":"side"\}\}$)re"));
    const QRegularExpressionMatch m = form.match(doc);
    ASSERT_TRUE(m.hasMatch()) << doc.toStdString();
    // The character class would also accept 36 hyphens; exactly four of them fits the usual UUID
    // form of 8-4-4-4-12.
    EXPECT_EQ(m.captured(1).count('-'), 4);
    // Each map gets its own root id.
    EXPECT_NE(MindMapPresets::createDocument("", "blank", "minimal", "side"), doc);
}

TEST_F(MindMapPresetsTest, TitlesTemplatesAndLayoutsOfANewMap) {
    struct Case {
        QString title, templateId, style, layout;
        QString topic, direction;
        int nodes, depth;
    };
    // Titles are trimmed, and one that is blank after that gets the default topic. Layout ids
    // match by exact case, so "LEFT" falls back to side just as "up" and the empty string do.
    // Depth counts the root as 1, so a bare root has depth 1.
    const Case cases[] = {
        {"  第一卷  ", "storyLine", "warm", "left", "第一卷", "left", 13, 3},
        {"主线", "threeAct", "night", "right", "主线", "right", 13, 3},
        {"人物", "characterArc", "ink", "side", "人物", "side", 13, 3},
        {"线索", "clueChain", "minimal", "up", "线索", "side", 13, 3},
        {"分支", "branchChoice", "minimal", "", "分支", "side", 13, 3},
        {"\t\n", "blank", "minimal", "LEFT", "中心主题", "side", 1, 1},
        // Ids no option has are written as they came; the map starts from a bare root.
        {"怪", "mystery", "neon", "side", "怪", "side", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templateId.toStdString());
        const Json doc = parsed(MindMapPresets::createDocument(c.title, c.templateId, c.style, c.layout));
        EXPECT_EQ(str(doc["template"]), c.templateId);
        EXPECT_EQ(str(doc["style"]), c.style);
        EXPECT_EQ(str(doc["data"]["direction"]), c.direction);
        const MindMapData data = MindMapPresets::decodeData(doc);
        EXPECT_EQ(data.nodeData->topic(), c.topic);
        EXPECT_EQ(MindMapPresets::nodeCount(data.nodeData), c.nodes);
        EXPECT_EQ(MindMapPresets::maxDepth(data.nodeData), c.depth);
    }
    // Empty style and layout ids are accepted here and do not affect the nodes the template
    // brings.
    const MindMapData story = MindMapPresets::decodeData(parsed(MindMapPresets::createDocument("x", "storyLine", "", "")));
    QStringList first;
    for (const NodePtr& n : story.nodeData->children()) first << n->topic();
    EXPECT_EQ(first, (QStringList{"开端", "发展", "转折", "结局"}));
    EXPECT_EQ(story.nodeData->children()[2]->children()[1]->topic(), "最低谷");
}

TEST_F(MindMapPresetsTest, AnUnknownStyleReadsAsMinimalAndSurvivesTheNextSave) {
    const Json doc = parsed(MindMapPresets::createDocument("怪", "mystery", "neon", "side"));
    const MindMapData data = MindMapPresets::decodeData(doc);
    EXPECT_EQ(data.theme, MindMapPresets::resolveTheme("minimal"));
    EXPECT_EQ(data.theme.name, "minimal");
    // The decoded data knows just the resolved theme, whose name is minimal. The original ids have
    // to be passed in from the stored document; writing data.theme.name instead would replace neon
    // for good.
    const Json saved = parsed(MindMapPresets::encodeDocument(data, str(doc["style"]), str(doc["template"])));
    EXPECT_EQ(saved["style"], "neon");
    EXPECT_EQ(saved["template"], "mystery");
}

TEST_F(MindMapPresetsTest, ThemeArrowsAndSummariesAreNeverStored) {
    MindMapData data = MindMapPresets::decodeData(parsed(MindMapPresets::createDocument("x", "storyLine", "warm", "side")));
    const QString a = data.nodeData->children()[0]->id();
    const QString b = data.nodeData->children()[1]->id();
    // Real arrows and summaries between existing nodes, so their absence from the saved text comes
    // from the writer and not from empty lists.
    data.arrows.push_back(mindmap::ArrowData::create(a, b));
    data.summaries.push_back(mindmap::SummaryData::create(data.nodeData->id(), 0, 1, std::nullopt));
    const Json saved = parsed(MindMapPresets::encodeDocument(data, "warm", "storyLine"));
    QStringList keys;
    for (auto it = saved.begin(); it != saved.end(); ++it) keys << QString::fromStdString(it.key());
    // The comparison respects order, and this order is not alphabetical, so it relies on Json
    // keeping keys as they were inserted.
    EXPECT_EQ(keys, (QStringList{"schemaVersion", "template", "style", "data"}));
    QStringList dataKeys;
    for (auto it = saved["data"].begin(); it != saved["data"].end(); ++it) dataKeys << QString::fromStdString(it.key());
    EXPECT_EQ(dataKeys, (QStringList{"nodeData", "direction"}));

    // Stored arrows (an older writer) are dropped on opening.
    Json stored = parsed(MindMapPresets::createDocument("x", "blank", "ink", "side"));
    stored["data"]["arrows"] = Json::array({{{"id", "a1"}, {"fromNodeId", "x"}, {"toNodeId", "y"}}});
    // Not even the right kind of value, yet opening must not fail on it: the theme comes from the
    // style id, here ink.
    stored["data"]["theme"] = "whatever";
    const MindMapData opened = MindMapPresets::decodeData(stored);
    EXPECT_TRUE(opened.arrows.empty());
    EXPECT_EQ(opened.theme.name, "ink");
}

TEST_F(MindMapPresetsTest, ReadingFillsDefaultsAndRefusesWrongKinds) {
    // A document without usable data opens as a fresh map instead of failing: missing data, an
    // array, a string, or a null style. Wrong kinds inside a node are treated differently and
    // throw, as the end of this test shows.
    for (const char* text : {"{}", R"({"data":[1,2]})", R"({"data":"x","style":null})"}) {
        SCOPED_TRACE(text);
        const MindMapData data = MindMapPresets::decodeData(parsed(QString::fromUtf8(text)));
        EXPECT_EQ(data.nodeData->topic(), "中心主题");
        EXPECT_EQ(data.nodeData->id().size(), 36);
        EXPECT_TRUE(data.nodeData->children().empty());
        EXPECT_EQ(data.direction, LayoutDirection::side);
        EXPECT_EQ(data.theme, MindMapPresets::resolveTheme("minimal"));
    }
    // Wraps one node's JSON in a minimal document, so each check below can vary the root alone.
    auto nodeOf = [](const char* node) {
        return MindMapPresets::decodeData(
            parsed(QString::fromUtf8(R"({"style":"ink","data":{"nodeData":%1}})").arg(QString::fromUtf8(node))));
    };
    struct Weight {
        int stored;
        std::optional<mindmap::FontWeight> read;
    };
    // Small numbers are read as an index counted from w100, so 0 gives w100 and 4 gives w500,
    // while 700 is taken as the weight itself. 450 is neither, so the weight stays unset, but the
    // style object is still there.
    for (const Weight& w : {Weight{4, mindmap::FontWeight::w500}, Weight{700, mindmap::FontWeight::w700},
                            Weight{450, std::nullopt}, Weight{0, mindmap::FontWeight::w100}}) {
        const MindMapData d = nodeOf(QString::fromUtf8(R"({"id":"r","topic":"t","style":{"fontWeight":%1}})")
                                         .arg(w.stored).toUtf8().constData());
        ASSERT_TRUE(d.nodeData->style()) << w.stored;
        EXPECT_EQ(d.nodeData->style()->fontWeight, w.read) << w.stored;
    }
    // A binding of the wrong kind is dropped quietly, unlike a wrong topic or child, and one
    // without a label gets an empty label.
    EXPECT_FALSE(nodeOf(R"({"id":"r","topic":"t","binding":"chapter-1"})").nodeData->binding());
    const MindMapData bound = nodeOf(R"({"id":"r","topic":"t","binding":{"type":"chapter","targetId":"c1"}})");
    ASSERT_TRUE(bound.nodeData->binding());
    EXPECT_EQ(bound.nodeData->binding()->targetId, "c1");
    EXPECT_EQ(bound.nodeData->binding()->label, "");
    EXPECT_THROW(nodeOf(R"({"id":"r","topic":12})"), mindmap::FormatException);
    EXPECT_THROW(nodeOf(R"({"id":"r","topic":"t","children":[3]})"), mindmap::FormatException);
}

TEST_F(MindMapPresetsTest, StylesResolveForBothAppearances) {
    // The mode must be set before the lookup, since resolveTheme takes no such argument and reads
    // the global setting. It stays as the last call left it.
    auto themeOf = [](const char* id, bool dark) {
        ThemeUtil::setDarkModeForTesting(dark);
        return MindMapPresets::resolveTheme(QString::fromLatin1(id));
    };
    // Night is the style that looks the same in both modes; the three in the loop below must
    // differ.
    EXPECT_EQ(themeOf("night", false), themeOf("night", true));
    const mindmap::MindMapTheme light = themeOf("minimal", false);
    const mindmap::MindMapTheme dark = themeOf("minimal", true);
    EXPECT_EQ(light.variables.bgColor, 0xFFFAFBFCu);
    EXPECT_EQ(dark.variables.bgColor, 0xFF242830u);
    // The top byte is the opacity: 18 % of 255 is 45.9, rounded to 46, which is 0x2E. The
    // remaining bytes are the text colour, and the dark theme below applies the same share to its
    // own.
    EXPECT_EQ(light.variables.panelBorderColor, 0x2E32363Cu); // the text at 18 %
    EXPECT_EQ(dark.variables.panelBorderColor, 0x2ED8DDE3u);
    EXPECT_EQ(light.variables.rootColor, 0xFFFFFFFFu);
    EXPECT_EQ(light.variables.rootBorderColor, 0xFF3F5668u);
    EXPECT_EQ(light.variables.selectedColor, 0xFF1D6F91u);
    EXPECT_EQ(light.variables.topicPadding, (mindmap::Insets{5, 4, 5, 4}));
    EXPECT_EQ(light.variables.mapPadding, mindmap::Insets::all(64));
    EXPECT_EQ(light.variables.nodeGapX, 34);
    EXPECT_EQ(light.palette.size(), 6u);
    for (const char* id : {"minimal", "warm", "ink"}) {
        SCOPED_TRACE(id);
        const auto l = themeOf(id, false).variables;
        const auto d = themeOf(id, true).variables;
        EXPECT_NE(l.bgColor, d.bgColor);
        EXPECT_NE(l.color, d.color);
        EXPECT_NE(l.accentColor, d.accentColor);
        // Warm alone keeps its root background in both modes. Comparing the two booleans checks
        // both directions: equal for warm, different for minimal and ink.
        EXPECT_EQ(l.rootBgColor == d.rootBgColor, QByteArray(id) == "warm");
        EXPECT_EQ(themeOf(id, true).palette, themeOf(id, false).palette);
    }
    EXPECT_EQ(themeOf("unknown", true).name, "minimal");
}

TEST_F(MindMapPresetsTest, OptionListsAndFallbacks) {
    QStringList templates;
    for (const MindMapPresetOption& o : MindMapPresets::templateOptions()) templates << o.id;
    // The order counts as well, not just the set of ids.
    EXPECT_EQ(templates, (QStringList{"blank", "storyLine", "threeAct", "characterArc", "clueChain", "branchChoice"}));
    EXPECT_EQ(MindMapPresets::style("warm").label, "暖纸");
    // Unknown ids yield a usable option and not an error: minimal for styles, side for layouts.
    EXPECT_EQ(MindMapPresets::style("nope").id, "minimal");
    EXPECT_EQ(MindMapPresets::layout("").id, "side");
    EXPECT_EQ(MindMapPresets::layout("left").label, "向左");
    EXPECT_EQ(MindMapPresets::layoutOptions().size(), 3);
}

TEST_F(MindMapPresetsTest, TreeHelpers) {
    const NodePtr root = MindMapPresets::decodeData(parsed(MindMapPresets::createDocument("根", "threeAct", "", "")))
                             .nodeData;
    // The third point of the second act, on the lowest level, so the search has to go past the
    // first branch and down two levels.
    const NodePtr leaf = root->children()[1]->children()[2];
    EXPECT_EQ(MindMapPresets::findNode(root, leaf->id()), leaf);
    EXPECT_EQ(MindMapPresets::findNode(root, QStringLiteral("missing")), nullptr);
    EXPECT_EQ(MindMapPresets::maxDepth(NodeData::create("x")), 1);
    EXPECT_EQ(MindMapPresets::nodeCount(NodeData::create("x")), 1);
    // Bottom-up: a parent sees its children already rebuilt.
    QStringList order;
    const NodePtr mapped = MindMapPresets::mapNodes(root, [&order](const NodePtr& n) {
        order << n->topic();
        QString topic = n->topic();
        // A child's topic has already been extended when its parent is visited, so the part before
        // the first bar is taken. 第一幕：建立|日常世界|… gives back 第一幕：建立; without this the root would
        // also list all the grandchildren.
        for (const NodePtr& c : n->children()) topic += QStringLiteral("|") + c->topic().section('|', 0, 0);
        return n->copyWith({.topic = topic});
    });
    // The first leaf of the first act comes first and the root last, which is what bottom-up means
    // here.
    EXPECT_EQ(order.first(), "日常世界");
    EXPECT_EQ(order.last(), "根");
    EXPECT_EQ(mapped->topic(), "根|第一幕：建立|第二幕：对抗|第三幕：收束");
    EXPECT_EQ(mapped->children()[0]->topic(), "第一幕：建立|日常世界|诱发事件|跨过门槛");
    EXPECT_EQ(MindMapPresets::nodeCount(mapped), 13);
    // A chain far deeper than a stored map may be is walked without recursion.
    NodePtr chain = NodeData::create("leaf");
    // Each round wraps the chain so far in a new parent, so 50,000 rounds plus the leaf make
    // 50,001 levels. A helper that called itself once per level could run out of stack here.
    for (int i = 0; i < 50'000; ++i) chain = NodeData::create("n", {.children = {chain}});
    EXPECT_EQ(MindMapPresets::maxDepth(chain), 50'001);
    EXPECT_EQ(MindMapPresets::nodeCount(chain), 50'001);
    // An id that does not exist forces the search through the entire chain.
    EXPECT_EQ(MindMapPresets::findNode(chain, QStringLiteral("missing")), nullptr);
}

} // namespace
