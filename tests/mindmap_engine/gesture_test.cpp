// Pointer input: taps and double taps, the hit tests and their tolerances, the creation
// modes, control-point drags, rubber bands, links and binding badges.
#include "input_kit.h"
#include "mind_map_test_kit.h"
#include "mindmap_engine/src/rendering/arrow_renderer.h"
#include "mindmap_engine/src/rendering/node_renderer.h"
#include "mindmap_engine/src/rendering/summary_renderer.h"
#include "mindmap_engine/src/utils/tree_utils.h"

#include <gtest/gtest.h>

namespace mindmap::test {
namespace {

// Three children under the root is the figure later tests check to show that no branch was dropped
// into another one. Only "a" has a child, so of the three branches only it carries an expand
// indicator.
NodePtr gestureTree() {
    return node("root", {node("a", {node("a1")}), node("b"), node("c")});
}

// A pure scale without translation, so a map point times the zoom is the screen point to hand to a
// hit test: at zoom 2 the map point (10, 5) is tapped at (20, 10).
QTransform zoomed(double scale) {
    QTransform t;
    t.scale(scale, scale);
    return t;
}

// The controller, drag manager and recorded view calls outlive a handler, so a test can replace
// the handler midway and keep their state. handler() has to run before tap() or band(), because
// _handler starts out empty. In the stacked layout (240, -90) hits "a", (240, -40) hits "b", (240,
// 110) hits "c" and (900, 900) is empty canvas.
class GestureTest : public ::testing::Test {
protected:
    explicit GestureTest(MindMapData data = document(gestureTree())) : controller(std::move(data)) {}

    // Each call destroys the handler of the call before, so an earlier reference must not be used
    // afterwards. The layouts do not come from the controller: a tap that collapses a branch
    // leaves the boxes where they were.
    GestureHandler& handler(const QTransform& transform = {}) {
        _handler =
            std::make_unique<GestureHandler>(controller, stackedLayouts(), transform, drag, view.callbacks());
        return *_handler;
    }
    void tap(QPointF point, bool ctrl = false) { _handler->handleTapUp({point}, ctrl, false); }
    // One pointer goes down at the first point, moves once and lifts. This gives a rubber band
    // only if the first point lies on empty canvas; on a node the same calls start a node drag.
    void band(QPointF from, QPointF to) {
        _handler->handleScaleStart({from, 1}, false, false, false);
        _handler->handleScaleUpdate({to, 1, 1}, false, false);
        _handler->handleScaleEnd({});
    }
    QStringList selected() const { return controller.getSelectedNodeIds(); }
    // The result is in map units. With a zoomed handler it must be multiplied by the zoom before
    // it is used as a pointer position.
    QPointF expandCentre(const QString& id) const {
        return NodeRenderer::expandIndicatorCenter(*stackedLayouts()->find(id),
                                                   controller.data().theme.variables, 1, false);
    }

