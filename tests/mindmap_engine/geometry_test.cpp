// Geometry of arrows, summaries and map bounds over hand-made layouts.
#include "layout_kit.h"
#include "mindmap_engine/src/models/mind_map_data.h"
#include "mindmap_engine/src/rendering/arrow_renderer.h"
#include "mindmap_engine/src/rendering/map_bounds.h"
#include "mindmap_engine/src/rendering/summary_renderer.h"
#include "mindmap_engine/src/utils/arrow_utils.h"

#include <gtest/gtest.h>

namespace mindmap::test {
namespace {

// Takes the top left corner and the size, so the centre of box(0, 0, 40, 20) is (20, 10).
NodeLayout box(double x, double y, double w, double h) { return {QPointF(x, y), QSizeF(w, h)}; }

// Below 150 both deltas are a flat 200 to the same side, so the curve bows out sideways. From 150
// on, each is half the box plus c, pointing at the other box: 0.3 × 150 = 45 is raised to 50,
// giving 20 + 50 = 70, and 0.3 × 400 = 120 gives 10 + 120 = 130.
TEST(ArrowGeometryTest, DefaultDeltasSwitchAt150) {
    struct Case {
        double dx;
        double dy;
        Offset d1;
        Offset d2;
    };
    // Boxes 40 × 20; c = max(min(0.3 d, 200), 50).
    const std::vector<Case> cases{
        {149, 0, {200, 0}, {200, 0}},
        {-149, 0, {-200, 0}, {-200, 0}},
        {150, 0, {20 + 50, 0}, {-(20 + 50), 0}},
        {0, 400, {0, 10 + 120}, {0, -(10 + 120)}},
        {0, 0, {200, 0}, {200, 0}}, // an arrow to its own node loops out to the right
    };
    for (const Case& c : cases) {
        const auto [d1, d2] = ArrowUtils::calculateDefaultDeltas(box(0, 0, 40, 20), box(c.dx, c.dy, 40, 20));
        EXPECT_EQ(d1, c.d1) << c.dx << "," << c.dy;
        EXPECT_EQ(d2, c.d2) << c.dx << "," << c.dy;
    }
    // On a diagonal only the signs are checked: the first delta points down and right to the
    // second box, the second one back.
    const auto [d1, d2] = ArrowUtils::calculateDefaultDeltas(box(0, 0, 40, 20), box(300, 300, 40, 20));
    EXPECT_GT(d1.dx, 0);
    EXPECT_GT(d1.dy, 0);
    EXPECT_LT(d2.dx, 0);
    EXPECT_LT(d2.dy, 0);
}

TEST(ArrowGeometryTest, CurveLeavesAndEntersTheFacingSides) {
    LayoutMap layouts;
    layouts.insert("a", box(0, 0, 40, 20));
    layouts.insert("b", box(0, 300, 40, 20));
    // The centres are (20, 10) and (20, 310), so the curve leaves a through its bottom edge at y =
    // 20 and enters b through its top edge at y = 300.
    const auto down = ArrowRenderer::computeArrowGeometry(ArrowData{"x", "a", "b"}, layouts);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->start, QPointF(20, 20));
    EXPECT_EQ(down->end, QPointF(20, 300));
    // An arrow to its own node has distance 0 and takes the flat 200: control1 is 20 + 200 = 220,
    // and the start is on the right edge at 40.
    const auto self = ArrowRenderer::computeArrowGeometry(ArrowData{"x", "a", "a"}, layouts);
    EXPECT_EQ(self->start, QPointF(40, 10));
    EXPECT_EQ(self->control1, QPointF(220, 10));
    // Stored offsets stay relative to the node centres.
    ArrowData stored{"x", "a", "b"};
    stored.delta1 = {0, 50};
    // One stored offset is enough to turn the defaults off: the unset delta2 counts as zero and
    // puts control2 on b's centre, where the default would have pulled it up towards a.
    EXPECT_EQ(ArrowRenderer::computeArrowGeometry(stored, layouts)->control2, QPointF(20, 310));
    // A missing node at either end gives no geometry and no bounds.
    EXPECT_FALSE(ArrowRenderer::computeArrowGeometry(ArrowData{"x", "a", "gone"}, layouts));
    EXPECT_FALSE(ArrowRenderer::getArrowBounds(ArrowData{"x", "gone", "a"}, layouts, MindMapTheme::light()));
    // At t = 0.5 the weights are 1/8, 3/8, 3/8 and 1/8: x = 3 + 1 = 4 and y = 3 + 3 = 6.
    EXPECT_EQ(ArrowUtils::calculateBezierPoint({0, 0}, {0, 8}, {8, 8}, {8, 0}, 0.5), QPointF(4, 6));
}

TEST(ArrowGeometryTest, StrokeAlphaComesFromOpacityAlone) {
    const MindMapTheme& theme = MindMapTheme::light();
    auto colour = [&](std::optional<Color> c, std::optional<double> opacity) {
        ArrowData arrow;
        arrow.style = ArrowStyle{c, {}, {}, opacity};
        return ArrowRenderer::strokeColor(arrow, theme);
    };
    // 0.5 × 255 = 127.5 rounds up to 0x80. The alpha inside the stored colour is dropped, so
    // 0x80112233 without an opacity is drawn opaque.
    EXPECT_EQ(colour(0xFF112233, 0.5).alpha(), 0x80);
    EXPECT_EQ(colour(0x80112233, std::nullopt).alpha(), 0xFF);
    EXPECT_EQ(ArrowRenderer::strokeColor(ArrowData{}, theme).rgba(), theme.variables.accentColor);
    EXPECT_EQ(ArrowRenderer::dashPattern(ArrowData{}), (std::vector<double>{6, 4}));
    // Two equal points give no direction for an arrowhead, so there are no wings.
    EXPECT_FALSE(ArrowRenderer::wingPoints({3, 3}, {3, 3}));
}

TEST(ArrowGeometryTest, LabelBoxesAndBounds) {
    FixedText text(10, 14);
    LayoutMap layouts;
    layouts.insert("a", box(0, 0, 40, 20));
    layouts.insert("b", box(400, 0, 40, 20));
    ArrowData arrow{"x", "a", "b"};
    const auto empty = ArrowRenderer::getArrowLabelBounds(arrow, layouts, MindMapTheme::light());
    ASSERT_TRUE(empty);
    // An empty label still gets a width of 24 plus 12 of padding. The box is centred on the
    // curve's midpoint, halfway between the centres at 20 and 420.
    EXPECT_DOUBLE_EQ(empty->width(), 24 + 12);
    EXPECT_DOUBLE_EQ(empty->height(), 14 + 6);
    EXPECT_DOUBLE_EQ(empty->center().x(), 220);
    // The text passed in is measured although the arrow has no label of its own: 5 × 10 + 12.
    const auto typed = ArrowRenderer::getArrowLabelBounds(arrow, layouts, MindMapTheme::light(), QStringLiteral("abcde"));
    EXPECT_DOUBLE_EQ(typed->width(), 50 + 12);
    const QRectF area = *ArrowRenderer::getArrowBounds(arrow, layouts, MindMapTheme::light());
    EXPECT_DOUBLE_EQ(area.left(), 40 - 14);
    EXPECT_DOUBLE_EQ(area.right(), 400 + 14);
}

// Summary ranges count the root's children as a = 0, b = 1 and l = 2, so their order matters to
// the tests.
struct SummaryFixture {
    NodePtr root;
    LayoutMap layouts;
    SummaryFixture() {
        // a and b right of the root, each 100 × 40; a has child a1.
        root = makeNode("root", "r",
                        {makeNode("a", "a", {makeNode("a1", "x"), makeNode("a2", "y")}), makeNode("b", "b"),
                         makeNode("l", "l", {}, [] {
                             NodeData::Fields f;
                             f.direction = LayoutDirection::left;
                             return f;
                         }())});
        layouts.insert("root", box(0, 100, 100, 40));
        layouts.insert("a", box(200, 0, 100, 40));
        layouts.insert("b", box(200, 200, 100, 40));
        layouts.insert("l", box(-200, 100, 100, 40));
        layouts.insert("a1", box(400, -30, 50, 20));
        layouts.insert("a2", box(400, 30, 50, 20));
    }
    std::optional<SummaryGeometry> geometry(const QString& parent, std::int64_t from, std::int64_t to, int depth) {
        // Any parent other than "root" means the first child, so a has to stay first.
        const NodeData* p = parent == "root" ? root.get() : root->children()[0].get();
        return SummaryRenderer::resolveGeometry(SummaryData{"s", parent, from, to}, *p, layouts, depth, depth > 0,
                                                MindMapTheme::light().variables);
    }
};

TEST(SummaryGeometryTest, InsetsSidesAndRanges) {
    SummaryFixture f;
    const auto one = f.geometry("root", 1, 1, 0);
    ASSERT_TRUE(one);
    // A child of the root grows by 10 on each side and a range of one node is inset by 10 again,
    // so the bracket spans b's own height. The right side keeps its 10: 300 + 10.
    EXPECT_DOUBLE_EQ(one->top, 200 - 10 + 10);
    EXPECT_DOUBLE_EQ(one->bottom, 240 + 10 - 10);
    EXPECT_DOUBLE_EQ(one->right, 310);
    EXPECT_TRUE(one->rightSide);
    // Over a and b: a's subtree reaches its children, grown by nodeGapX and 6.
    const auto two = f.geometry("root", 0, 1, 0);
    // The top comes from a1, -30 - 6 = -36, and the bottom from b, 240 + 10 = 250. The inset over
    // two nodes is 20.
    EXPECT_DOUBLE_EQ(two->top, -36 + 20);
    EXPECT_DOUBLE_EQ(two->bottom, 250 - 20);
    EXPECT_DOUBLE_EQ(two->right, 450 + MindMapTheme::light().variables.nodeGapX);
    const auto left = f.geometry("root", 2, 2, 0);
    EXPECT_FALSE(left->rightSide);
    // Below the root the bracket moves 10 down.
    const auto deep = f.geometry("a", 0, 1, 1);
    EXPECT_DOUBLE_EQ(deep->top, -36 + 20 + 10);
    // Both ends of a range are inclusive: 3 is past the last index, -1 is before the first, and
    // 2..1 runs backwards. Each gives no geometry rather than a clamped range.
    for (auto [from, to] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 3}, {-1, 0}, {2, 1}})
        EXPECT_FALSE(f.geometry("root", from, to, 0)) << from << ".." << to;
    const auto bounds = SummaryRenderer::getSummaryBounds(SummaryData{"s", "root", 1, 1}, *f.root, f.layouts, 0,
                                                          false, MindMapTheme::light());
    // The area runs from 12 left of the bracket's right end at 310 to 220 beyond it, with the
    // height of the bracket.
    EXPECT_EQ(*bounds, QRectF(QPointF(310 - 12, 200), QPointF(310 + 220, 240)));
}

