// Nodes, branches and the painter drawn onto real images, read back pixel by pixel.
#include "layout_kit.h"
#include "mindmap_engine/src/models/mind_map_data.h"
#include "mindmap_engine/src/rendering/branch_renderer.h"
#include "mindmap_engine/src/rendering/map_bounds.h"
#include "mindmap_engine/src/rendering/mind_map_painter.h"
#include "mindmap_engine/src/rendering/node_renderer.h"
#include "mindmap_engine/src/rendering/paint_utils.h"
#include "mindmap_engine/src/rendering/stroke_tiles.h"

#include <QPainter>
#include <QPicture>
#include <QPolygonF>
#include <QWidget>
#include <QtMath>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace mindmap::test {
namespace {

// Draws single nodes, whole maps, dashed strokes and clipped paths into memory, then judges them
// by reading pixels, bounds and path elements back. The node tests go through one helper that
// paints a node into a fixed box with the light theme's variables returned here, so sample points
// can be plain coordinates. The map tests share a fixture that lays a tree out, paints it under a
// fixed shift and reports where each node landed under that same shift. The later tests compare
// two ways of drawing the same thing: a window against the whole map, direct blending against Qt's
// image drawing, or a rasteriser against its formula. Most comparisons carry a tolerance for
// antialiasing, and many also require a minimum of ink so that two blank pictures cannot agree.
const ThemeVariables& vars() { return MindMapTheme::light().variables; }

// The default background is fully transparent, so a pixel's alpha tells directly whether something
// was painted there. Tests that check a translucent colour pass an opaque fill instead and compare
// the blended result.
QImage drawOne(const NodeData& node, const NodeLayout& layout, NodeRenderer::DrawArgs args, QSize size = {200, 100},
               QColor fill = Qt::transparent) {
    QImage image = canvas(size.width(), size.height(), fill);
    QPainter painter(&image);
    NodeRenderer::drawNode(painter, node, layout, vars(), args);
    return image;
}

// The colour c shows after being painted at alpha over opaque white, rounded per channel. For a
// channel of 100 at alpha 0.45 the mix is 255 * 0.55 + 100 * 0.45 = 185.25, giving 185.
QColor overWhite(Color c, double alpha) {
    const QColor q = qcolor(c);
    auto mix = [&](int v) { return static_cast<int>(std::lround(255 * (1 - alpha) + v * alpha)); };
    return {mix(q.red()), mix(q.green()), mix(q.blue())};
}

// The box covers x 40 to 140 and y 30 to 70. The sample points in the tests follow from that:
// (130, 60) is fill near the lower right corner, x = 40 is the left border, and x = 36 lies 4
// units outside, where the selection ring runs. Moving the box means moving all of them.
const NodeLayout nodeBox{QPointF(40, 30), QSizeF(100, 40)};

// The same three places are read at two depths. At depth 2 the fill and border are absent but the
// ring of a selected node remains; at depth 1 the border takes the branch colour and the fill the
// main background. The second node is not selected, so the ring's place must be empty there.
TEST(NodeRendererTest, DepthDecidesFillAndBorderWhileTheRingStays) {
    NodeRenderer::DrawArgs deep;
    deep.depth = 2;
    deep.selected = true;
    const QImage sub = drawOne(*makeNode("n", ""), nodeBox, deep);
    EXPECT_EQ(pixel(sub, 130, 60).alpha(), 0);  // no fill
    EXPECT_EQ(pixel(sub, 40.5, 50).alpha(), 0); // no border
    EXPECT_TRUE(near(pixel(sub, 36, 50), qcolor(vars().selectedColor), 40));

    NodeData::Fields red;
    red.branchColor = 0xFFFF0000;
    NodeRenderer::DrawArgs main;
    main.depth = 1;
    const QImage topic = drawOne(*makeNode("n", "", {}, red), nodeBox, main);
    EXPECT_TRUE(near(pixel(topic, 40, 50), QColor(255, 0, 0), 30));
    EXPECT_TRUE(near(pixel(topic, 130, 60), qcolor(vars().mainBgColor)));
    EXPECT_EQ(pixel(topic, 36, 50).alpha(), 0);
}

// The canvas is transparent, so the fill's alpha is the opacity itself: 0.35 * 255 is about 89. An
// opacity of 7 must behave as 1 and leave the fill at 255.
TEST(NodeRendererTest, OpacityFadesTheWholeNodeThroughOneLayer) {
    NodeRenderer::DrawArgs args;
    args.depth = 1;
    args.opacity = 0.35;
    const QImage faded = drawOne(*makeNode("n", ""), nodeBox, args);
    EXPECT_NEAR(pixel(faded, 130, 60).alpha(), 0.35 * 255, 3);
    args.opacity = 7; // clamped
    EXPECT_EQ(pixel(drawOne(*makeNode("n", ""), nodeBox, args), 130, 60).alpha(), 255);
}

// The width of the dark marks inside a collapsed node's indicator.
int countWidth(std::size_t children) {
    // The children exist for their number alone; the parent is collapsed, so the indicator has to
    // show a count instead of the children.
    NodeList list;
    for (std::size_t i = 0; i < children; ++i)
        list.push_back(makeNode(QString::number(i), "c"));
    NodeData::Fields closed;
    closed.expanded = false;
    NodeRenderer::DrawArgs args;
    args.depth = 1;
    const QImage image = drawOne(*makeNode("n", "", list, closed), nodeBox, args);
    const QPointF c = NodeRenderer::expandIndicatorCenter(nodeBox, vars(), 1, false);
    // These start values make a search that finds nothing return -1 - 1000 = -1001. The caller's
    // check that the width is above 0 therefore also fails when no digit was drawn.
    int left = 1000;
    int right = -1;
    // The search covers 13 by 7 pixels around the centre and must stay inside the painted
    // indicator. The canvas is transparent, and a transparent pixel has lightness 0, so any
    // uncovered pixel in the window would pass for a dark mark and falsify the width.
    for (int x = static_cast<int>(c.x()) - 6; x <= static_cast<int>(c.x()) + 6; ++x) {
        for (int y = static_cast<int>(c.y()) - 3; y <= static_cast<int>(c.y()) + 3; ++y) {
            if (image.pixelColor(x, y).lightness() < 110) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    return right - left;
}

// Widths are compared with each other instead of with fixed numbers, so the test holds for
// whatever font is in use. The counts 7, 12 and 150 stand for one digit, two digits and the capped
// text, each of which must be wider than the one before.
TEST(NodeRendererTest, CollapsedIndicatorShowsTheChildCountUpTo99Plus) {
    const int seven = countWidth(7);
    const int twelve = countWidth(12);
    const int many = countWidth(150);
    EXPECT_GT(seven, 0);
    EXPECT_GT(twelve, seven);
    EXPECT_GT(many, twelve);
}

// First the node is drawn with no image map at all, then with a map holding a bitmap under the
// same key, \"u\". The sample at (16, 16) sits near the image's corner, away from the centred
// placeholder text: 0.3 * 255 is about 77 on black.
TEST(NodeRendererTest, MissingBitmapDrawsThePlaceholderAndALoadedOneFills) {
    NodeData::Fields f;
    f.images = {ImageData{QStringLiteral("u"), 60, 20, ImageFit::fill}};
    NodeRenderer::DrawArgs args;
    args.depth = 2;
    const NodeLayout layout{QPointF(10, 10), QSizeF(66, 60)};
    const QImage placeholder = drawOne(*makeNode("n", "", {}, f), layout, args, {200, 100}, Qt::black);
    // bgColor (white) at 0.3 over black, off the "IMG" text.
    EXPECT_NEAR(pixel(placeholder, 16, 16).red(), 77, 6);
    ImageMap images;
    // The bitmap is a mere 4 by 4 pixels while the node asks for 60 by 20 with the fill fit, so
    // red at the corner also shows that the bitmap was stretched over its box.
    QImage red(4, 4, QImage::Format_ARGB32);
    red.fill(Qt::red);
    images.insert("u", red);
    // The arguments hold a plain pointer to the map, so the map has to live until the drawing
    // below is done.
    args.images = &images;
    const QImage loaded = drawOne(*makeNode("n", "", {}, f), layout, args, {200, 100}, Qt::black);
    EXPECT_TRUE(near(pixel(loaded, 16, 16), QColor(255, 0, 0)));
}

// Both states are read 3 units inside the badge's left edge at half its height, clear of the
// label. Over white, the unavailable badge must be the panel border colour at 0.45 and the live
// one the accent colour at 0.1.
TEST(NodeRendererTest, UnavailableBindingUsesTheMutedBadge) {
    NodeData::Fields f;
    f.binding = NodeBindingData{"character", "x", QStringLiteral("林"), true};
    NodeRenderer::DrawArgs args;
    args.depth = 2;
    const NodeLayout layout{QPointF(10, 10), QSizeF(120, 50)};
    // The named pointer keeps the node alive, since the reference taken from it is used for both
    // the bounds and the drawing.
    const NodePtr held = makeNode("n", "", {}, f);
    const NodeData& node = *held;
    const QRectF badge = *NodeRenderer::getBindingBadgeBounds(node, layout, vars(), 2);
    const QImage muted = drawOne(node, layout, args, {200, 100}, Qt::white);
    EXPECT_TRUE(near(pixel(muted, badge.left() + 3, badge.center().y()), overWhite(vars().panelBorderColor, 0.45), 4));
    // The rectangle measured for the unavailable node is used again for the live one, so the test
    // also relies on the badge keeping its place when the state changes.
    f.binding->unavailable = false;
    const QImage live = drawOne(*makeNode("n", "", {}, f), layout, args, {200, 100}, Qt::white);
    EXPECT_TRUE(near(pixel(live, badge.left() + 3, badge.center().y()), overWhite(vars().accentColor, 0.1), 4));
}

// All ranges are normalised against a text of length 3. An end past the text is cut, so 2 to 5
// becomes 2 to 3, but a start that is negative or past the end, an empty range and a reversed
// range each give no range at all. A negative start is not moved up to 0.
TEST(NodeRendererTest, TextRangesNormalise) {
    struct Case {
        std::optional<TextRange> in;
        std::optional<TextRange> out;
    };
    const std::vector<Case> cases{
        {TextRange{2, 5}, TextRange{2, 3}}, {TextRange{2, 2}, std::nullopt}, {TextRange{-1, 2}, std::nullopt},
        {TextRange{5, 9}, std::nullopt},    {TextRange{3, 1}, std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NodeRenderer::normalizedTextRange(c.in, 3), c.out);
}

// Expected places follow from the box of x 40 to 140 and y 30 to 70. The link mark is 20 wide with
// a gap of 4, so it starts at 144 on the right and at 40 - 4 - 20 = 16 on the left, centred on y =
// 50.
TEST(NodeRendererTest, MarkPositionsFollowTheSide) {
    FixedText text(10, 20);
    NodeData::Fields f;
    f.hyperLink = QStringLiteral("https://example.com");
    f.children = {makeNode("c", "c")};
    const NodePtr held = makeNode("n", "", f.children, f);
    const NodeData& node = *held;
    EXPECT_EQ(*NodeRenderer::getHyperlinkIndicatorBounds(node, nodeBox, vars(), 1, false), QRectF(144, 40, 20, 20));
    EXPECT_EQ(*NodeRenderer::getHyperlinkIndicatorBounds(node, nodeBox, vars(), 1, true), QRectF(16, 40, 20, 20));
    EXPECT_EQ(*NodeRenderer::getExpandIndicatorBounds(node, nodeBox, vars(), 1, true), QRectF(30, 41, 18, 18));
    const QRectF deep = *NodeRenderer::getExpandIndicatorBounds(node, nodeBox, vars(), 3, false);
    // Deeper nodes carry the indicator 6 units under the bottom edge (70 + 6 = 76), level with the
    // line drawn beneath them, instead of at half height. The root, at depth 0, has none.
    EXPECT_EQ(deep.center(), QPointF(140 + vars().nodeGapX - 14, 76));
    EXPECT_FALSE(NodeRenderer::getExpandIndicatorBounds(node, nodeBox, vars(), 0, false));
}

// A laid-out map with a known palette and a fixed place on the canvas. Tests change the inputs
// between paints, while the layouts stay those computed here unless a test replaces them.
struct PaintedMap {
    MindMapData data;
    LayoutMapPtr layouts;
    explicit PaintedMap(NodePtr root, LayoutDirection direction = LayoutDirection::right) {
        data.nodeData = std::move(root);
        data.direction = direction;
        // Four strong, distinct colours let a sampled pixel identify its palette index even with a
        // wide tolerance. They are set before the layout runs because the layout is given the same
        // theme.
        data.theme.palette = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFF00FF};
        layouts = std::make_shared<LayoutMap>(LayoutEngine().calculateLayout(*data.nodeData, data.theme, direction));
    }
    // Builds new inputs from the current data on each call, so changes made to the data after
    // construction reach the next paint. The layouts are shared by pointer, not recomputed.
    MindMapPainter::Inputs inputs() const {
        MindMapPainter::Inputs in;
        in.data = data;
        in.nodeLayouts = layouts;
        in.transform = QTransform::fromTranslate(300, 300);
        return in;
    }
    QImage paint(MindMapPainter::Inputs in) const {
        QImage image = canvas(900, 700);
        QPainter painter(&image);
        MindMapPainter(std::move(in)).paint(painter, QSizeF(900, 700));
        return image;
    }
    // Gives the node's box in image coordinates. The shift repeats the one in inputs() and must
    // change together with it. The id must have a layout, because the result of the lookup is used
    // unchecked.
    QRectF at(const QString& id) const { return layouts->find(id)->bounds().translated(300, 300); }
};

// Main branches take the palette index of their position among siblings. Deeper ones start from
// their parent's index and add their own position: b has index 1, so b1, b2 and b3 get 1, 2 and 3.
TEST(BranchRendererTest, PaletteIndexRunsAlongSiblingsAndDown) {
    FixedText text;
    PaintedMap map(makeNode("root", "root",
                            {makeNode("a", "a"),
                             makeNode("b", "b", {makeNode("b1", "x"), makeNode("b2", "y"), makeNode("b3", "z")}),
                             makeNode("c", "c")}));
    const QImage image = map.paint(map.inputs());
    const std::vector<std::pair<QString, int>> mains{{"a", 0}, {"b", 1}, {"c", 2}};
    for (const auto& [id, index] : mains) {
        const QRectF r = map.at(id);
        // With the map growing to the right, a main branch enters its node from the left, so 3
        // units before the left edge lies on the curve's end. The tolerance of 60 allows for
        // antialiased edges.
        EXPECT_TRUE(near(pixel(image, r.left() - 3, r.center().y()), qcolor(map.data.theme.palette[index]), 60)) << id.toStdString();
    }
    const std::vector<std::pair<QString, int>> subs{{"b1", 1}, {"b2", 2}, {"b3", 3}};
    for (const auto& [id, index] : subs) {
        const QRectF r = map.at(id);
        // Nodes below the main level are underlined by their branch, so the colour is read 6 units
        // beneath the box.
        EXPECT_TRUE(near(pixel(image, r.center().x(), r.bottom() + 6), qcolor(map.data.theme.palette[index]), 60)) << id.toStdString();
    }
}

// With no colours the index must not matter. With three colours, index -1 wraps round to the last
// one; the plain C++ remainder of -1 by 3 would be -1 and would not be a usable index.
TEST(BranchRendererTest, EmptyPaletteUsesMainColor) {
    EXPECT_EQ(BranchRenderer::paletteColor(MindMapTheme{"x", {}, vars()}, 5), vars().mainColor);
    EXPECT_EQ(BranchRenderer::paletteColor(MindMapTheme{"x", {1, 2, 3}, vars()}, -1), 3U);
}

// Selection overrides the opacity given for the node but not for the branch leading to it. Inside
// the box alpha must be 255, while 3 units to the left it stays near 0.2 * 255 = 51.
TEST(MindMapPainterTest, SelectedNodeIsOpaqueWhileItsBranchKeepsItsOpacity) {
    FixedText text;
    PaintedMap map(makeNode("root", "root", {makeNode("a", "a")}));
    auto in = map.inputs();
    in.nodeOpacities = std::make_shared<const OpacityMap>(OpacityMap{{"a", 0.2}});
    in.selectedNodeIds = std::make_shared<const IdSet>(IdSet{"a"});
    const QImage image = map.paint(in);
    const QRectF a = map.at("a");
    EXPECT_EQ(pixel(image, a.left() + 12, a.center().y()).alpha(), 255);
    EXPECT_NEAR(pixel(image, a.left() - 3, a.center().y()).alpha(), 0.2 * 255, 12);
}

TEST(MindMapPainterTest, FocusModeDrawsTheFocusedSubtreeAsRoot) {
    FixedText text;
    const auto root = makeNode("root", "root", {makeNode("a", "a", {makeNode("a1", "x")}), makeNode("b", "b")});
    // The data still holds the whole tree; the layouts alone are replaced. The painter has to find
    // the focused node in the tree and draw from there using layouts that know nothing of the root
    // or of b.
    PaintedMap focused(root);
    // The view lays the focused node out as its own root.
    focused.layouts = std::make_shared<LayoutMap>(
        LayoutEngine().calculateLayout(*root->children()[0], focused.data.theme, LayoutDirection::right));
    auto in = focused.inputs();
    in.isFocusMode = true;
    in.focusedNodeId = QStringLiteral("a");
    const QImage image = focused.paint(in);
    const QRectF a = focused.at("a");
    // The root background shows that the focused node is drawn at depth 0, although it is a main
    // topic in the data. The second sample, at (4, 4), is on the frame that marks focus mode along
    // the edge of the view.
    EXPECT_TRUE(near(pixel(image, a.left() + 12, a.center().y()), qcolor(vars().rootBgColor)));
    EXPECT_TRUE(near(pixel(image, 4, 4), withAlpha(vars().accentColor, 0.9), 6));

    PaintedMap whole(root);
    auto gone = whole.inputs();
    gone.isFocusMode = true;
    // A focused id that no longer exists must not leave the view empty: the whole map is drawn,
    // with the root and b in their usual colours.
    gone.focusedNodeId = QStringLiteral("vanished");
    const QImage full = whole.paint(gone);
    EXPECT_TRUE(near(pixel(full, whole.at("root").left() + 12, whole.at("root").center().y()), qcolor(vars().rootBgColor)));
    EXPECT_TRUE(near(pixel(full, whole.at("b").left() + 12, whole.at("b").center().y()), qcolor(vars().mainBgColor)));
}

// The insert type \"after\" marks the bottom edge and leaves the top alone. Without a type the
// drop goes into the node itself, and the highlight surrounds it, so the top edge is coloured as
// well.
TEST(MindMapPainterTest, DropHighlightFollowsTheInsertType) {
    FixedText text;
    PaintedMap map(makeNode("root", "root", {makeNode("a", "aaaa"), makeNode("b", "b")}));
    const QRectF a = map.at("a");
    auto in = map.inputs();
    in.dropTargetNodeId = QStringLiteral("a");
    in.dropInsertType = QStringLiteral("after");
    const QImage after = map.paint(in);
    EXPECT_TRUE(near(pixel(after, a.center().x(), a.bottom()), qcolor(vars().accentColor), 80));
    EXPECT_FALSE(near(pixel(after, a.center().x(), a.top()), qcolor(vars().accentColor), 80));
    in.dropInsertType.reset();
    const QImage inside = map.paint(in);
    EXPECT_TRUE(near(pixel(inside, a.center().x(), a.top()), withAlpha(vars().accentColor, 1), 100));
}

// Three of the four nodes get an entry, because the child of the collapsed node is hidden. Labels
// are trimmed, a blank text is replaced by the default node name, and the blank second tag is left
// out of the spoken tags.
TEST(MindMapPainterTest, AccessibilityEntriesPerVisibleNode) {
    FixedText text;
    NodeData::Fields tagged;
    tagged.tags = {TagData{QStringLiteral("A")}, TagData{QStringLiteral("  ")}};
    NodeData::Fields closed;
    closed.expanded = false;
    const auto root = makeNode("root", " 主题 ", {makeNode("t", " ", {}, tagged),
                                                 makeNode("c", "c", {makeNode("hidden", "h")}, closed)});
    PaintedMap map(root);
    auto in = map.inputs();
    QStringList tapped;
    in.onSemanticsTapNode = [&](const QString& id) { tapped << id; };
    in.selectedNodeIds = std::make_shared<const IdSet>(IdSet{"c"});
    const auto entries = MindMapPainter(in).semanticsBuilder(QSizeF(900, 700));
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].key, QStringLiteral("mind-map-node-root"));
    EXPECT_EQ(entries[0].label, QStringLiteral("主题"));
    EXPECT_EQ(entries[1].label, QStringLiteral("新节点，标签 A"));
    // Entry rectangles are in view coordinates, with the transform's shift of 300 applied, as hit
    // areas need.
    EXPECT_EQ(entries[0].rect, map.at("root"));
    EXPECT_TRUE(entries[2].selected);
    EXPECT_TRUE(entries[2].button);
    // No long-press handler was set in the inputs, so the entry must leave its own empty instead
    // of offering an action that does nothing.
    EXPECT_FALSE(entries[2].onLongPress);
    // The callback takes no argument; the entry has to have bound its own node id, here \"t\", to
    // the handler that was passed in.
    entries[1].onTap();
    EXPECT_EQ(tapped, QStringList{"t"});
}

// Subtrees off screen are passed over; every window onto the map must still show what the
// whole picture shows there: link marks and expand indicators beside nodes, and branches
// whose curves swing far behind their parents.
TEST(MindMapPainterTest, AnyWindowShowsWhatTheWholeMapShowsThere) {
    FixedText text;
    NodeList fan;
    for (int i = 0; i < 30; ++i)
        fan.push_back(makeNode("f" + QString::number(i), "节点", {}, fields([&](NodeData::Fields& f) {
            if (i % 7 == 3)
                f.hyperLink = QStringLiteral("https://example.com");
        })));
    const auto collapsed = makeNode("c", "收起", {makeNode("c1", "x"), makeNode("c2", "y")},
                                    fields([](NodeData::Fields& f) { f.expanded = false; }));
    PaintedMap map(makeNode("root", "中心", {makeNode("m", "主题", {makeNode("d", "分支", std::move(fan)), collapsed}),
                                            makeNode("l", "左边", {makeNode("l1", "链接", {}, fields([](NodeData::Fields& f) {
                                                f.hyperLink = QStringLiteral("https://example.com");
                                            }))})}),
                   LayoutDirection::side);
    // The arrow joins the two sides, so many windows are crossed by it without containing either
    // of its nodes.
    map.data.arrows = {ArrowData{"a", "f2", "l1", QStringLiteral("关联")}};
    const QRectF bounds = calculateMindMapBounds(map.data, *map.layouts).adjusted(-40, -40, 40, 40);
    const QSize size(static_cast<int>(std::ceil(bounds.width())), static_cast<int>(std::ceil(bounds.height())));
    auto paint = [&](QPoint offset, QSize part) {
        QImage image = canvas(part.width(), part.height(), Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        MindMapPainter::Inputs in = map.inputs();
        // The map's shift is rounded and the window offset is whole, so a shape falls on the same
        // fraction of a pixel in each paint. A fractional difference would change the antialiasing
        // and hide real errors in noise.
        in.transform = QTransform::fromTranslate(std::round(-bounds.left()) - offset.x(),
                                                 std::round(-bounds.top()) - offset.y());
        MindMapPainter(std::move(in)).paint(painter, QSizeF(part));
        return image;
    };
    const QImage whole = paint({0, 0}, size);
    const int side = 90;
    for (int y = 0; y < size.height(); y += side) {
        for (int x = 0; x < size.width(); x += side) {
            const QImage part = paint({x, y}, {side, side});
            int worst = 0;
            // Windows in the last row and column reach past the whole picture, so the comparison
            // stops at its edge.
            for (int py = 0; py < side && y + py < size.height(); ++py)
                for (int px = 0; px < side && x + px < size.width(); ++px) {
                    const QColor a = whole.pixelColor(x + px, y + py);
                    const QColor b = part.pixelColor(px, py);
                    worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                      std::abs(a.blue() - b.blue())});
                }
            // Stops at the first window that differs, since one wrongly skipped subtree would
            // usually be reported by many windows.
            ASSERT_LE(worst, 2) << "window at " << x << ", " << y;
        }
    }
}