    SteppedEngineClock clock;
    MindMapController controller;
    EventLog events{controller};
    DragManager drag;
    ViewCalls view;

private:
    std::unique_ptr<GestureHandler> _handler;
};

// The limit is exclusive: a gap of 299 ms still makes a pair, a gap of 300 ms makes two single
// taps.
TEST_F(GestureTest, DoubleTapNeedsLessThan300Ms) {
    handler();
    tap({240, -40});
    clock.advance(299);
    tap({240, -40});
    EXPECT_EQ(std::count(events.events.begin(), events.events.end(), "BeginEditEvent"), 1);
    EXPECT_EQ(view.edits, QStringList{"b noemit"});

    events.clear();
    // The long pause keeps the next tap from pairing with the last one. Only the event log was
    // cleared, so view.edits staying at one entry shows that no second edit was asked for.
    clock.advance(1000);
    tap({240, -40});
    clock.advance(300);
    tap({240, -40});
    EXPECT_EQ(std::count(events.events.begin(), events.events.end(), "BeginEditEvent"), 0);
    EXPECT_EQ(view.edits.size(), 1);
    EXPECT_EQ(selected(), QStringList{"b"});
}

TEST_F(GestureTest, SelectionTapsWithAndWithoutControl) {
    handler();
    tap({240, -40});
    // A Ctrl tap appends, so the ids come in the order of selection, "b" before "a". The next Ctrl
    // tap on "b" takes just that one out again.
    tap({240, -90}, true);
    EXPECT_EQ(selected(), (QStringList{"b", "a"}));
    tap({240, -40}, true);
    EXPECT_EQ(selected(), QStringList{"a"});
    tap({900, 900}, true);
    EXPECT_EQ(selected(), QStringList{"a"}) << "Ctrl keeps the selection on empty canvas";
    EXPECT_EQ(view.emptyTaps, 1);
    // A rubber band replaces the selection whatever keys are held, in layout order.
    band({190, -200}, {290, -40});
    EXPECT_EQ(selected(), (QStringList{"a", "b"}));
    ASSERT_FALSE(view.rects.empty());
    EXPECT_FALSE(view.rects.back()) << "the band is gone at the end";
    // A band that touches no node clears the selection. Neither band counts as a tap on empty
    // canvas, which is why emptyTaps is only 2 after the plain tap below.
    band({600, 600}, {700, 700});
    EXPECT_TRUE(selected().isEmpty());
    tap({240, -40});
    tap({900, 900});
    EXPECT_TRUE(selected().isEmpty());
    EXPECT_EQ(view.emptyTaps, 2);
}

TEST_F(GestureTest, ExpandIndicatorTogglesWithoutSelectingAndStartsNoDrag) {
    GestureHandler& h = handler();
    tap(expandCentre("a"));
    EXPECT_FALSE(TreeUtils::_findNode(*controller.data().nodeData, "a")->expanded());
    EXPECT_TRUE(selected().isEmpty());
    // Leaf nodes and the root have no indicator.
    EXPECT_FALSE(h.hitTestExpandIndicator(expandCentre("b")));

    // The press lands on the indicator, so the start leaves the mode idle. The move of 200 units
    // and the end that follow must then neither drag "a" nor open a rubber band.
    h.handleScaleStart({expandCentre("a"), 1}, false, false, false);
    EXPECT_EQ(h.mode(), GestureHandler::Mode::idle);
    h.handleScaleUpdate({expandCentre("a") + QPointF(0, 200), 1, 1}, false, false);
    h.handleScaleEnd({});
    EXPECT_FALSE(drag.isDragging());
    EXPECT_TRUE(view.rects.empty());
    EXPECT_EQ(controller.data().nodeData->children().size(), 3u);
}

// At zoom 0.5 the half side of 24 map units is 12 pixels on the screen, while at zoom 2 the 9
// units are 18 pixels. Zoomed in, the square simply scales with the map; zoomed out, it is
// enlarged in map units so that it stays large enough to hit.
TEST_F(GestureTest, ExpandIndicatorHitSquareGrowsOnlyWhenZoomedOut) {
    struct Case {
        double zoom;
        double halfSide; // in map units
    };
    for (const Case c : {Case{0.5, 24}, Case{2, 9}}) {
        // The transform is given to the handler when it is built, so each zoom needs a new one.
        GestureHandler& h = handler(zoomed(c.zoom));
        const QPointF centre = expandCentre("a");
        // The offset is added in map units before the scaling. For the first case the probes are
        // 23.9 units below the centre, which hits, and 24.1 units, which misses.
        const auto at = [&](double dy) {
            return h.hitTestExpandIndicator((centre + QPointF(0, dy)) * c.zoom);
        };
        EXPECT_EQ(at(c.halfSide - 0.1), "a") << c.zoom;
        EXPECT_FALSE(at(c.halfSide + 0.1)) << c.zoom;
    }
}

class ArrowGestureTest : public GestureTest {
protected:
    // Static because it supplies the argument of the base class constructor, at a time when no
    // member of this fixture exists yet.
    static MindMapData arrowDocument() {
        MindMapData data = document(gestureTree());
        // Straight along y = 20 from the root's centre to a box far right.
        ArrowData straight = ArrowData::create("root", "far", {200, 0}, {-200, 0});
        straight.id = "thin";
        straight.style = ArrowStyle{.strokeWidth = 1.0};
        // The copy keeps the target and the control offsets and changes only the start, to
        // "root2". A test that places either "root" or "root2" thereby decides which of the two
        // arrows has both ends laid out.
        ArrowData wide = straight;
        wide.id = "wide";
        wide.fromNodeId = "root2";
        wide.style = ArrowStyle{.strokeWidth = 10.0};
        ArrowData broken = ArrowData::create("root", "ghost");
        broken.id = "broken";
        // The arrow to "ghost", a node that neither the tree nor the placed layouts contain, is
        // there in every test with this document, so the hit tests have to cope with it each time.
        data.arrows = {broken, straight, wide};
        return data;
    }
    ArrowGestureTest() : GestureTest(arrowDocument()) {}

