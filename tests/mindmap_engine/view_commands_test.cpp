// Zoom and pan, the node selection, and the controller's fit, centre and view animation on a
// stepped clock.
#include "controller_kit.h"
#include "layout_kit.h"
#include "mind_map_test_kit.h"
#include "mindmap_engine/src/rendering/map_bounds.h"
#include "mindmap_engine/src/widgets/mind_map_controller.h"

#include <gtest/gtest.h>

namespace mindmap::test {
namespace {

// How many times changed() fired.
struct Notices {
    // The source is cast without a check, so it must really be a ZoomPanManager.
    explicit Notices(QObject* source, void (ZoomPanManager::*signal)()) {
        QObject::connect(static_cast<ZoomPanManager*>(source), signal, &context, [this] { ++count; });
    }
    // The connection is tied to this object and ends with it, so the lambda can't write to a count
    // that is gone.
    QObject context;
    int count = 0;
};

TEST(ZoomPanTest, WheelZoomsAboutThePointerUntilTheLimits) {
    ZoomPanManager m;
    m.setTranslation({10, 20});
    const QPointF pointer(110, 70);
    // The canvas point below the pointer: (110 - 10, 70 - 20) / 1 = (100, 50). Zooming must keep
    // it there, so at 1.2 the translation becomes (110 - 120, 70 - 60) = (-10, 10).
    const QPointF under = (pointer - m.translation()) / m.scale();
    m.handleMouseWheel({0, -100}, pointer);
    EXPECT_DOUBLE_EQ(m.scale(), 1.2);
    EXPECT_EQ((pointer - m.translation()) / m.scale(), under);
    // A step in multiplies by 1.2 and a step out by 0.8, so one of each gives 0.96 and not 1.
    m.handleMouseWheel({0, 100}, pointer);
    EXPECT_DOUBLE_EQ(m.scale(), 0.96);
    EXPECT_EQ(m.transform().map(QPointF(1, 1)), m.translation() + QPointF(0.96, 0.96));

    for (double limit : {ZoomPanManager::maxScale, ZoomPanManager::minScale}) {
        // Overshoots on both sides before landing on the limit, so the check starts from exactly
        // that scale whatever came before.
        m.setZoom(limit * 3);
        m.setZoom(limit / 3);
        m.setZoom(limit);
        EXPECT_DOUBLE_EQ(m.scale(), limit);
        const QPointF pan = m.translation();
        Notices notices(&m, &ZoomPanManager::changed);
        // Turns the wheel outward: further in at the maximum, further out at the minimum. The pan
        // must stay as well, since moving it for a zoom that didn't happen would make the map
        // drift.
        m.handleMouseWheel({0, limit > 1 ? -100.0 : 100.0}, pointer);
        EXPECT_DOUBLE_EQ(m.scale(), limit);
        EXPECT_EQ(m.translation(), pan);
        EXPECT_EQ(notices.count, 0);
    }
}

TEST(ZoomPanTest, PanLimitsKeepTheMapInsideTheMargins) {
    struct Case {
        const char* what;
        QSizeF viewport;
        double margin;
        QPointF push;
        QPointF expected;
    };
    // With a 400 by 300 view and margin 16, x may run from 16 to 400 - 16 - 100 = 284 and y from
    // 16 to 300 - 16 - 50 = 234. In the view 20 wide the margin shrinks to 10 and the ends swap,
    // 20 - 10 - 100 = -100 to 10, so a push to the right stops at 10.
    const QRectF map(0, 0, 100, 50);
    for (const Case& k : std::vector<Case>{
             {"left edge stays a margin from the left", {400, 300}, 16, {-1000, -1000}, {16, 16}},
             {"right edge stays a margin from the right", {400, 300}, 16, {1000, 1000}, {284, 234}},
             {"a tiny view uses half its width", {20, 300}, 16, {1000, 0}, {10, 16}},
             {"a negative margin is none", {400, 300}, -5, {-1000, -1000}, {0, 0}},
         }) {
        ZoomPanManager m;
        m.setPanConstraints(map, k.viewport, k.margin);
        m.handlePanStart();
        m.handlePanUpdate(k.push);
        m.handlePanEnd();
        EXPECT_EQ(m.translation(), k.expected) << k.what;
    }
    // New limits move the translation without a notice; clearing them frees it again.
    ZoomPanManager m;
    // Far outside the coming limits, so that setting them has to move the map.
    m.setTranslation({-500, -500});
    Notices notices(&m, &ZoomPanManager::changed);
    m.setPanConstraints(map, {400, 300}, 16);
    EXPECT_EQ(m.translation(), QPointF(16, 16));
    EXPECT_EQ(notices.count, 0);
    m.clearPanConstraints();
    // Works without handlePanStart(), and being unlimited now it goes from 16 to -84.
    m.handlePanUpdate({-100, 0});
    EXPECT_EQ(m.translation(), QPointF(-84, 16));
    // An empty move is no change, so the count stays at the one notice of the move before.
    m.handlePanUpdate({0, 0});
    EXPECT_EQ(notices.count, 1);
}

TEST(ZoomPanTest, PinchKeepsTheStartPointUnderTheFingers) {
    ZoomPanManager m;
    m.setTranslation({50, 40});
    m.handleScaleUpdate(2, {0, 0}); // no start: nothing
    EXPECT_DOUBLE_EQ(m.scale(), 1);
    const QPointF start(150, 140);
    // The canvas point under the fingers at the start, (100, 100). At scale 2.5 with the fingers
    // at (170, 120) the translation must be (170 - 250, 120 - 250) = (-80, -130).
    const QPointF canvas = (start - m.translation()) / m.scale();
    m.handleScaleStart(start);
    m.handleScaleUpdate(2.5, {170, 120});
    EXPECT_DOUBLE_EQ(m.scale(), 2.5);
    EXPECT_EQ(m.translation() + canvas * m.scale(), QPointF(170, 120));
    // A factor far beyond the range is held at the maximum scale of 5.
    m.handleScaleUpdate(100, {170, 120});
    EXPECT_DOUBLE_EQ(m.scale(), 5.0);
    m.handleScaleEnd();
    // After the end the start point is forgotten, so a stray update does nothing, just as before
    // the first start.
    m.handleScaleUpdate(1, {0, 0});
    EXPECT_DOUBLE_EQ(m.scale(), 5.0);

    // Centring uses the current scale of 5: (100 - 10 * 5, 50 - 10 * 5) = (50, 0).
    m.centerOn({10, 10}, {200, 100});
    EXPECT_EQ(m.translation(), QPointF(50, 0));
    m.reset();
    EXPECT_DOUBLE_EQ(m.scale(), 1);
    EXPECT_EQ(m.translation(), QPointF(0, 0));
}

TEST(SelectionTest, OnlyRealChangesAreReportedAndDisposalIsSilent) {
    int events = 0;
    int notices = 0;
    SelectionManager s([&](const MindMapEventPtr& e) {
        EXPECT_TRUE(std::dynamic_pointer_cast<const SelectNodesEvent>(e));
        // Both counters are equal here because this change has raised neither yet. A notice sent
        // first would make notices one larger.
        EXPECT_EQ(notices, events); // the event goes before the notice
        ++events;
    });
    QObject::connect(&s, &SelectionManager::changed, [&] { ++notices; });
    struct Step {
        std::function<void()> call;
        int events;
        QStringList after;
    };
    // The steps build on each other and the event counts are running totals, so a new step shifts
    // the numbers after it. The order of ids matters: replacing with {"b", "a"} keeps that order
    // and a toggled id goes to the end. dispose() empties the selection but leaves the total at 7.
    const std::vector<Step> steps{
        {[&] { s.clearSelection(); }, 0, {}},
        {[&] { s.selectNode("a"); }, 1, {"a"}},
        {[&] { s.selectNode("a"); }, 1, {"a"}},
        {[&] { s.selectNodes({"a"}); }, 1, {"a"}},
        {[&] {
             s.selectNodes({"b", "a"});
         },
         2,
         {"b", "a"}},
        {[&] { s.toggleSelection("c"); }, 3, {"b", "a", "c"}},
        {[&] { s.toggleSelection("b"); }, 4, {"a", "c"}},
        {[&] { s.removeFromSelection("x"); }, 4, {"a", "c"}},
        {[&] { s.removeFromSelection("a"); }, 5, {"c"}},
        {[&] { s.clearSelection(); }, 6, {}},
        {[&] { s.selectNodes({"d"}); }, 7, {"d"}},
        {[&] { s.dispose(); }, 7, {}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i].call();
        EXPECT_EQ(events, steps[i].events) << "step " << i;
        EXPECT_EQ(s.selectedNodeIds(), steps[i].after) << "step " << i;
    }
    // Also shows that disposal sent no notice, as the event total stayed at 7.
    EXPECT_EQ(notices, events);
}

// ---- The controller's view commands ----

// A root of a fixed outer size: 14 characters of 10 make the 200-wide default.
NodePtr sizedRoot(NodeList children = {}) {
    NodeData::Fields f;
    f.style = NodeStyle{.width = 200};
    return makeNode("root", QString(14, QLatin1Char('r')), std::move(children), f);
}

// Works out the expected bounds with a layout engine of its own, from a copy of the data with the
// given root put in. Passing a subtree gives the bounds that focus mode should show, without
// touching the controller's data.
QRectF freshBounds(const MindMapData& data, const NodePtr& root) {
    MindMapData shown = data;
    shown.nodeData = root;
    LayoutEngine engine;
    return calculateMindMapBounds(shown, engine.calculateLayout(*root, data.theme, data.direction));
}

// The members are built before the test body and destroyed after it, so a controller made in a
// test lives wholly within the stepped clock's lifetime.
class ViewCommandsTest : public ::testing::Test {
protected:
    FixedText text;
    SteppedEngineClock clock;
};

TEST_F(ViewCommandsTest, FitNeverEnlargesAndCentresTheMap) {
    MindMapController c(document(sizedRoot()));
    const QRectF bounds = freshBounds(c.data(), c.data().nodeData);
    ASSERT_GT(bounds.width(), 0);
    c.fitToView(0); // no viewport yet: a reset
    EXPECT_DOUBLE_EQ(c.getZoom(), 1);

    struct Case {
        const char* what;
        QSizeF viewport;
        double zoom;
    };
    // Fitting leaves 100 of each viewport dimension free and takes the smaller ratio, at most 1.
    // The first case gives half the width and the full height, so min(0.5, 1) = 0.5; the second
    // would allow 3 and is held at 1.
    for (const Case& k : std::vector<Case>{
             {"twice the available size", {100 + bounds.width() / 2, 100 + bounds.height()}, 0.5},
             {"already fits", {100 + bounds.width() * 3, 100 + bounds.height() * 3}, 1.0},
         }) {
        c.setViewportSize(k.viewport);
        c.fitToView();
        // The animation is waiting on one timer, which has to be gone once it finishes; a leftover
        // would keep stepping.
        EXPECT_EQ(clock.clock.pendingTimers(), 1) << k.what;
        clock.advance(400);
        EXPECT_DOUBLE_EQ(c.getZoom(), k.zoom) << k.what;
        const QPointF centre(k.viewport.width() / 2, k.viewport.height() / 2);
        EXPECT_EQ(c.zoomPanManager().transform().map(bounds.center()), centre) << k.what;
        EXPECT_EQ(clock.clock.pendingTimers(), 0) << k.what;
    }
}

TEST_F(ViewCommandsTest, ZeroDurationOrNoAnimationsApplyAtOnce) {
    MindMapController c(document(sizedRoot()));
    const QRectF bounds = freshBounds(c.data(), c.data().nodeData);
    // The same size as the half-scale case above, so 0.5 is the expected zoom for both calls
    // below.
    c.setViewportSize(QSizeF(100 + bounds.width() / 2, 100 + bounds.height()));
    c.fitToView(0);
    EXPECT_DOUBLE_EQ(c.getZoom(), 0.5);
    EXPECT_EQ(clock.clock.pendingTimers(), 0);

    c.setViewAnimationsEnabled(false);
    // The duration comes first, then the zoom. With animations off the 200 is ignored and the zoom
    // is there on return.
    c.setZoom(200, 2);
    EXPECT_DOUBLE_EQ(c.getZoom(), 2);
    c.fitToView(300);
    EXPECT_DOUBLE_EQ(c.getZoom(), 0.5);
    EXPECT_EQ(clock.clock.pendingTimers(), 0);
}

TEST_F(ViewCommandsTest, AnimationEasesAndASecondOneContinuesFromTheFirst) {
    MindMapController c(document(sizedRoot()));
    c.setViewportSize(QSizeF(800, 600));
    const QPointF centre(400, 300);
    const QPointF underCentre = c._screenToCanvas(centre);
    c.setZoom(320, 3);
    EXPECT_DOUBLE_EQ(c.getZoom(), 1); // the first step is the start
    // 48 of 320 ms is 15 percent of the time. A linear run would stand at 1.3, and 0.3 is over a
    // quarter of the middle's gain of about 1, so the check below fails without easing.
    clock.advance(48);
    const double early = c.getZoom();
    clock.advance(112);
    const double middle = c.getZoom();
    EXPECT_GT(early, 1);
    EXPECT_LT(early - 1, (middle - 1) / 4); // slow at the start
    EXPECT_NEAR(middle, 2, 0.01);           // half way at half time
    // Checked in mid-flight: the canvas point at the viewport centre has to hold at each stage,
    // not just at the end.
    EXPECT_NEAR((centre - c.zoomPanManager().translation()).x() / c.getZoom(), underCentre.x(), 1e-9);

    c.setZoom(200, 0.5); // ends the first at its current state
    EXPECT_DOUBLE_EQ(c.getZoom(), middle);
    clock.advance(300);
    EXPECT_DOUBLE_EQ(c.getZoom(), 0.5);
    // More time after the end must not bring back the first animation, which was heading for 3.
    clock.advance(300);
    EXPECT_DOUBLE_EQ(c.getZoom(), 0.5);
    EXPECT_EQ(c._screenToCanvas(centre), underCentre);
}

TEST_F(ViewCommandsTest, CancelledAnimationsMakeNoFurtherStep) {
    MindMapController c(document(sizedRoot()));
    c.setViewportSize(QSizeF(800, 600));
    c.setZoom(300, 3);
    clock.advance(64);
    c.cancelViewAnimation();
    const double stopped = c.getZoom();
    clock.advance(500);
    EXPECT_DOUBLE_EQ(c.getZoom(), stopped);
    const QPointF pan = c.zoomPanManager().translation();
    // Starts an animated centring that is cancelled before the clock moves, so neither zoom nor
    // pan may change.
    c.centerView();
    c.setViewAnimationsEnabled(false); // turning animations off cancels too
    clock.advance(500);
    EXPECT_DOUBLE_EQ(c.getZoom(), stopped);
    EXPECT_EQ(c.zoomPanManager().translation(), pan);
}

TEST_F(ViewCommandsTest, WithoutAViewportOnlyAnInstantZoomActs) {
    MindMapController c(document(sizedRoot()));
    c.zoomPanManager().setTranslation({30, 40});
    // An animated zoom has no centre to hold without a viewport, so it is dropped and the zoom
    // stays 1. The same call with duration 0 does act.
    c.setZoom(200, 2);
    clock.advance(500);
    EXPECT_DOUBLE_EQ(c.getZoom(), 1);
    c.setZoom(0, 2);
    EXPECT_DOUBLE_EQ(c.getZoom(), 2);
    EXPECT_EQ(c.zoomPanManager().translation(), QPointF(30, 40)); // about the origin's screen position
    // Without a viewport there is nothing to centre in, so this falls back to a reset of both zoom
    // and pan.
    c.centerView();
    EXPECT_DOUBLE_EQ(c.getZoom(), 1);
    EXPECT_EQ(c.zoomPanManager().translation(), QPointF(0, 0));
}

TEST_F(ViewCommandsTest, FocusModeFitsAndCentresTheFocusedSubtree) {
    NodeList branch;
    for (int i = 0; i < 6; ++i)
        branch.push_back(makeNode(QStringLiteral("a%1").arg(i), QStringLiteral("子%1").arg(i)));
    NodeList mains{makeNode("a", "主题甲", std::move(branch))};
    // The many long main nodes make the whole map much taller than the branch of a.
    for (int i = 0; i < 24; ++i)
        mains.push_back(makeNode(QStringLiteral("m%1").arg(i), QString(20, QChar(u'长'))));
    MindMapController c(document(sizedRoot(std::move(mains))));
    const NodePtr a = c.data().nodeData->children().front();
    const QRectF whole = freshBounds(c.data(), c.data().nodeData);
    const QRectF focused = freshBounds(c.data(), a);
    // Keeps the test meaningful: if both bounds were alike, fitting the whole map by mistake would
    // pass too.
    ASSERT_LT(focused.height() * 1.5, whole.height());

    // Exactly the focused bounds plus the 100 that fitting keeps free, so the focused zoom is 1
    // and the whole map needs less.
    const QSizeF viewport(100 + focused.width(), 100 + focused.height());
    const QPointF centre(viewport.width() / 2, viewport.height() / 2);
    c.setViewportSize(viewport);
    c.focusNode("a");
    c.fitToView(0);
    EXPECT_DOUBLE_EQ(c.getZoom(), 1.0);
    EXPECT_EQ(c.zoomPanManager().transform().map(focused.center()), centre);

    // Puts the view somewhere else, at a scale of its own, to show that centring moves the map but
    // keeps the zoom.
    c.zoomPanManager().setZoom(0.8);
    c.zoomPanManager().setTranslation({0, 0});
    c.centerView();
    clock.advance(400);
    EXPECT_DOUBLE_EQ(c.getZoom(), 0.8);
    EXPECT_EQ(c.zoomPanManager().transform().map(focused.center()), centre);

    c.exitFocusMode();
    c.fitToView(0);
    EXPECT_LT(c.getZoom(), 1.0);
    EXPECT_EQ(c.zoomPanManager().transform().map(whole.center()), centre);

    // A focused node that went away leaves the whole map in view, as the painter draws it.
    c.focusNode("a");
    c.removeNode("a");
    c.fitToView(0);
    const QRectF rest = freshBounds(c.data(), c.data().nodeData);
    EXPECT_EQ(c.zoomPanManager().transform().map(rest.center()), centre);
}

} // namespace
} // namespace mindmap::test