// Zoomed far out, glyphs under half a device pixel are left out: Qt's cache of colour glyphs
// (the emoji icons and link marks) cannot hold their empty images and warned on each frame.
TEST(MindMapPainterTest, TextTooSmallToShowIsLeftOutWithoutWarnings) {
    // The handler is passed as a plain function pointer, so the lambda cannot capture anything and
    // the list has to be static. It keeps its contents between runs in one process, hence the
    // clearing.
    static QStringList warnings;
    warnings.clear();
    // The message type is ignored, so any Qt message during the paints fails the test, not
    // warnings alone.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        warnings << m;
    });
    NodeData::Fields marked;
    marked.icons = {QStringLiteral("⭐")};
    marked.hyperLink = QStringLiteral("https://example.com");
    PaintedMap map(makeNode("root", "中心", {makeNode("a", "主题", {}, marked)}));
    // At these scales a mark 20 units high is 0.2 and 0.4 device pixels, both under the half-pixel
    // limit.
    for (double scale : {0.01, 0.02}) {
        MindMapPainter::Inputs in = map.inputs();
        in.transform = QTransform::fromScale(scale, scale).translate(100, 100);
        map.paint(std::move(in));
    }
    // The earlier handler is put back before the check, so later messages and later tests are not
    // swallowed.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