TEST(SummaryGeometryTest, ChildWithoutLayoutOrCollapsedSubtree) {
    SummaryFixture f;
    f.layouts = LayoutMap();
    f.layouts.insert("root", box(0, 100, 100, 40));
    f.layouts.insert("a", box(200, 0, 100, 40));
    // b has no layout, so the whole range gives nothing instead of a bracket around a alone.
    EXPECT_FALSE(f.geometry("root", 0, 1, 0));
    NodeData::Fields closed = f.root->children()[0]->fields();
    closed.expanded = false;
    // updateChild returns a new root, which has to be assigned back for the collapsed a to take
    // effect.
    f.root = f.root->updateChild("a", NodeData::make(closed));
    f.layouts.insert("a1", box(400, -300, 50, 20)); // stale entry of a hidden child
    const auto g = f.geometry("root", 0, 0, 0);
    // Only a's own box counts, 0 - 10 + 10. Counting the stale a1 at -300 would move the top far
    // up.
    EXPECT_DOUBLE_EQ(g->top, -10 + 10);
}

TEST(MapBoundsTest, NodesIndicatorsAndSummaries) {
    NodeData::Fields closed;
    closed.expanded = false;
    MindMapData data;
    data.nodeData = makeNode("root", "r", {makeNode("a", "a", {makeNode("a1", "x")}, closed)});
    LayoutMap layouts;
    EXPECT_EQ(calculateMindMapBounds(data, layouts), QRectF());
    layouts.insert("root", box(0, 0, 200, 60));
    // The margin is 2 on each side, and a, which has no layout yet, is left out.
    EXPECT_EQ(calculateMindMapBounds(data, layouts), QRectF(QPointF(-2, -2), QPointF(202, 62)));
    layouts.insert("a", box(280, 10, 100, 40));
    // The collapsed a ends at 380 and its indicator adds 1 + 9 + 2 before the margin of 2. Passing
    // false leaves the indicator out.
    EXPECT_DOUBLE_EQ(calculateMindMapBounds(data, layouts).right(), 380 + 1 + 9 + 2 + 2);
    EXPECT_DOUBLE_EQ(calculateMindMapBounds(data, layouts, false).right(), 380 + 2);
    // A summary whose parent is not in the tree adds nothing to the bounds.
    data.summaries = {SummaryData{"s", "gone", 0, 0}};
    EXPECT_DOUBLE_EQ(calculateMindMapBounds(data, layouts, false).right(), 380 + 2);
    data.summaries = {SummaryData{"s", "root", 0, 0}};
    // The bracket ends at 380 + 10 = 390 and its area 220 further on. The summary then gets 4
    // more, where a node gets 2.
    EXPECT_DOUBLE_EQ(calculateMindMapBounds(data, layouts, false).right(), 390 + 220 + 2 + 2);
}

} // namespace
} // namespace mindmap::test