    // Builds a handler of its own for the given layouts and zoom, and turns the map point into the
    // screen point that hitTestArrow takes.
    std::optional<QString> arrowAt(const LayoutMapPtr& layouts, QPointF map, double zoom) {
        GestureHandler h(controller, layouts, zoomed(zoom), drag, view.callbacks());
        return h.hitTestArrow(map * zoom);
    }
};

// A stroke of 1 is hit within 10 pixels and a stroke of 10 within 20, whatever the zoom. In map
// units the reach therefore shrinks as the zoom grows: at zoom 2 the thin arrow reaches 5 units,
// so y = 24.95 hits and y = 25.05 misses. The probes sit at x = 350, halfway between the boxes,
// far from both ends.
TEST_F(ArrowGestureTest, ArrowToleranceFollowsTheStrokeWidthInScreenPixels) {
    const LayoutMapPtr thin = placed({{"root", {0, 0, 100, 40}}, {"far", {600, 0, 100, 40}}});
    const LayoutMapPtr wide = placed({{"root2", {0, 0, 100, 40}}, {"far", {600, 0, 100, 40}}});
    struct Case {
        LayoutMapPtr layouts;
        QString id;
        double tolerance; // screen pixels
    };
    for (const Case& c : {Case{thin, "thin", 10}, Case{wide, "wide", 20}}) {
        for (double zoom : {1.0, 2.0}) {
            const double reach = c.tolerance / zoom;
            EXPECT_EQ(arrowAt(c.layouts, {350, 20 + reach - 0.05}, zoom), c.id) << c.id.toStdString() << zoom;
            EXPECT_FALSE(arrowAt(c.layouts, {350, 20 + reach + 0.05}, zoom)) << c.id.toStdString() << zoom;
        }
    }
}

// The node tap clears the arrow selection but not the memory of the last arrow tap. The third tap
// comes 100 ms after the first on the same arrow and so opens its editor. All three must go
// through one handler.
TEST_F(ArrowGestureTest, NodeTapBetweenTwoArrowTapsKeepsTheArrowDoubleTap) {
    const LayoutMapPtr layouts = placed({{"root", {0, 0, 100, 40}}, {"far", {600, 0, 100, 40}}});
    GestureHandler h(controller, layouts, {}, drag, view.callbacks());
    h.handleTapUp({{350, 22}}, false, false);
    EXPECT_EQ(controller.selectedArrowId(), "thin");
    h.handleTapUp({{50, 20}}, false, false);
    EXPECT_FALSE(controller.selectedArrowId());
    clock.advance(100);
    h.handleTapUp({{350, 22}}, false, false);
    EXPECT_EQ(view.arrowEdits, QStringList{"thin"});
}

// An arrow without offsets of its own is drawn with default ones. Dragging one control point has
// to store both offsets, the dragged one moved and the other at its default; otherwise the
// untouched half of the curve would not be fixed along with the dragged one.
TEST_F(ArrowGestureTest, FirstControlPointDragStoresTheDefaultsPlusTheMovement) {
    const LayoutMapPtr layouts = placed({{"root", {0, 0, 100, 40}}, {"c", {300, 200, 100, 40}}});
    ArrowData plain = ArrowData::create("root", "c");
    plain.id = "plain";
    MindMapData data = controller.data().copyWith({.arrows = std::vector<ArrowData>{plain}});
    MindMapController fresh(data);
    fresh.selectArrow("plain");
    const auto geometry = ArrowRenderer::computeArrowGeometry(plain, *layouts);
    ASSERT_TRUE(geometry);
    // The expected values come from the renderer, so the test holds whatever the defaults are for
    // these two boxes.
    const auto [default1, default2] =
        ArrowRenderer::resolveArrowDeltas(plain, *layouts->find("root"), *layouts->find("c"));

    // At zoom 2 the screen movement (20, 10) is (10, 5) on the map.
    GestureHandler h(fresh, layouts, zoomed(2), drag, view.callbacks());
    // The control points are numbered from 0, so control2 is reported as index 1.
    EXPECT_EQ(h.hitTestArrowControlPoint(geometry->control2 * 2), (ArrowControlHit{"plain", 1}));
    h.handleScaleStart({geometry->control1 * 2, 1}, false, false, false);
    EXPECT_EQ(h.mode(), GestureHandler::Mode::draggingControlPoint);
    h.handleScaleUpdate({geometry->control1 * 2 + QPointF(20, 10), 1, 1}, false, false);
    h.handleScaleEnd({});
    const ArrowData stored = *fresh.getArrow("plain");
    EXPECT_DOUBLE_EQ(stored.delta1.dx, default1.dx + 10);
    EXPECT_DOUBLE_EQ(stored.delta1.dy, default1.dy + 5);
    EXPECT_EQ(stored.delta2, default2);
}

// The stacked layout has no box for "far", "root2" or "ghost". The point (150, 20) would lie on
// the straight arrow if its target were placed, yet here it hits nothing, and selecting "broken"
// gives no control points to grab.
TEST_F(ArrowGestureTest, ArrowsWithAGoneEndAreSkipped) {
    GestureHandler& h = handler();
    controller.selectArrow("broken");
    EXPECT_FALSE(h.hitTestArrow({150, 20}));
    EXPECT_FALSE(h.hitTestArrowControlPoint({150, 20}));
}

TEST_F(GestureTest, SummaryTapSelectsItAndADoubleTapEditsItsLabel) {
    const SummaryData summary = [] {
        SummaryData s = SummaryData::create("root", 0, 1, QStringLiteral("总结"));
        s.id = "sum";
        return s;
    }();
    // The fixture's document has no summary, so the test works on a second controller. The
    // fixture's one only provides the data to copy.
    MindMapController withSummary(
        controller.data().copyWith({.summaries = std::vector<SummaryData>{summary}}));
    const auto bounds = SummaryRenderer::getSummaryBounds(
        summary, *withSummary.data().nodeData, *stackedLayouts(), 0, false, withSummary.data().theme);
    ASSERT_TRUE(bounds);
    GestureHandler h(withSummary, stackedLayouts(), {}, drag, view.callbacks());
    // With a node selected beforehand, the empty node selection after the tap shows that selecting
    // a summary replaces it.
    withSummary.selectionManager().selectNode("c");
    // One unit inside the right edge of the bounds, where a hit is expected; one unit beyond the
    // edge must miss.
    const QPointF labelArea(bounds->right() - 1, bounds->center().y());
    EXPECT_EQ(h.hitTestSummary(labelArea), "sum");
    EXPECT_FALSE(h.hitTestSummary({bounds->right() + 1, bounds->center().y()}));
    h.handleTapUp({labelArea}, false, false);
    EXPECT_EQ(withSummary.selectedSummaryId(), "sum");
    EXPECT_TRUE(withSummary.getSelectedNodeIds().isEmpty());
    // 200 ms is below the double tap limit, so the second tap on the label edits it.
    clock.advance(200);
    h.handleTapUp({labelArea}, false, false);
    EXPECT_EQ(view.summaryEdits, QStringList{"sum"});
}

// The first tap in this mode picks the source, the second the target. The same node twice ends the
// mode without an arrow, as does a tap on empty canvas before a source is picked.
TEST_F(GestureTest, ArrowCreationModeLeavesOnTheSourceOrEmptyCanvas) {
    handler();
    controller.startArrowCreationMode();
    tap({240, -90});
    tap({240, -90});
    EXPECT_FALSE(controller.isArrowCreationMode());
    EXPECT_TRUE(controller.data().arrows.empty());

    controller.startArrowCreationMode();
    tap({240, -90});
    tap({240, 110});
    ASSERT_EQ(controller.data().arrows.size(), 1u);
    EXPECT_EQ(controller.data().arrows[0].toNodeId, "c");

    controller.startArrowCreationMode();
    tap({900, 900});
    EXPECT_FALSE(controller.isArrowCreationMode());
}

// A tap on empty canvas ends the picking, and the outcome depends on what was picked. Nothing
// picked leaves quietly, a pick that cannot form a summary leaves with one logged failure, and the
// siblings "a" and "b" give one summary.
TEST_F(GestureTest, SummaryCreationModeOnEmptyCanvas) {
    InputLogLines log;
    handler();
    controller.startSummaryCreationMode();
    tap({900, 900});
    EXPECT_FALSE(controller.isSummaryCreationMode());
    EXPECT_EQ(log.count("Failed to create summary: "), 0);

    controller.startSummaryCreationMode();
    tap({50, 20});
    tap({900, 900});
    EXPECT_FALSE(controller.isSummaryCreationMode());
    EXPECT_EQ(log.count("Failed to create summary: "), 1);
    EXPECT_TRUE(controller.data().summaries.empty());

    controller.startSummaryCreationMode();
    tap({240, -90});
    tap({240, -40});
    tap({900, 900});
    EXPECT_EQ(controller.data().summaries.size(), 1u);
}

TEST_F(GestureTest, SpacePansRightButtonPanningIsTheViewsAndEditingBlocksTaps) {
    GestureHandler& h = handler();
    // The translation is compared with this starting value: moving from (240, -40) to (270, -30)
    // must add exactly (30, 10). The press is on "b", so panning also has to win over a node drag.
    const QPointF start = controller.zoomPanManager().translation();
    h.handleScaleStart({{240, -40}, 1}, false, false, true);
    EXPECT_EQ(h.mode(), GestureHandler::Mode::panning);
    h.handleScaleUpdate({{270, -30}, 1, 1}, false, true);
    h.handleScaleEnd({});
    EXPECT_EQ(controller.zoomPanManager().translation(), start + QPointF(30, 10));
    EXPECT_FALSE(drag.isDragging());

    // With the right button flag set the handler stays idle, and the translation keeps the value
    // from the pan before.
    h.handleScaleStart({{240, -40}, 1}, false, true, false);
    h.handleScaleUpdate({{300, 0}, 1, 1}, true, false);
    h.handleScaleEnd({});
    EXPECT_EQ(controller.zoomPanManager().translation(), start + QPointF(30, 10));
    EXPECT_EQ(h.mode(), GestureHandler::Mode::idle);

    // The last argument says that a text is being edited. Both kinds of tap on "b" are then
    // ignored, while the same secondary tap without the flag asks for its menu.
    h.handleTapUp({{240, -40}}, false, true);
    h.handleSecondaryTapUp({{240, -40}}, true);
    EXPECT_TRUE(selected().isEmpty());
    EXPECT_TRUE(view.menus.isEmpty());
    h.handleSecondaryTapUp({{240, -40}}, false);
    h.handleLongPressStart({{900, 900}}, false);
    EXPECT_EQ(view.menus, QStringList{"b"}) << "a menu is asked for on a node only";
}

TEST_F(GestureTest, ANewHandlerLetsARunningGestureGoOnIdle) {
    GestureHandler& first = handler();
    first.handleScaleStart({{240, -40}, 1}, false, false, false);
    EXPECT_TRUE(drag.isDragging());
    // From here on the reference "first" is dangling. The drag manager belongs to the fixture and
    // was already dragging, but the new handler starts idle, so the update and end it receives
    // neither move a node nor draw a band.
    GestureHandler& second = handler();
    EXPECT_EQ(second.mode(), GestureHandler::Mode::idle);
    second.handleScaleUpdate({{50, 20}, 1, 1}, false, false);
    second.handleScaleEnd({});
    EXPECT_EQ(controller.data().nodeData->children().size(), 3u);
    EXPECT_TRUE(view.rects.empty());
}

class LinkGestureTest : public ::testing::Test {
protected:
    // One node "n" right of the root carrying the link or the binding.
    void tapMarkOf(const NodeData::Changes& changes, bool badge) {
        NodePtr n = node("n")->copyWith(changes);
        controller = std::make_unique<MindMapController>(document(node("root", {n})));
        events = std::make_unique<EventLog>(*controller);
        const LayoutMapPtr layouts = placed({{"root", {0, 0, 100, 40}}, {"n", {200, 0, 80, 30}}});
        const ThemeVariables& theme = controller->data().theme.variables;
        // The bounds are computed from the controller's node because that one carries the link or
        // the binding; without it there would be no mark to tap.
        const NodeData& laid = *controller->data().nodeData->children()[0];
        const auto mark =
            badge ? NodeRenderer::getBindingBadgeBounds(laid, *layouts->find("n"), theme, 1)
                  : NodeRenderer::getHyperlinkIndicatorBounds(laid, *layouts->find("n"), theme, 1, false);
        // ASSERT_TRUE needs a function that returns void, and on failure it leaves only this
        // helper, not the test that called it.
        ASSERT_TRUE(mark) << "the mark is drawn";
        GestureHandler h(*controller, layouts, {}, drag, view.callbacks());
        h.handleTapUp({mark->center()}, false, false);
    }