// Equal inputs ask for nothing. A change of hover alters the picture but not the accessibility
// entries, so it asks for a repaint alone. A newly allocated selection set asks for both, even
// though it holds no ids.
TEST(MindMapPainterTest, RepaintAndSemanticsRefreshRules) {
    FixedText text;
    PaintedMap map(makeNode("root", "root"));
    const MindMapPainter base(map.inputs());
    EXPECT_FALSE(MindMapPainter(map.inputs()).shouldRepaint(base));
    EXPECT_FALSE(MindMapPainter(map.inputs()).shouldRebuildSemantics(base));
    auto moved = map.inputs();
    moved.hoveredExpandNodeId = QStringLiteral("root");
    EXPECT_TRUE(MindMapPainter(moved).shouldRepaint(base));
    EXPECT_FALSE(MindMapPainter(moved).shouldRebuildSemantics(base));
    auto fresh = map.inputs();
    fresh.selectedNodeIds = std::make_shared<const IdSet>();
    EXPECT_TRUE(MindMapPainter(fresh).shouldRepaint(base));
    EXPECT_TRUE(MindMapPainter(fresh).shouldRebuildSemantics(base));
}

TEST(PaintUtilsTest, DashesWalkTheLengthAndBadPatternsDrawSolid) {
    // Counts covered pixels along 100 units of line. The 2-unit pen centred on y = 5 fills rows 4
    // and 5 completely, and flat caps keep dashes from growing at their ends, so the count is the
    // drawn length.
    auto coverage = [](const std::vector<double>& pattern) {
        QImage image = canvas(120, 10);
        QPainter painter(&image);
        QPainterPath line(QPointF(10, 5));
        line.lineTo(110, 5);
        strokeDashed(painter, line, QPen(Qt::black, 2, Qt::SolidLine, Qt::FlatCap), pattern);
        painter.end();
        int covered = 0;
        for (int x = 10; x < 110; ++x)
            covered += image.pixelColor(x, 5).alpha() > 128 ? 1 : 0;
        return covered;
    };
    EXPECT_EQ(coverage({}), 100);
    // Ten units of pattern hold 6 units of dash, so 60 of the 100 pixels are covered. The two
    // patterns below have no usable period or a negative part, and must give a solid line.
    EXPECT_NEAR(coverage({6, 4}), 60, 3);
    EXPECT_EQ(coverage({0, 0}), 100);
    EXPECT_EQ(coverage({5, -1}), 100);
}

