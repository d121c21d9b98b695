// Tree layout: sides, bands, collapsed subtrees and node measuring, with fixed-advance text.
#include "layout_kit.h"
#include "mindmap_engine/src/models/mind_map_data.h"
#include "mindmap_engine/src/rendering/paint_utils.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <tuple>

namespace mindmap::test {
namespace {

const MindMapTheme& theme() { return MindMapTheme::light(); }

// Only the direction matters here, because makeNode overwrites id, topic and children of the
// fields it is given and leaves the rest.
NodeData::Fields withDirection(LayoutDirection d) {
    NodeData::Fields f;
    f.direction = d;
    return f;
}

// Compares box centres, so the answer does not depend on how wide either box is. Both ids must be
// in the map, since the result of find is used without a check.
bool onRight(const LayoutMap& map, const QString& id) {
    return map.find(id)->bounds().center().x() > map.find(QStringLiteral("root"))->bounds().center().x();
}

TEST(LayoutEngineTest, SidesFollowDirectionAndBalanceUndirectedTopics) {
    FixedText text;
    struct Case {
        LayoutDirection direction;
        // One entry per topic: its own direction, or nothing when the engine is to choose the
        // side.
        std::vector<std::optional<LayoutDirection>> own;
        // The expected side of the topic at the same index, so it needs as many entries as own.
        std::vector<bool> right;
    };
    using D = LayoutDirection;
    // With four undirected topics the sides alternate, starting on the right. With the first
    // marked left the counts run 1 left and 0 right, so the next goes right; the tie at 1 and 1
    // goes right again; then 1 against 2 sends the last one left. In the last two cases the map's
    // one-sided direction wins over what the topics ask for.
    const std::vector<Case> cases{
        {D::side, {{}, {}, {}, {}}, {true, false, true, false}},
        // A topic marked left counts before the balancing of the ones after it.
        {D::side, {D::left, {}, {}, {}}, {false, true, true, false}},
        {D::left, {D::right, {}}, {false, false}},
        {D::right, {D::left, {}}, {true, true}},
    };
    for (const Case& c : cases) {
        NodeList children;
        for (std::size_t i = 0; i < c.own.size(); ++i)
            children.push_back(makeNode(QString::number(i), QStringLiteral("t"), {},
                                        c.own[i] ? withDirection(*c.own[i]) : NodeData::Fields{}));
        const LayoutMap map = LayoutEngine().calculateLayout(*makeNode("root", "root", children), theme(), c.direction);
        // Must stop the test on failure: onRight below would otherwise look up a topic that was
        // not laid out.
        ASSERT_EQ(map.size(), c.own.size() + 1);
        EXPECT_EQ(map.entries().front().first, QStringLiteral("root"));
        for (std::size_t i = 0; i < c.own.size(); ++i)
            EXPECT_EQ(onRight(map, QString::number(i)), c.right[i]) << "child " << i;
    }
}

TEST(LayoutEngineTest, PlacesBandsCentredOnTheParentAndOrdersLeftBeforeRight) {
    FixedText text;
    // root 4 chars: 40 + 60 wide, 20 + 20 high.
    const auto root = makeNode("root", "root",
                               {makeNode("a", "aa", {makeNode("a1", "x"), makeNode("a2", "y")}), makeNode("b", "bb")});
    // Both topics are undirected, so this also relies on the balancing order, first right and then
    // left.
    const LayoutMap map = LayoutEngine().calculateLayout(*root, theme(), LayoutDirection::side);
    std::vector<QString> order;
    for (const auto& [id, layout] : map)
        order.push_back(id);
    // a goes right (first undirected), b left: left side first.
    EXPECT_EQ(order, (std::vector<QString>{"root", "b", "a", "a1", "a2"}));
    const ThemeVariables& v = theme().variables;
    // The root's top left corner is the origin of the canvas, which lets the other positions be
    // written as plain offsets.
    EXPECT_EQ(map.find("root")->bounds(), QRectF(0, 0, 100, 40));
    const QRectF a = map.find("a")->bounds();
    EXPECT_DOUBLE_EQ(a.left(), 100 + v.mainGapX);
    // Two characters give 20 of width and one line gives 20 of height; the padding of a
    // first-level topic adds 50 and 16.
    EXPECT_EQ(a.size(), QSizeF(20 + 50, 20 + 16));
    // a's band is its children's: two leaves of 26 with a gap of nodeGapY + 12.
    const QRectF a1 = map.find("a1")->bounds();
    const QRectF a2 = map.find("a2")->bounds();
    const double leaf = 20 + v.topicPadding.top + v.topicPadding.bottom;
    // Below the first level the horizontal distance is twice nodeGapX, not mainGapX.
    EXPECT_DOUBLE_EQ(a1.left(), a.right() + 2 * v.nodeGapX);
    EXPECT_DOUBLE_EQ(a2.top() - a1.top(), leaf + v.nodeGapY + 12);
    // The middle of the band from the top of a1 to the bottom of a2 is the centre line of their
    // parent.
    EXPECT_DOUBLE_EQ((a1.top() + a2.bottom()) / 2, a.center().y());
    // Half the root's height of 40: a is alone on its side, so its band is centred on the root.
    EXPECT_DOUBLE_EQ(a.center().y(), 20);
    // The left side mirrors the right one: the gap is measured from the root's left edge at 0 to
    // the right edge of b.
    EXPECT_DOUBLE_EQ(map.find("b")->bounds().right(), -v.mainGapX);
}

// Five hidden leaves of 26 would already make a band of 130, so a distance built on 36 shows that
// the hidden children take no room.
TEST(LayoutEngineTest, CollapsedNodesKeepTheirOwnHeightAndHideDescendants) {
    FixedText text;
    NodeList many;
    for (int i = 0; i < 5; ++i)
        many.push_back(makeNode("c" + QString::number(i), "c"));
    NodeData::Fields collapsed;
    collapsed.expanded = false;
    const auto root = makeNode("root", "r", {makeNode("a", "a", many, collapsed), makeNode("b", "b")});
    const LayoutMap map = LayoutEngine().calculateLayout(*root, theme(), LayoutDirection::right);
    // The root, a and b; the five children of a get no entry at all.
    EXPECT_EQ(map.size(), 3U);
    EXPECT_FALSE(map.contains("c0"));
    // Two bands of the topics' own height 36 and the main gap between them.
    EXPECT_DOUBLE_EQ(map.find("b")->bounds().top() - map.find("a")->bounds().top(), 36 + theme().variables.mainGapY);

    // A collapsed root follows the same rule and leaves only its own box.
    const auto closedRoot = makeNode("root", "r", {makeNode("a", "a")}, collapsed);
    EXPECT_EQ(LayoutEngine().calculateLayout(*closedRoot, theme(), LayoutDirection::side).size(), 1U);
}

TEST(LayoutEngineTest, SubtreeBoundsHoldTheLaidOutDescendantsAndRoomForLinkMarks) {
    FixedText text;
    NodeData::Fields linked;
    linked.hyperLink = QStringLiteral("https://example.com");
    NodeData::Fields folded;
    folded.expanded = false;
    const auto root = makeNode("root", "root", {makeNode("a", "a", {makeNode("a1", "x"), makeNode("a2", "y", {}, linked)}),
                                                makeNode("b", "b", {makeNode("b1", "z")}, folded)});
    const LayoutMap map = LayoutEngine().calculateLayout(*root, MindMapTheme::light(), LayoutDirection::right);
    // Uses EXPECT and an empty rectangle as fallback because ASSERT cannot return from a lambda
    // that yields a value.
    auto subtree = [&](const QString& id) {
        const auto found = map.findWithSubtree(id);
        EXPECT_TRUE(found.layout && found.subtree) << id.toStdString();
        return found.subtree ? *found.subtree : QRectF();
    };
    auto box = [&](const QString& id) { return map.find(id)->bounds(); };
    // Room for the link mark beside a2: a gap of 4 and two font sizes (14) on both sides.
    EXPECT_EQ(subtree("a2"), box("a2").adjusted(-32, 0, 32, 0));
    EXPECT_EQ(subtree("a1"), box("a1"));
    // The subtree of a2 is used here, not its box, so the room for the link mark widens the bounds
    // of its ancestors too.
    EXPECT_EQ(subtree("a"), unite(unite(box("a"), box("a1")), subtree("a2")));
    EXPECT_EQ(subtree("b"), box("b")); // collapsed: nothing below it is laid out
    EXPECT_EQ(subtree("root"), unite(unite(box("root"), subtree("a")), subtree("b")));
    // Maps built by hand carry none.
    LayoutMap plain;
    plain.insert("x", NodeLayout{});
    // The layout of x is present but its subtree pointer is null, so readers of a map have to
    // check it.
    EXPECT_EQ(plain.findWithSubtree("x").subtree, nullptr);
}

TEST(LayoutEngineTest, MeasuresImagesBindingsIconsAndWidthLimits) {
    FixedText text;
    const ThemeVariables& v = theme().variables;
    // Measures a single childless node at a given depth; the depth decides the padding, and max is
    // the optional width limit.
    auto size = [&](const NodeData::Fields& f, int depth, std::optional<double> max = {}) {
        return LayoutEngine::measureNodeSize(*makeNode("n", f.topic, {}, f), v, depth, max);
    };
    NodeData::Fields image;
    image.images = {ImageData{QStringLiteral("u"), 100, 80, ImageFit::contain}};
    // The empty topic has no lines and adds nothing: 100 + 50 wide, and 80 for the picture, 8 more
    // below or above it and 16 of padding high.
    EXPECT_EQ(size(image, 1), QSizeF(150, 88 + 16));

    NodeData::Fields plain;
    plain.topic = QStringLiteral("abc");
    NodeData::Fields bound = plain;
    // Taking the difference of two sizes cancels text and padding, which leaves the 24 that the
    // binding label adds.
    bound.binding = NodeBindingData{QStringLiteral("character"), QStringLiteral("x"), QStringLiteral("人"), false};
    EXPECT_DOUBLE_EQ(size(bound, 2).height() - size(plain, 2).height(), 24);

    // Icons after a full last line move to a line of their own.
    NodeData::Fields icons;
    icons.topic = QString(54, QLatin1Char('x')); // limit 560 − 50 = 510: 51 per line, last line 3
    icons.icons = {QStringLiteral("★")};
    EXPECT_DOUBLE_EQ(size(icons, 1).height(), 40 + 16);
    icons.topic = QString(51, QLatin1Char('x'));
    // One full text line and one line for the icon give the same 56 as the two text lines above,
    // where the icon still fitted beside three characters.
    EXPECT_DOUBLE_EQ(size(icons, 1).height(), 20 + 20 + 16);

    NodeData::Fields wide = plain;
    wide.style = NodeStyle{.width = 2000};
    // A width set in the style is held between 0 and 560: 2000 ends at the upper bound and -5 at
    // the lower one.
    EXPECT_DOUBLE_EQ(size(wide, 1).width(), 560);
    wide.style = NodeStyle{.width = -5};
    EXPECT_DOUBLE_EQ(size(wide, 1).width(), 0);

    NodeData::Fields longTopic;
    longTopic.topic = QString(30, QLatin1Char('x'));
    const QSizeF capped = size(longTopic, 2, 120);
    // The box shrinks to the wrapped text, 11 characters of 10, and does not fill the 120 it was
    // allowed.
    EXPECT_DOUBLE_EQ(capped.width(), 110 + 6);
    EXPECT_DOUBLE_EQ(capped.height(), 3 * 20 + 6); // 114 / 10 → 11 per line
}

TEST(LayoutEngineTest, MaxNodeWidthsReachTheEditedNodeOnly) {
    FixedText text;
    const auto root = makeNode("root", "r", {makeNode("a", QString(40, 'x')), makeNode("b", QString(40, 'x'))});
    // The limit of 120 less 50 of padding leaves 7 characters a line, so a needs 6 lines, while b
    // stays on one line of 400 + 50.
    const LayoutMap map =
        LayoutEngine().calculateLayout(*root, theme(), LayoutDirection::right, {{QStringLiteral("a"), 120}});
    EXPECT_LE(map.find("a")->size.width(), 120);
    EXPECT_GT(map.find("a")->size.height(), map.find("b")->size.height());
    EXPECT_DOUBLE_EQ(map.find("b")->size.width(), 450);
}

TEST(LayoutEngineTest, TagsWrapIntoRows) {
    FixedText text;
    NodeData::Fields f;
    f.topic = QStringLiteral("t");
    // Depth 2 with a width of 66: limit 60; slots 3 × 10 + 12 = 42, so one tag per row.
    f.style = NodeStyle{.width = 66};
    // The third tag needs 9 × 10 + 12 = 102, more than the limit of 60, and still takes just one
    // row.
    f.tags = {TagData{QStringLiteral("aaa")}, TagData{QStringLiteral("bbb")}, TagData{QString(9, 'c')}};
    const QSizeF s = LayoutEngine::measureNodeSize(*makeNode("n", f.topic, {}, f), theme().variables, 2);
    EXPECT_DOUBLE_EQ(s.height(), 20 + 3 * 21.6 + 6);
}

TEST(LayoutEngineTest, AReusedEngineGivesWhatAFreshOneGives) {
    NodeList children;
    for (int i = 0; i < 6; ++i)
        children.push_back(makeNode(QString::number(i), QString(3 + i, 'x'), {makeNode("d" + QString::number(i), "deep")}));
    const auto before = makeNode("root", "root", children);
    // Sixty characters exceed the 51 that fit on a line, so topic 2 changes its height and moves
    // its neighbours, while the other topics keep their content.
    const auto after = before->updateChild("2", makeNode("2", QString(60, 'y'), {makeNode("d2", "deep")}));
    const LayoutEngine reused;
    // Compares the entries in sequence, so a different order of nodes counts as a difference too.
    auto equal = [](const LayoutMap& a, const LayoutMap& b) { return a.entries() == b.entries(); };
    {
        FixedText text;
        // The result is dropped on purpose: the call only gives the engine something to remember
        // from the old tree.
        reused.calculateLayout(*before, theme(), LayoutDirection::side);
        EXPECT_TRUE(equal(reused.calculateLayout(*after, theme(), LayoutDirection::side),
                          LayoutEngine().calculateLayout(*after, theme(), LayoutDirection::side)));
        // The tree is the same as in the previous call and only the width limit differs, so
        // remembered sizes must not ignore the limit.
        EXPECT_TRUE(equal(reused.calculateLayout(*after, theme(), LayoutDirection::side, {{"2", 100}}),
                          LayoutEngine().calculateLayout(*after, theme(), LayoutDirection::side, {{"2", 100}})));
    }
    // Another measurer: nothing remembered from the first one is used.
    FixedText wider(20, 20);
    EXPECT_TRUE(equal(reused.calculateLayout(*after, theme(), LayoutDirection::side),
                      LayoutEngine().calculateLayout(*after, theme(), LayoutDirection::side)));
}

// Measuring ahead, a slice at a time, asks for exactly the texts a layout of the same tree
// then asks for (the deeper levels' own font sizes, tags and binding labels, nothing under a
// collapsed node), and a spent budget still measures one node a step.
TEST(LayoutEngineTest, PremeasuringMeasuresWhatTheLayoutMeasures) {
    struct Recording final : TextMeasurer {
        // Mutable because measure is const. Font size and wrap width are kept as well, since the
        // same text measured with another one is another request.
        mutable std::vector<std::tuple<QString, double, std::optional<double>>> asked;
        TextMetrics measure(const QString& text, const TextSpec& spec, std::optional<double> wrap) const override {
            asked.emplace_back(text, spec.fontSize, wrap);
            return FixedMeasurer(10, 20).measure(text, spec, wrap);
        }
    };
    // Held by the test as well as by the scope, so the recorded requests can be read and emptied
    // between the two runs.
    auto recording = std::make_shared<Recording>();
    ScopedTextMeasurer scope(recording);
    NodeData::Fields marked;
    marked.tags = {TagData{QStringLiteral("伏笔")}};
    marked.binding = NodeBindingData{QStringLiteral("chapter"), QStringLiteral("c1"), QStringLiteral("开端"), false};
    NodeData::Fields collapsed;
    collapsed.expanded = false;
    const NodePtr root = makeNode(
        "root", "中心",
        {makeNode("a", "第一章", {makeNode("a1", "伏笔一", {makeNode("a11", "更深", {}, marked)})}),
         makeNode("b", "收起", {makeNode("b1", "看不见")}, collapsed), makeNode("c", QString(80, 'x'))});

    LayoutPremeasure ahead(root, theme().variables);
    // Starts at 1 because the call that returns true, and so ends the loop, has measured a node
    // too.
    int steps = 1;
    while (!ahead.step(0))
        ++steps;
    // The root, a, a1, a11, b and c; b1 lies under a collapsed node.
    EXPECT_EQ(steps, 6); // every node a layout visits, one a step
    // A further step after the end stays finished. Anything it measured again would show up as an
    // extra request in the comparison below.
    EXPECT_TRUE(ahead.step(0));
    auto premeasured = std::exchange(recording->asked, {});
    // A fresh engine remembers nothing, so it has to ask for every text itself.
    LayoutEngine().calculateLayout(*root, theme(), LayoutDirection::side);
    auto laidOut = recording->asked;
    // The two runs may visit the nodes in different orders. Sorting removes that difference but
    // keeps repeated requests, so the number of them must agree too.
    std::sort(premeasured.begin(), premeasured.end());
    std::sort(laidOut.begin(), laidOut.end());
    EXPECT_EQ(premeasured, laidOut);
}

// Installs no fixed measurer, so this runs on real fonts and can only check bounds. The long word
// offers no place to break, and half a unit is allowed for rounding.
TEST(LayoutEngineTest, RealTextWrapsLongWordsAtTheLimit) {
    const TextMetrics one = textMeasurer().measure(QString(200, QLatin1Char('m')), {16}, 100);
    EXPECT_GT(one.lineCount, 1);
    EXPECT_LE(one.width, 100.5);
    const TextMetrics unwrapped = textMeasurer().measure(QStringLiteral("中文字"), {16}, std::nullopt);
    EXPECT_EQ(unwrapped.lineCount, 1);
    EXPECT_GT(unwrapped.width, 40);
}

} // namespace
} // namespace mindmap::test