    SteppedEngineClock clock;
    OpenedLinks opened;
    InputLogLines log;
    std::unique_ptr<MindMapController> controller;
    std::unique_ptr<EventLog> events;
    DragManager drag;
    ViewCalls view;
};

// A link without a scheme gets https, surrounding blanks are cut, a non-ASCII host turns into its
// xn-- form and the path is percent-encoded. The blank link still has a mark that can be tapped
// but opens nothing. Refused or not, a tap gives exactly one event and leaves the node unselected.
TEST_F(LinkGestureTest, OnlyWebAndMailLinksOpenAndEveryTapIsReported) {
    struct Case {
        QString link;
        QStringList opened;
    };
    const Case cases[] = {
        {"example.com/a", {"https://example.com/a"}},
        {"  https://例子.cn/路径?q=1 ", {"https://xn--fsqu00a.cn/%E8%B7%AF%E5%BE%84?q=1"}},
        {"mailto:a@b.cn", {"mailto:a@b.cn"}},
        {"   ", {}},
        // Handed to the desktop these would open a local file, a share or run script.
        {"file:///etc/passwd", {}},
        {"smb://h/s", {}},
        {"javascript:x", {}},
        {"vscode://open?x", {}},
    };
    for (const Case& c : cases) {
        // The opened links are cleared for each case and the event log is rebuilt by tapMarkOf.
        // The log lines run on over the whole loop, so their count at the end equals the number of
        // cases.
        opened.urls.clear();
        tapMarkOf({.hyperLink = c.link}, false);
        EXPECT_EQ(opened.urls, c.opened) << c.link.toStdString();
        EXPECT_EQ(events->events, std::vector<std::string>{"HyperlinkClickEvent"}) << c.link.toStdString();
        EXPECT_TRUE(controller->getSelectedNodeIds().isEmpty());
    }
    EXPECT_EQ(log.count("Hyperlink clicked"), static_cast<int>(std::size(cases)));
}

TEST_F(LinkGestureTest, BindingBadgeTapReportsTheBinding) {
    const NodeBindingData binding{"chapter", "c-1", QStringLiteral("第一章"), false};
    tapMarkOf({.binding = binding}, true);
    ASSERT_EQ(events->events, std::vector<std::string>{"NodeBindingClickEvent"});
    const auto* click = dynamic_cast<const NodeBindingClickEvent*>(controller->lastEvent().get());
    ASSERT_TRUE(click);
    EXPECT_EQ(click->binding.targetId, "c-1");
}

TEST(OpenExternalUrlTest, RefusesWhatIsNoWebOrMailLink) {
    OpenedLinks opened;
    EXPECT_TRUE(openExternalUrl("https://example.com/a"));
    EXPECT_TRUE(openExternalUrl("HTTP://example.com"));
    for (const char* text :
         {"", "not a uri at all", "http://", "file:///etc/passwd", "smb://h/s", "ms-settings:x", "mailto:"})
        EXPECT_FALSE(openExternalUrl(QString::fromUtf8(text))) << text;
    EXPECT_EQ(opened.urls, (QStringList{"https://example.com/a", "http://example.com"}));
    // An opener that throws must come back as false instead of letting the exception through. This
    // stands last because it replaces the opener in use.
    setExternalUrlOpener([](const QUrl&) -> bool { throw std::runtime_error("desktop gone"); });
    EXPECT_FALSE(openExternalUrl("https://example.com"));
}

} // namespace
} // namespace mindmap::test