TEST(PaintUtilsTest, DashesKeepTheirPhaseOffScreenAndFadeBelowAPixel) {
    QImage image = canvas(120, 10);
    {
        QPainter painter(&image);
        QPainterPath line(QPointF(-95, 5)); // starts off the image: dashes at 5..11, 15..21, ...
        line.lineTo(110, 5);
        strokeDashed(painter, line, QPen(Qt::black, 2, Qt::SolidLine, Qt::FlatCap), {6, 4});
    }
    EXPECT_GT(image.pixelColor(7, 5).alpha(), 200);
    // This gap also fixes the unit of the pattern. The lengths are in path units, so the dash
    // starting at 5 ends at 11. Qt's own dash lengths count in pen widths; with this pen of 2 the
    // dash would run from 5 to 17 and cover 13.
    EXPECT_EQ(image.pixelColor(13, 5).alpha(), 0);
    EXPECT_GT(image.pixelColor(17, 5).alpha(), 200);

    QImage tiny = canvas(120, 10);
    {
        QPainter painter(&tiny);
        painter.scale(0.1, 0.1);
        QPainterPath line(QPointF(0, 55));
        line.lineTo(1000, 55);
        // At a scale of 0.1 the pen is 2 device pixels wide and covers row 5 fully, while 6 on and
        // 4 off shrink to 0.6 and 0.4 of a pixel.
        strokeDashed(painter, line, QPen(Qt::black, 20, Qt::SolidLine, Qt::FlatCap), {6, 4});
    }
    // A 1-pixel period: one solid line at 60 % of the colour's alpha.
    for (int x : {10, 11, 12, 13})
        EXPECT_NEAR(tiny.pixelColor(x, 5).alpha(), 0.6 * 255, 3) << x;
}

