// The plain-JSON document rules the panel and the editor share: the node walk, binding and
// marker clean-up, and the panel's node-count summary, deep documents included.
#include "extension/json_util.h"
#include "pages/book/mind_maps/utils/mind_map_presets.h"
#include "utils/mind_map/mind_map_document_util.h"
#include "utils/mind_map/mind_map_list_summary.h"

#include <gtest/gtest.h>

namespace {

// A document whose root holds the given nodes (JSON text of the "children" list).
QString docWithChildren(const QString& children) {
    return QString::fromUtf8(R"({"schemaVersion":1,"data":{"nodeData":{"id":"r","topic":"根","children":%1}}})")
        .arg(children);
}

// A chain of nested nodes as text, the root at level 1.
QString chainDocument(int levels) {
    QString text = QString::fromUtf8(R"({"schemaVersion":1,"data":{"nodeData":)");
    for (int i = 0; i < levels; ++i) text += QString::fromUtf8(R"({"id":"n%1","topic":"t","children":[)").arg(i);
    for (int i = 0; i < levels; ++i) text += QStringLiteral("]}");
    return text + QStringLiteral("}}");
}

TEST(MindMapDocumentTest, TheWalkIsPreOrderAndSkipsWhatIsNoNode) {
    Json doc = JsonUtil::parse(docWithChildren(
        R"([{"id":"a","children":[{"id":"a1"},7,{"id":"a2","children":"oops"}]},"x",{"id":"b","children":null}])"));
    QStringList seen;
    MindMapDocumentUtil::_visitNodes(*MindMapDocumentUtil::_root(doc),
                                     [&](Json& node) { seen << JsonUtil::q(node["id"].get<std::string>()); });
    EXPECT_EQ(seen, (QStringList{"r", "a", "a1", "a2", "b"}));

    // Built in memory, far deeper than any parser here would take it.
    Json root = Json::object();
    Json* at = &root;
    for (int i = 0; i < 100'000; ++i) {
        (*at)["children"] = Json::array({Json::object()});
        at = &(*at)["children"][0];
    }
    int count = 0;
    MindMapDocumentUtil::_visitNodes(root, [&](Json&) { ++count; });
    EXPECT_EQ(count, 100'001);
}

TEST(MindMapDocumentTest, ClearingATargetRemovesEveryBindingToIt) {
    const QString doc = docWithChildren(
        R"([{"id":"a","topic":"","binding":{"type":"chapter","targetId":"c1","label":"一"},)"
        R"("children":[{"id":"a1","topic":"","binding":{"type":"chapter","targetId":"c1"}}]},)"
        R"({"id":"b","topic":"","binding":{"type":"outline","targetId":"o1"}},)"
        R"({"id":"c","topic":"","binding":{"type":"chapter","targetId":12}},)"
        R"({"id":"d","topic":"","binding":{"type":"chapter"}}])");
    const std::optional<QString> cleared = MindMapDocumentUtil::clearTargetBinding(doc, "c1");
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->contains("c1"));
    EXPECT_TRUE(cleared->contains(R"("targetId":"o1")"));
    // Members keep their places; only the bindings went.
    EXPECT_TRUE(cleared->startsWith(R"({"schemaVersion":1,"data":{"nodeData":{"id":"r","topic":"根","children":[{"id":"a","topic":"","children")"));
    // A numeric target matches its text; a binding without target never matches.
    EXPECT_TRUE(MindMapDocumentUtil::clearTargetBinding(doc, "12"));
    for (const QString& target : {QStringLiteral("nobody"), QString()}) {
        EXPECT_FALSE(MindMapDocumentUtil::clearTargetBinding(doc, target)) << target.toStdString();
    }
    for (const char* bad : {"", "[]", "{\"data\":{}}", "not json"}) {
        EXPECT_FALSE(MindMapDocumentUtil::clearTargetBinding(QString::fromUtf8(bad), "c1")) << bad;
    }
}

TEST(MindMapDocumentTest, MarkerIdsAndMarkerStyles) {
    struct IdCase {
        std::optional<QString> className;
        std::optional<QString> id;
    };
    const IdCase ids[] = {
        {std::nullopt, std::nullopt},
        {QStringLiteral("tvlo-node-marker:m1"), QStringLiteral("m1")},
        {QStringLiteral("tvlo-node-marker:"), QString()},
        {QStringLiteral("tvlo-node-marke"), std::nullopt},
        {QStringLiteral("x tvlo-node-marker:m1"), std::nullopt},
    };
    for (const IdCase& c : ids) EXPECT_EQ(MindMapDocumentUtil::_markerId(c.className), c.id);

    struct StyleCase {
        const char* node;
        bool changed;
        const char* after;
    };
    const StyleCase styles[] = {
        {R"({"style":{"fontSize":12.0,"color":1,"background":2,"fontWeight":6}})", true, R"({"style":{"fontSize":12.0}})"},
        {R"({"style":{"color":1}})", true, R"({})"},
        {R"({"style":{"fontFamily":"x"}})", false, R"({"style":{"fontFamily":"x"}})"},
        {R"({"style":"bold"})", false, R"({"style":"bold"})"},
        {R"({})", false, R"({})"},
    };
    for (const StyleCase& c : styles) {
        Json node = JsonUtil::parse(std::string(c.node));
        EXPECT_EQ(MindMapDocumentUtil::_clearMarkerStyle(node), c.changed) << c.node;
        EXPECT_EQ(JsonUtil::dump(node), c.after) << c.node;
    }
}

TEST(MindMapDocumentTest, TheSummaryCountsNodesOrTellsTheDocumentUnreadable) {
    struct Case {
        QString text;
        std::optional<int> count;
    };
    const Case cases[] = {
        {MindMapPresets::createDocument("x", "storyLine", "minimal", "side"), 13},
        {MindMapPresets::createDocument("x", "blank", "minimal", "side"), 1},
        {docWithChildren(R"([{"id":"a"},{"id":"b","children":null},{"id":"c","children":[]}])"), 4},
        {QStringLiteral("not json"), std::nullopt},
        {QStringLiteral("[1,2]"), std::nullopt},
        {QString::fromUtf8(R"({"schemaVersion":1})"), std::nullopt},
        {QString::fromUtf8(R"({"data":{"nodeData":[]}})"), std::nullopt},
        {QString::fromUtf8(R"({"data":"x"})"), std::nullopt},
        {docWithChildren(R"({"id":"a"})"), std::nullopt},
        {docWithChildren(R"([{"id":"a"},5])"), std::nullopt},
        {docWithChildren(R"([{"id":"a","children":[null]}])"), std::nullopt},
        {chainDocument(200), 200},
        // Deeper than the parser takes: unreadable, not a crash.
        {chainDocument(100'000), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MindMapListSummary::parse(c.text).nodeCount, c.count) << c.text.left(80).toStdString();
    }
    // Deep text never reaches the engine either: it does not parse, so the editor's read
    // starts from an empty map.
    EXPECT_FALSE(MindMapDocumentUtil::_decode(chainDocument(100'000)));
    EXPECT_FALSE(MindMapDocumentUtil::clearTargetBinding(chainDocument(100'000), "c1"));
}

} // namespace