// A view placed below a toolbar paints through a painter that carries its place in the window:
// round strokes must land where the view's own picture has them, not that far again below.
TEST(PaintUtilsTest, RoundStrokesOfAViewInsideAWindowStayWhereTheViewDrawsThem) {
    // The empty pattern makes this a solid stroke, and its round caps and joins select the tiled
    // drawing under test. The line slants so that a shift in either direction would show.
    class Strokes : public QWidget {
    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillRect(rect(), Qt::white);
            QPainterPath path(QPointF(10, 20));
            path.lineTo(150, 60);
            strokeDashed(painter, path, QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin), {});
        }
    };
    QWidget window;
    window.resize(160, 124);
    auto* view = new Strokes;
    // The window takes ownership here and deletes the view, so the view must be allocated on the
    // heap and not deleted by the test.
    view->setParent(&window);
    view->setGeometry(0, 44, 160, 80);
    const QImage alone = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage inWindow =
        window.grab().toImage().convertToFormat(QImage::Format_RGB32).copy(view->geometry());
    // The region was cut out using the view's logical geometry, so the sizes match when one
    // logical pixel is one image pixel. The loops below index both images alike and depend on
    // that.
    ASSERT_EQ(alone.size(), inWindow.size());
    int differing = 0;
    int ink = 0;
    for (int y = 0; y < alone.height(); ++y)
        for (int x = 0; x < alone.width(); ++x) {
            ink += qGray(alone.pixel(x, y)) < 128;
            differing += std::abs(qGray(alone.pixel(x, y)) - qGray(inWindow.pixel(x, y))) > 8;
        }
    EXPECT_GT(ink, 100);
    EXPECT_EQ(differing, 0);
}

// On a scaled screen the view sits at a fractional device offset in its window and the stroke
// tiles are 32 device pixels: a level and an upright connector crossing several tile borders
// must be stroke-coloured in every device column (row) along them, wherever they start.
TEST(PaintUtilsTest, ConnectorsAcrossStrokeTilesHaveNoGapOnScaledScreens) {
    class Connectors : public QWidget {
    public:
        QPointF start;
        bool upright = false;

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillRect(rect(), Qt::white);
            QPainterPath path(start);
            path.lineTo(upright ? start + QPointF(0, 150) : start + QPointF(250, 0));
            painter.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            strokeVisible(painter, path);
        }
    };
    int gaps = 0; // the first few are told
    int checked = 0;
    for (const double ratio : {1.25, 1.5, 1.75}) {
        for (const QPoint place : {QPoint(0, 0), QPoint(1, 1), QPoint(3, 2), QPoint(7, 5)}) {
            for (const QPointF start : {QPointF(5, 20), QPointF(5.3, 20.4), QPointF(6.7, 21.1), QPointF(9.55, 20.8)}) {
                for (const bool upright : {false, true}) {
                    QWidget window;
                    window.resize(280, 190);
                    auto* view = new Connectors;
                    view->start = start;
                    view->upright = upright;
                    view->setParent(&window);
                    view->setGeometry(QRect(place, QSize(270, 180)));
                    QImage image(QSize(280, 190) * ratio, QImage::Format_ARGB32_Premultiplied);
                    // Makes the window render at the scaled resolution: the image has ratio times
                    // as many pixels, but the window still paints in its logical units.
                    image.setDevicePixelRatio(ratio);
                    image.fill(Qt::white);
                    window.render(&image);
                    // Device pixels along the stroke, its round ends left out.
                    const QPointF from = (QPointF(place) + start) * ratio;
                    // Example for ratio 1.25, place (1, 1), start (5, 20) and a level line: the
                    // stroke starts at device x 7.5 and y 26.25, so columns ceil(11.25) = 12 to
                    // floor(316.25) = 316 are checked around row 26.
                    const int first = qCeil((upright ? from.y() : from.x()) + 3 * ratio);
                    const int last = qFloor((upright ? from.y() + 150 * ratio : from.x() + 250 * ratio) - 3 * ratio);
                    const int across = qRound(upright ? from.x() : from.y());
                    for (int along = first; along <= last; ++along) {
                        int darkest = 255;
                        // The stroke is 2.5 to 3.5 device pixels wide, so wherever it falls at
                        // least one pixel across it is fully covered. Taking the darkest of seven
                        // ignores the soft edges and the rounding of the centre, and leaves a
                        // light value where the stroke is interrupted.
                        for (int d = -3; d <= 3; ++d)
                            darkest = std::min(darkest, qGray(upright ? image.pixel(across + d, along)
                                                                      : image.pixel(along, across + d)));
                        ++checked;
                        // The count goes up for each gap, because the increment runs whenever the
                        // first condition holds. The comparison with 5 limits the messages, not
                        // the total checked at the end.
                        if (darkest > 64 && gaps++ < 5) {
                            ADD_FAILURE() << "ratio " << ratio << " place " << place.x() << "," << place.y()
                                          << " start " << start.x() << "," << start.y() << (upright ? " upright" : " level")
                                          << ": background at device " << along << " (darkest " << darkest << ")";
                        }
                    }
                }
            }
        }
    }
    // All combinations together examine about 28,000 positions, so this fails if a mistake in the
    // range leaves the loop nearly empty.
    EXPECT_GT(checked, 10'000);
    EXPECT_EQ(gaps, 0);
}

// Round dashes come from our own rasteriser onto images; recorded into a picture they are
// Qt's own strokes, which, played back, are the reference. They may differ only where the
// antialiasing reckons coverage otherwise.
TEST(PaintUtilsTest, RoundDashesMatchQtsOwnStrokesUpToAntialiasing) {
    auto line = [](QPointF a, QPointF b) {
        QPainterPath p(a);
        p.lineTo(b);
        return p;
    };
    QPainterPath wave(QPointF(5, 70));
    wave.cubicTo(QPointF(60, -40), QPointF(100, 140), QPointF(155, 10));
    struct Case {
        const char* what;
        QPainterPath path;
        QTransform transform;
        QColor colour;
        double width;
    };
    // The cases vary what the rasteriser depends on: direction, translucency, curvature, scale and
    // rotation. Zoomed out, the pen is 2 * 0.6 = 1.2 device pixels wide and the line ends at x =
    // 240, past the image. The last case, at 0.6 pixels, is thin enough to be left to Qt.
    const Case cases[] = {
        {"level", line({10, 20.3}, {150, 20.3}), {}, Qt::black, 2},
        {"slanted", line({10, 5}, {150, 37}), {}, QColor(230, 81, 0), 2},
        {"steep, translucent", line({30, 2}, {50, 78}), {}, QColor(0, 0, 255, 128), 3},
        {"curve over many tiles, translucent", wave, {}, QColor(200, 0, 0, 140), 2.5},
        {"zoomed out", line({10, 10}, {400, 120}), QTransform::fromScale(0.6, 0.6), Qt::black, 2},
        {"zoomed in, turned", wave, QTransform().translate(20, -30).rotate(25).scale(2, 2), Qt::black, 2},
        {"hair line, left to Qt", line({10, 30.5}, {150, 31.5}), {}, Qt::black, 0.6},
    };
    for (const Case& c : cases) {
        const QPen pen(c.colour, c.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        // Takes any paint device, so the same calls draw into the image and into the recording,
        // and the target is the sole difference between the two.
        auto dashed = [&](QPaintDevice& device) {
            QPainter painter(&device);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setTransform(c.transform);
            strokeDashed(painter, c.path, pen, {6, 4});
        };
        QImage ours = canvas(160, 80, Qt::white);
        dashed(ours);
        QPicture recorded;
        dashed(recorded);
        QImage qt = canvas(160, 80, Qt::white);
        {
            QPainter painter(&qt);
            // The recording holds the render hint and the transform as well as the strokes, so
            // this painter sets neither.
            painter.drawPicture(0, 0, recorded);
        }
        int worst = 0;
        double inkOurs = 0;
        double inkQt = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 160; ++x) {
                // The background is white, so the inverted grey is the amount of ink. The largest
                // difference catches misplaced dashes, while the sums catch strokes that are
                // slightly too wide or too faint all along, which no single pixel would reveal.
                const int a = 255 - qGray(ours.pixel(x, y));
                const int b = 255 - qGray(qt.pixel(x, y));
                worst = std::max(worst, std::abs(a - b));
                inkOurs += a;
                inkQt += b;
            }
        // Ends the test if the reference is almost blank, since its sum is the divisor two lines
        // further down.
        ASSERT_GT(inkQt, 1000) << c.what;
        EXPECT_LE(worst, 32) << c.what;
        EXPECT_NEAR(inkOurs / inkQt, 1.0, 0.02) << c.what;
    }
}

// Onto a plain image the tiles are blended into its pixels directly; a clip sends them through
// Qt's own image drawing instead. Over a background of varying colour and alpha both agree.
TEST(PaintUtilsTest, RoundStrokesBlendedStraightIntoAnImageMatchQtsImageDrawing) {
    QPainterPath wave(QPointF(5, 70));
    wave.cubicTo(QPointF(60, -40), QPointF(100, 140), QPointF(155, 10));
    for (const QColor colour : {QColor(Qt::black), QColor(200, 0, 0, 140), QColor(0, 90, 255, 30)}) {
        QImage background = canvas(160, 80);
        // Alpha runs through all its values and wraps about every 37 columns, so the blending
        // meets transparent, half-covered and opaque pixels. With y at most 79 the green channel
        // stays at 18 or more, within range.
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 160; ++x)
                background.setPixelColor(x, y, QColor(x, 255 - y * 3, 90, (x * 7 + y) % 256));
        auto stroke = [&](bool clipped) {
            QImage image = background.copy();
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            // The clip covers the whole image and cuts nothing off. It is there to switch the
            // drawing to the other route, so any difference comes from the blending.
            if (clipped)
                painter.setClipRect(image.rect());
            strokeDashed(painter, wave, QPen(colour, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin), {6, 4});
            painter.end();
            return image;
        };
        const QImage direct = stroke(false);
        const QImage drawn = stroke(true);
        int differing = 0;
        int inked = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 160; ++x) {
                differing += direct.pixel(x, y) != drawn.pixel(x, y);
                inked += direct.pixel(x, y) != background.pixel(x, y);
            }
        // Equality is exact, unlike in the other comparisons: both routes use the same tiles, so
        // their rounding has to agree too.
        EXPECT_EQ(differing, 0) << colour.name(QColor::HexArgb).toStdString();
        EXPECT_GT(inked, 300);
    }
}

// A capsule's coverage, pixel by pixel from its definition: the box filter of the distance
// from the pixel's centre to the segment, the round ends a little smaller. The rasteriser
// visits only the pixels it can reach and takes no root beside the segment; it must agree.
TEST(PaintUtilsTest, CapsuleCoverageAgreesWithItsDefinitionEverywhereInTheArea) {
    // Coverage is reach minus distance, held between 0 and 1. With radius 1, a pixel centre up to
    // 0.5 from the axis is full, one at 1.0 is half covered and gives 128, and one at 1.5 or more
    // is empty. Past the ends the reach drops from 1.5 to about 1.457.
    auto reference = [](QPointF p, QPointF a, QPointF b, double radius) {
        const double reach = radius + 0.5;
        const double capReach = std::sqrt(radius * radius - 1.0 / 12) + 0.5;
        const QPointF d = b - a;
        const double len2 = QPointF::dotProduct(d, d);
        const double t = len2 > 0 ? QPointF::dotProduct(p - a, d) / len2 : 0;
        // The position t along the segment is 0 at a and 1 at b. A segment of no length counts as
        // beside, so it avoids the division, takes the distance to its point below and keeps the
        // full reach of a disc.
        const bool beside = len2 == 0 || (t >= 0 && t <= 1);
        double c;
        if (beside && len2 > 0) {
            c = reach - std::abs((p.x() - a.x()) * d.y() - (p.y() - a.y()) * d.x()) / std::sqrt(len2);
        } else {
            const QPointF q = p - (t > 1 ? b : a);
            c = (beside ? reach : capReach) - std::hypot(q.x(), q.y());
        }
        return c <= 0 ? 0 : static_cast<int>(std::lround(std::min(c, 1.0) * 255));
    };
    struct Case {
        const char* what;
        QPointF a, b;
        double radius;
    };
    // The far-away cases cross the area with ends thousands of pixels outside it, so they test the
    // precision of positions computed from large coordinates. Others start outside the area, run
    // backwards or have no length.
    const Case cases[] = {
        {"level", {3.3, 10.37}, {29.1, 10.37}, 1},
        {"upright", {12.21, -4.6}, {12.21, 40.2}, 1},
        {"slanted", {-3.7, 2.2}, {36.4, 27.9}, 1.25},
        {"steep, backwards", {20.6, 35.1}, {14.3, -2.8}, 1},
        {"nearly level", {0.4, 15.51}, {31.3, 15.5100001}, 1.5},
        {"short dash", {10.13, 11.71}, {12.96, 13.02}, 1},
        {"point", {16.4, 16.7}, {16.4, 16.7}, 1.25},
        {"wide, past the area", {-20.5, 8.1}, {50.2, 30.9}, 3},
        {"just wider than a pixel", {5.9, 30.3}, {27.2, 1.4}, 0.55},
        {"long, ends far away", {-3000.2, 10.6}, {3000.7, 17.3}, 1},
        {"steep, ends far away", {10.3, -2500.4}, {14.9, 2600.1}, 1.25},
    };
    const QRect area(-4, -3, 32, 32);
    for (const Case& c : cases) {
        // What is there already stays where it is more.
        std::vector<unsigned char> buf(static_cast<std::size_t>(area.width() * area.height()));
        // Each seventh byte starts at 200, so the capsule must meet earlier coverage both below
        // and above its own. It has to keep the larger value, not add to it or overwrite it.
        for (std::size_t i = 0; i < buf.size(); ++i)
            buf[i] = static_cast<unsigned char>(i % 7 == 0 ? 200 : 0);
        const std::vector<unsigned char> before = buf;
        StrokeTiles::rasteriseCapsule(buf.data(), area, c.a, c.b, c.radius);
        int worst = 0;
        int covered = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                // The buffer is stored row by row and starts at the area's top left corner, so
                // pixel (-4, -3) is byte 0 and the next row starts 32 bytes later. The inclusive
                // loop bounds fit QRect, whose right and bottom are the last pixels inside.
                const std::size_t i = static_cast<std::size_t>((y - area.top()) * area.width() + x - area.left());
                const int want = std::max<int>(before[i], reference(QPointF(x + 0.5, y + 0.5), c.a, c.b, c.radius));
                worst = std::max(worst, std::abs(buf[i] - want));
                covered += buf[i] > before[i];
            }
        // One step out of 255 is allowed for rounding.
        EXPECT_LE(worst, 1) << c.what;
        EXPECT_GT(covered, 4) << c.what;
    }
}

// The distance from p to the nearest point of the path's flattened contours.
double distanceToPath(const QPainterPath& path, QPointF p) {
    double best = std::numeric_limits<double>::infinity();
    for (const QPolygonF& contour : path.toSubpathPolygons()) {
        for (qsizetype i = 1; i < contour.size(); ++i) {
            const QPointF a = contour[i - 1];
            const QPointF d = contour[i] - a;
            const double len2 = QPointF::dotProduct(d, d);
            const double t = len2 > 0 ? std::clamp(QPointF::dotProduct(p - a, d) / len2, 0.0, 1.0) : 0.0;
            const QPointF q = a + t * d - p;
            best = std::min(best, std::hypot(q.x(), q.y()));
        }
    }
    return best;
}

TEST(PaintUtilsTest, ClippingKeepsEveryPartOfACurveInsideTheAreaAndLittleElse) {
    const QRectF area(-100, -100, 200, 200);
    // A main-branch-like curve 100,000 units long that crosses the area once, then a line.
    QPainterPath tall(QPointF(0, -50'000));
    tall.cubicTo(QPointF(-200, -20'000), QPointF(200, 20'000), QPointF(0, 50'000));
    tall.lineTo(400, 50'000);
    const QPainterPath kept = clipPathToArea(tall, area, 100, 800);
    ASSERT_FALSE(kept.isEmpty());
    // What is kept reaches at most one piece out of the area.
    EXPECT_TRUE(area.adjusted(-100, -100, 100, 100).contains(kept.controlPointRect())) << kept.controlPointRect().height();
    // The path is about 100,400 units long, so the steps are about half a unit apart and a lost
    // piece near the area could not slip between samples.
    for (double t = 0; t <= 1; t += 1.0 / 200'000) {
        const QPointF p = tall.pointAtPercent(t);
        if (area.contains(p))
            ASSERT_LT(distanceToPath(kept, p), 0.05) << t;
    }

    // The pieces do not depend on where the area cuts the curve: those kept for a small
    // area are among those kept for a large one.
    auto curveEnds = [](const QPainterPath& p) {
        std::set<std::pair<double, double>> ends;
        for (int i = 0; i < p.elementCount(); ++i)
            if (p.elementAt(i).type == QPainterPath::CurveToDataElement && (i + 1 == p.elementCount() || p.elementAt(i + 1).type != QPainterPath::CurveToDataElement))
                ends.emplace(p.elementAt(i).x, p.elementAt(i).y);
        return ends;
    };
    const auto small = curveEnds(kept);
    const auto large = curveEnds(clipPathToArea(tall, QRectF(-500, -30'000, 1000, 60'000), 100, 800));
    EXPECT_GT(small.size(), 1U);
    // The inclusion test needs both ranges sorted, which the sets guarantee.
    EXPECT_TRUE(std::includes(large.begin(), large.end(), small.begin(), small.end()));

    QPainterPath inside(QPointF(-50, 0));
    inside.cubicTo(QPointF(0, -80), QPointF(20, 80), QPointF(60, 0));
    inside.lineTo(90, 0);
    // A path wholly inside comes back element for element, although its curve spans 110 units and
    // the piece length given is 40.
    EXPECT_EQ(clipPathToArea(inside, area, 40, 320), inside);
    EXPECT_EQ(clipPathToArea(tall, QRectF(), 100, 800), tall); // no device: drawn whole
    QPainterPath away(QPointF(500, 500));
    away.cubicTo(QPointF(900, 600), QPointF(700, 9000), QPointF(800, 20'000));
    away.lineTo(900, 20'000);
    EXPECT_TRUE(clipPathToArea(away, area, 100, 800).isEmpty());
    // A vertical curve has a control box of no width and is still found.
    QPainterPath upright(QPointF(0, -5000));
    upright.cubicTo(QPointF(0, -1000), QPointF(0, 1000), QPointF(0, 5000));
    // QRectF::intersects reports false for a rectangle without width, so a plain overlap test on
    // this curve's control box would drop a curve that runs straight through the area.
    EXPECT_FALSE(clipPathToArea(upright, area, 100, 800).isEmpty());
}

// A map whose main branches, sub-branches and arrows run far beyond a small view.
MindMapData tallMap() {
    NodeList mains;
    for (int m = 0; m < 3; ++m) {
        NodeList leaves;
        for (int i = 0; i < 150; ++i)
            leaves.push_back(makeNode(QStringLiteral("l%1_%2").arg(m).arg(i), QStringLiteral("leaf")));
        mains.push_back(makeNode(QStringLiteral("m%1").arg(m), QStringLiteral("main"), std::move(leaves)));
    }
    MindMapData data;
    data.nodeData = makeNode("root", "root", std::move(mains));
    data.direction = LayoutDirection::right;
    data.arrows = {ArrowData{"dashed", "l0_0", "l2_149"}};
    ArrowData solid{"solid", "l2_0", "l0_149"};
    // The empty dash list asks for an unbroken line, while the first arrow keeps the default
    // style.
    solid.style = ArrowStyle{0xFF43A047, 3.0, std::vector<double>{}, 0.7};
    data.arrows.push_back(solid);
    return data;
}

TEST(MindMapPainterTest, APartOfTheMapDrawsWhatTheWholeMapShowsThere) {
    FixedText text;
    const MindMapData data = tallMap();
    const auto layouts = std::make_shared<LayoutMap>(LayoutEngine().calculateLayout(*data.nodeData, data.theme, data.direction));
    QRectF extent;
    for (const auto& [id, layout] : *layouts)
        extent = extent.isNull() ? layout.bounds() : unite(extent, layout.bounds());
    // At half the size, curves beyond 4,096 units are cut into pieces even on the whole
    // image: the outer main branches and the arrows.
    const double scale = 0.5;
    // The three subtrees are equally tall, so the outer topics lie about a third of the height
    // above and below the root. The check makes sure that this distance exceeds 4,096 units,
    // without which no main branch would be cut and the test would prove little.
    ASSERT_GT(extent.height() / 3, 2048 / scale);
    // Leaves a margin of 100 pixels at the left and 50 at the top; the whole image is enlarged by
    // twice that so the margins match on the other sides.
    const QPointF origin(100 - extent.left() * scale, 50 - extent.top() * scale);
    auto paintInto = [&](QImage& image, QPointF offset) {
        MindMapPainter::Inputs in;
        in.data = data;
        in.nodeLayouts = layouts;
        in.transform = QTransform(scale, 0, 0, scale, offset.x(), offset.y());
        in.selectedArrowId = QStringLiteral("solid");
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        MindMapPainter(std::move(in)).paint(painter, QSizeF(image.size()));
    };
    // Whole: each curve lies on the image and is drawn in the same pieces as in a part.
    QImage whole = canvas(static_cast<int>(extent.width() * scale) + 200, static_cast<int>(extent.height() * scale) + 100, Qt::white);
    paintInto(whole, origin);
    // Views where the main branches leave the root, along them, and across the arrows.
    const QPointF root = origin + layouts->find("root")->bounds().center() * scale;
    // The first view has the root at half the height of its left edge. The second lies a quarter
    // of the map's height above the root, on the way to the upper main topic.
    const QPointF corners[] = {root + QPointF(0, -80), root + QPointF(10, -extent.height() * scale / 4),
                               QPointF(whole.width() / 2.0, whole.height() / 3.0)};
    for (const QPointF at : corners) {
        QImage part = canvas(240, 160, Qt::white);
        // Corners are whole pixels, so both paints share the same pixel fractions, and they are
        // clamped so that the copy below never reaches outside the whole image.
        const QPoint corner(std::clamp(qRound(at.x()), 0, whole.width() - part.width()),
                            std::clamp(qRound(at.y()), 0, whole.height() - part.height()));
        paintInto(part, origin - QPointF(corner));
        const QImage same = whole.copy(QRect(corner, part.size()));
        int worst = 0;
        int drawn = 0;
        for (int y = 0; y < part.height(); ++y)
            for (int x = 0; x < part.width(); ++x) {
                const QColor a = part.pixelColor(x, y);
                const QColor b = same.pixelColor(x, y);
                worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
                // Ink is counted in the cut-out of the whole map, so a part that wrongly came out
                // blank still fails on the difference instead of passing as an empty view.
                drawn += b != Qt::white ? 1 : 0;
            }
        EXPECT_GT(drawn, 100) << corner.x() << "," << corner.y();
        // Qt alone, drawing uncut paths at another device offset, moves edge pixels by up to 4.
        EXPECT_LE(worst, 4) << corner.x() << "," << corner.y();
    }
}

} // namespace
} // namespace mindmap::test
