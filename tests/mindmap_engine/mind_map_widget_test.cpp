// The interactive view: first view and viewport, routing of mouse, wheel and keys, events to
// the host, merged layouts, hover and cursors, view drift, accessibility and a rendered frame.
#include "controller_kit.h"
#include "mind_map_test_kit.h"
#include "view_kit.h"
#include "mindmap_engine/src/widgets/mind_map_widget.h"
#include "mindmap_engine/src/widgets/mind_map_widget_accessible.h"
#include "support/coro.h"
#include "support/png_capture.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QStyleHints>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace mindmap::test {
namespace {

// Shows a real MindMapWidget on a controller, sends it Qt input events and checks the controller's
// state, the events passed to the host and the view's counters of layouts and paints. Changes are
// gathered and applied with the next frame, so a test calls settle before it reads a layout or an
// event that follows from a change. Time comes from a stepped clock, which makes click intervals
// and long presses exact. The tests at the end feed the gesture recogniser directly, without a
// widget, and compare its calls as text.
NodePtr widgetTree() {
    NodeList big;
    for (int i = 0; i < 12; ++i)
        big.push_back(node(QStringLiteral("a%1").arg(i)));
    return node("root", {node("a", std::move(big)), node("b", {node("b1")}), node("c")});
}

class MindMapWidgetTest : public ::testing::Test {
protected:
    explicit MindMapWidgetTest(MindMapData data = document(widgetTree())) : controller(std::move(data)) {}

    // Kept out of the constructor so that a test can choose the size, or prepare the controller,
    // before the view exists.
    void create(QSize size = {800, 600}) {
        // The host callback stores only the names of events, in the order of arrival.
        widget = std::make_unique<MindMapWidget>(
            controller.data(), MindMapConfig{}, [this](const MindMapEventPtr& e) { hostEvents.push_back(EventLog::nameOf(*e)); },
            &controller);
        widget->resize(size);
        widget->show();
        // With an empty size the first view never becomes ready, so waiting for it would fail.
        if (size.width() > 0 && size.height() > 0) {
            ASSERT_TRUE(settleUntil([&] { return widget->initialViewReady(); }));
        }
        settle();
    }
    // Turns the centre of a node's box from canvas into widget coordinates. The node must be laid
    // out, and the point is valid only until the next pan, zoom or layout, so ask again after each
    // of these.
    QPoint centreOf(const QString& id) const {
        const NodeLayout* layout = widget->nodeLayouts()->find(id);
        return widget->viewTransform().map(layout->bounds().center()).toPoint();
    }
    QPointF translation() { return controller.zoomPanManager().translation(); }
    // Angle and pixel deltas are passed separately because the view treats them differently: a
    // wheel reports angles, a trackpad pixels.
    void wheel(QPoint angle, QPoint pixels = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
               QPointF at = {100, 100}) {
        QWheelEvent event(at, widget->mapToGlobal(at), pixels, angle, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(widget.get(), &event);
    }
    int count(const std::string& name) const { return static_cast<int>(std::count(hostEvents.begin(), hostEvents.end(), name)); }

    // Members are destroyed from the last to the first, so the view goes while the controller and
    // the event list its callback writes to still exist.
    SteppedEngineClock clock;
    MindMapController controller;
    std::vector<std::string> hostEvents;
    std::unique_ptr<MindMapWidget> widget;
};

TEST_F(MindMapWidgetTest, HiddenUntilTheFirstSizeThenFittedOnce) {
    create({0, 0});
    EXPECT_FALSE(widget->initialViewReady()); // a zero size keeps the map hidden
    widget->hide();
    // Gives the hidden view a usable size without letting it take its first fit, which is the
    // state the next checks look at.
    widget->resize(800, 600);
    // Before the first synchronisation only the background is painted and clicks reach nothing.
    const QImage blank = widget->grab().toImage();
    // Counts sampled pixels that differ from the white background; every third one in both
    // directions is enough to hit a node.
    int painted = 0;
    for (int y = 0; y < blank.height(); y += 3)
        for (int x = 0; x < blank.width(); x += 3)
            painted += blank.pixelColor(x, y) != QColor(Qt::white);
    EXPECT_EQ(painted, 0);
    QTest::mouseClick(widget.get(), Qt::LeftButton, {}, {400, 300});
    EXPECT_TRUE(controller.getSelectedNodeIds().isEmpty());

    widget->show();
    ASSERT_TRUE(settleUntil([&] { return widget->initialViewReady(); }));
    EXPECT_NE(widget->grab().toImage().pixelColor(centreOf("root")), QColor(Qt::white));
    // Fitted means that the box of every laid-out node lies within the widget once it is mapped to
    // the screen.
    for (const auto& [id, layout] : widget->nodeLayouts()->entries())
        EXPECT_TRUE(QRectF(widget->rect()).contains(widget->viewTransform().mapRect(layout.bounds()))) << id.toStdString();
    ASSERT_TRUE(controller.viewportSize());
    EXPECT_EQ(*controller.viewportSize(), QSizeF(800, 600));

    // Later sizes refresh the viewport only: the map is not fitted again.
    controller.setZoom(0, 1.7);
    // The zoom was set by hand just before, so another fit would be noticed by the change from
    // 1.7.
    widget->resize(900, 640);
    ASSERT_TRUE(settleUntil([&] { return controller.viewportSize() == QSizeF(900, 640); }));
    EXPECT_DOUBLE_EQ(controller.getZoom(), 1.7);
    EXPECT_EQ(*controller.zoomPanManager().constraintViewportSize(), QSizeF(900, 640));
}

// The first view costs one layout and one painted frame: the fit reads the view's layout, and
// changes flushed while painting ask for no second frame. It fits as a fresh layout would.
TEST_F(MindMapWidgetTest, TheFirstViewLaysOutAndPaintsOnce) {
    create();
    EXPECT_EQ(widget->fullLayoutCount(), 1);
    // The controller counts the layouts it has to run itself; zero means that the fit used the one
    // the view already had.
    EXPECT_EQ(controller.ownLayoutCount(), 0);
    EXPECT_EQ(widget->mapPaintCount(), 1);

    // A controller without a view has no layout to borrow and computes one, which gives an
    // independent result to compare with.
    MindMapController headless(controller.data());
    headless.setViewportSize(QSizeF(800, 600));
    headless.fitToView(0);
    EXPECT_EQ(headless.ownLayoutCount(), 1);
    EXPECT_DOUBLE_EQ(controller.getZoom(), headless.getZoom());
    EXPECT_EQ(translation(), headless.zoomPanManager().translation());

    // An edit's width limit changes the layout: fitting then lays the map out afresh.
    controller.requestNodeEdit("c");
    // The edit opens with a later frame, and its width limit is in force only then.
    ASSERT_TRUE(settleUntil([&] { return widget->editingNodeId().has_value(); }));
    controller.fitToView(0);
    EXPECT_EQ(controller.ownLayoutCount(), 1);
}

// A frame prepared on the pool shows exactly what a live paint shows, once; a change after it
// is painted live.
TEST_F(MindMapWidgetTest, APreparedFrameMatchesTheLiveOneAndGoesStaleOnAChange) {
    create();
    tvlo::test::runSync(widget->prepareFrame());
    const QImage prepared = widget->grab().toImage();
    // The counter rises only when a paint used a prepared frame, so it tells the two kinds of
    // paint apart even though the pictures are equal.
    EXPECT_EQ(widget->preparedFramesShown(), 1);
    const QImage live = widget->grab().toImage();
    // Still 1: a prepared frame is used up by the paint that shows it.
    EXPECT_EQ(widget->preparedFramesShown(), 1);
    EXPECT_EQ(prepared, live);

    tvlo::test::runSync(widget->prepareFrame());
    // Changes what the view should show after the frame was prepared but before it is painted.
    controller.selectionManager().selectNode("b");
    const QImage selected = widget->grab().toImage();
    // The outdated frame was not shown; the picture with the selection comes from a live paint.
    EXPECT_EQ(widget->preparedFramesShown(), 1);
    EXPECT_NE(selected, live);
}

TEST_F(MindMapWidgetTest, ANewControllerHidesAndFitsAgain) {
    create();
    EXPECT_TRUE(controller.viewAnimationsEnabled()); // on until the reduced-motion flag is passed
    // Set on the view before the controller is exchanged, to show that the flag is passed on to
    // the next controller as well.
    widget->setAnimationsDisabled(true);
    EXPECT_FALSE(controller.viewAnimationsEnabled());
    MindMapController other(document(node("r2", {node("x")})));
    // A zoom that no fit of two nodes would keep, so a smaller value later proves that the new map
    // was fitted.
    other.setZoom(0, 4);
    widget->setController(&other);
    EXPECT_FALSE(other.viewAnimationsEnabled());
    EXPECT_FALSE(widget->initialViewReady());
    ASSERT_TRUE(settleUntil([&] { return widget->initialViewReady(); }));
    EXPECT_LT(other.getZoom(), 4);
    EXPECT_TRUE(widget->nodeLayouts()->contains("x"));
    // The keyboard now drives the new controller.
    other.selectionManager().selectNode("x");
    QTest::keyClick(widget.get(), Qt::Key_Tab);
    // Tab adds a child to the selected node, here in the new controller, while the old document
    // keeps its three topics.
    EXPECT_EQ(findNode(*other.data().nodeData, "x")->children().size(), 1u);
    EXPECT_EQ(controller.data().nodeData->children().size(), 3u);
    // The hooks moved with the view: the old controller no longer reaches it.
    controller.toggleNodeExpanded("a");
    other.toggleNodeExpanded("r2");
    EXPECT_NO_FATAL_FAILURE(settle());
    // The view must go before the end of the test: other is a local object and would be destroyed
    // ahead of the fixture's widget, which points to it.
    widget.reset();
}

TEST_F(MindMapWidgetTest, PanMarginFollowsMapPaddingWithinLimits) {
    // The margin equals the padding within 16 and 64: 8 is raised to 16, 30 is kept and 100 is cut
    // to 64.
    for (const auto& [padding, margin] : {std::pair{8.0, 16.0}, {30.0, 30.0}, {100.0, 64.0}}) {
        MindMapTheme theme = MindMapTheme::light();
        theme.variables.mapPadding = Insets::all(padding);
        controller.setTheme(theme);
        // The first round builds the view with the padding already set; the later ones change the
        // theme under a living view, so both ways are covered.
        if (!widget)
            create();
        settle();
        EXPECT_DOUBLE_EQ(controller.zoomPanManager().panMargin(), margin) << padding;
    }
}

// A small view on an enlarged map, for tests that measure how far the map moves. Without room to
// pan, the limits would swallow part of the movement.
class MindMapWidgetInputTest : public MindMapWidgetTest {
protected:
    void SetUp() override {
        create({300, 200});
        controller.setZoom(0, 2.5); // larger than the view, so the pan limits leave room
        settle();
    }
};

TEST_F(MindMapWidgetInputTest, WheelPansByTheNegatedDeltaAndZoomsWithControl) {
    QPointF before = translation();
    // One wheel notch is an angle of 120 and moves the map by 100 pixels in the same direction as
    // its sign.
    wheel({0, -120});
    EXPECT_NEAR(translation().y() - before.y(), -100, 1e-6);
    before = translation();
    // Pixel deltas are taken as they are, one to one.
    wheel({0, 0}, {0, 37});
    EXPECT_NEAR(translation().y() - before.y(), 37, 1e-6);
    before = translation();
    wheel({-120, 0});
    EXPECT_NEAR(translation().x() - before.x(), -100, 1e-6);

    const double zoom = controller.getZoom();
    const QPointF pointer(120, 90);
    // Remembers which point of the map lies under the pointer, so that the zoom can be shown to
    // keep it there.
    const QPointF canvasUnderPointer = controller.zoomPanManager().transform().inverted().map(pointer);
    wheel({0, 120}, {}, Qt::ControlModifier, pointer);
    // One notch multiplies the zoom by 1.2, from 2.5 to 3, with 5 as the upper limit.
    EXPECT_NEAR(controller.getZoom(), std::min(zoom * 1.2, 5.0), 1e-9);
    EXPECT_LT(QLineF(controller.zoomPanManager().transform().map(canvasUnderPointer), pointer).length(), 1e-6);
    EXPECT_EQ(*controller.viewportSize(), QSizeF(300, 200));
}

TEST_F(MindMapWidgetInputTest, RightDragPansWithoutSelecting) {
    const QPoint at = centreOf("root");
    const QPointF before = translation();
    QTest::mousePress(widget.get(), Qt::RightButton, {}, at);
    // Starts on a node on purpose: the right button has to pan even there, by exactly the distance
    // the mouse moved, and leave the selection empty.
    QTest::mouseMove(widget.get(), at + QPoint(-30, -20));
    QTest::mouseRelease(widget.get(), Qt::RightButton, {}, at + QPoint(-30, -20));
    EXPECT_NEAR(translation().x() - before.x(), -30, 1e-6);
    EXPECT_NEAR(translation().y() - before.y(), -20, 1e-6);
    EXPECT_TRUE(controller.getSelectedNodeIds().isEmpty());
}

TEST_F(MindMapWidgetInputTest, SpaceDragPansAndControlClickAddsToTheSelection) {
    QTest::mouseClick(widget.get(), Qt::LeftButton, {}, centreOf("root"));
    EXPECT_EQ(controller.getSelectedNodeIds(), QStringList{"root"});

    QTest::keyPress(widget.get(), Qt::Key_Space);
    EXPECT_TRUE(widget->spaceHeld());
    // Taken anew, not reused from the click, in case the view has moved since.
    const QPoint at = centreOf("root");
    const QPointF before = translation();
    QTest::mousePress(widget.get(), Qt::LeftButton, {}, at);
    QTest::mouseMove(widget.get(), at + QPoint(20, 0));
    QTest::mouseMove(widget.get(), at + QPoint(40, 0));
    QTest::mouseRelease(widget.get(), Qt::LeftButton, {}, at + QPoint(40, 0));
    QTest::keyRelease(widget.get(), Qt::Key_Space);
    // Only a lower bound is checked, as the point here is that the drag pans at all while space is
    // held.
    EXPECT_GT(translation().x() - before.x(), 20);
    // The drag began on the root and ended elsewhere without moving the node or changing the
    // selection.
    EXPECT_EQ(controller.getSelectedNodeIds(), QStringList{"root"});

    controller.setZoom(0, 1);
    // At a zoom of 2.5 the node c may lie outside the small view; fitting brings it where it can
    // be clicked.
    controller.fitToView(0);
    settle();
    QTest::keyPress(widget.get(), Qt::Key_Control);
    // The click itself carries no modifier, so the selection can only grow because the view
    // remembers the key that is held.
    QTest::mouseClick(widget.get(), Qt::LeftButton, {}, centreOf("c"));
    QTest::keyRelease(widget.get(), Qt::Key_Control);
    const QStringList selected = controller.getSelectedNodeIds();
    // Compared as sets, since the order of the selected ids does not matter here.
    EXPECT_EQ(QSet<QString>(selected.begin(), selected.end()), (QSet<QString>{"root", "c"}));
}

TEST_F(MindMapWidgetInputTest, TwoFingersPinchZoomsAboutTheirCentre) {
    const double zoom = controller.getZoom();
    auto* device = QTest::createTouchDevice();
    // The fingers start 80 apart and end 40 apart around the same centre at 150, so the scale is
    // 0.5 and the zoom goes from 2.5 to 1.25.
    QTest::touchEvent(widget.get(), device).press(0, {110, 100}).press(1, {190, 100});
    QTest::touchEvent(widget.get(), device).move(0, {130, 100}).move(1, {170, 100});
    QTest::touchEvent(widget.get(), device).release(0, {130, 100}).release(1, {170, 100});
    EXPECT_NEAR(controller.getZoom(), zoom * 0.5, 1e-6);
    // Neither finger may be taken for a tap on a node.
    EXPECT_TRUE(controller.getSelectedNodeIds().isEmpty());
}

TEST_F(MindMapWidgetInputTest, FocusLossClearsHeldSpaceAndControl) {
    QTest::keyPress(widget.get(), Qt::Key_Space);
    QTest::keyPress(widget.get(), Qt::Key_Control);
    ASSERT_TRUE(widget->spaceHeld() && widget->multiSelectKeyHeld());
    // When the window loses focus, the key releases go elsewhere. Without this reset the view
    // would go on panning or adding to the selection with no key held.
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(widget.get(), &out);
    EXPECT_FALSE(widget->spaceHeld());
    EXPECT_FALSE(widget->multiSelectKeyHeld());
}

TEST_F(MindMapWidgetTest, TwoClicks299MsApartBeginOneEditAndNoShortcutsWhileEditing) {
    create();
    const QPoint at = centreOf("b");
    QTest::mouseClick(widget.get(), Qt::LeftButton, {}, at);
    // Moves the stepped clock, not real time, so the interval between the clicks is exact however
    // slow the machine is.
    clock.advance(299);
    QTest::mousePress(widget.get(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(widget.get(), Qt::LeftButton, {}, at);
    // Qt's own double-click event after the second click is one press more.
    QTest::mouseDClick(widget.get(), Qt::LeftButton, {}, at);
    settle();
    EXPECT_EQ(count("BeginEditEvent"), 1);
    ASSERT_EQ(widget->editingNodeId(), std::optional<QString>("b"));

    // While the editor is open these keys belong to the text. The edited node b is one of the
    // counted children, so deleting it would lower the number.
    const auto childrenBefore = controller.data().nodeData->children().size();
    QTest::keyClick(widget.get(), Qt::Key_Tab);
    QTest::keyClick(widget.get(), Qt::Key_Delete);
    QTest::keyPress(widget.get(), Qt::Key_Space);
    EXPECT_EQ(controller.data().nodeData->children().size(), childrenBefore);
    EXPECT_FALSE(widget->spaceHeld());
}

TEST_F(MindMapWidgetTest, AMovePastTheDragDistanceDragsTheNode) {
    create();
    const QPoint from = centreOf("c");
    const QPoint to = centreOf("b");
    QTest::mousePress(widget.get(), Qt::LeftButton, {}, from);
    // Two pixels past the system's drag distance, the least that turns a press into a drag.
    QTest::mouseMove(widget.get(), from + QPoint(0, QApplication::styleHints()->startDragDistance() + 2));
    // The painter knows the dragged node as soon as the drag begins, before any target is reached.
    EXPECT_EQ(widget->currentPainter().inputs().draggedNodeId, std::optional<QString>("c"));
    QTest::mouseMove(widget.get(), to);
    QTest::mouseRelease(widget.get(), Qt::LeftButton, {}, to);
    settle();
    EXPECT_FALSE(widget->currentPainter().inputs().draggedNodeId);
    // Looked up in the controller's current data after the drop, where c should now be a child of
    // b.
    const NodeData* b = findNode(*controller.data().nodeData, "b");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(std::any_of(b->children().begin(), b->children().end(), [](const NodePtr& n) { return n->id() == "c"; }));
}

TEST_F(MindMapWidgetTest, EveryEventReachesTheHostOnceInOrder) {
    create();
    // Drops the events of the first view, so that the comparisons below start from an empty list.
    hostEvents.clear();
    controller.requestNodeEdit("c");
    EXPECT_FALSE(widget->editingNodeId()); // opened after the frame
    settle();
    EXPECT_EQ(widget->editingNodeId(), std::optional<QString>("c"));
    EXPECT_EQ(hostEvents, std::vector<std::string>{"BeginEditEvent"});

    hostEvents.clear();
    // A second listener directly at the controller; its list is the reference for what the host
    // should have received.
    EventLog emitted(controller);
    // Two equal events in a row must both arrive, not be merged into one.
    controller.emitEvent(std::make_shared<const SelectNodesEvent>());
    controller.emitEvent(std::make_shared<const SelectNodesEvent>());
    // Without a topic the new node goes straight into editing, which accounts for the single
    // BeginEditEvent counted at the end.
    controller.addChildNode("c"); // node operation, selection and an edit of the new node
    controller.toggleNodeExpanded("a");
    settle();
    ASSERT_EQ(std::vector<std::string>(hostEvents.begin(), hostEvents.begin() + 2),
              (std::vector<std::string>{"SelectNodesEvent", "SelectNodesEvent"}));
    EXPECT_EQ(hostEvents, emitted.events);
    EXPECT_EQ(count("BeginEditEvent"), 1);
}

TEST_F(MindMapWidgetTest, LayoutsRunOncePerFrameAndOnlyWhenTheirInputsChange) {
    create();
    int layouts = widget->fullLayoutCount();
    // All of these happen before a frame is due, so they share one layout however many there are.
    for (int i = 0; i < 300; ++i)
        controller.addChildNode("b", QStringLiteral("粘贴"));
    settle();
    EXPECT_EQ(widget->fullLayoutCount(), layouts + 1);
    // The 300 new nodes and b1, so the single layout did not come from lost changes.
    EXPECT_EQ(findNode(*controller.data().nodeData, "b")->children().size(), 301u);
    EXPECT_TRUE(widget->nodeLayouts()->size() > 300);

    layouts = widget->fullLayoutCount();
    // A selection changes the picture but no box, so it must not cost a layout.
    controller.selectionManager().selectNode("b");
    settle();
    EXPECT_EQ(widget->fullLayoutCount(), layouts);
    // A new host document with the same root id and child count leaves the layout alone.
    MindMapData same = controller.data();
    same.nodeData = same.nodeData->copyWith({.topic = QStringLiteral("改名")});
    widget->setData(same);
    settle();
    EXPECT_EQ(widget->fullLayoutCount(), layouts);

    // Each entry changes one input of the layout and must cost exactly one run. The changes are
    // not undone, so every entry starts from the state the previous ones left.
    const struct {
        const char* what;
        std::function<void()> change;
    } relayouts[] = {
        {"direction", [&] { controller.setLayoutDirection(LayoutDirection::right); }},
        {"theme",
         [&] {
             MindMapTheme theme = controller.data().theme;
             // Only a colour differs, yet a new theme counts as a changed input.
             theme.variables.bgColor = 0xFF101010;
             controller.setTheme(theme);
         }},
        {"focus mode", [&] { controller.focusNode("a"); }},
        {"node", [&] { controller.addChildNode("c", QStringLiteral("新")); }},
        {"editing node", [&] { controller.requestNodeEdit("c"); }},
    };
    for (const auto& relayout : relayouts) {
        // Read again for each entry, because the total keeps growing.
        layouts = widget->fullLayoutCount();
        relayout.change();
        settle();
        EXPECT_EQ(widget->fullLayoutCount(), layouts + 1) << relayout.what;
    }
}

TEST_F(MindMapWidgetTest, HoverShowsTheIndicatorAndTheClickCursor) {
    create();
    const QRectF b = widget->viewTransform().mapRect(widget->nodeLayouts()->find("b")->bounds());
    // Distances around a node are given in canvas units, so they have to be scaled to become mouse
    // positions.
    const double scale = controller.getZoom();
    // Within 8 canvas units above the box.
    QTest::mouseMove(widget.get(), QPointF(b.center().x(), b.top() - 6 * scale).toPoint());
    EXPECT_EQ(widget->hoveredExpandNodeId(), std::optional<QString>("b"));
    // Above the box only the indicator appears; the pointing hand is kept for the node itself.
    EXPECT_EQ(widget->canvasCursor(), MindMapWidget::CanvasCursor::basic);
    QTest::mouseMove(widget.get(), b.center().toPoint());
    EXPECT_EQ(widget->canvasCursor(), MindMapWidget::CanvasCursor::click);
    EXPECT_EQ(widget->cursor().shape(), Qt::PointingHandCursor);
    // The corner of the view lies away from the nodes, so both indicator and cursor go back to
    // normal.
    QTest::mouseMove(widget.get(), QPoint(2, 2));
    EXPECT_FALSE(widget->hoveredExpandNodeId());
    EXPECT_EQ(widget->canvasCursor(), MindMapWidget::CanvasCursor::basic);

    controller.requestNodeEdit("b");
    settle();
    QTest::mouseMove(widget.get(), centreOf("b"));
    // The node being edited no longer offers a click, so the pointer over it stays the ordinary
    // one.
    EXPECT_EQ(widget->canvasCursor(), MindMapWidget::CanvasCursor::basic);
}

TEST_F(MindMapWidgetTest, FoldingANodeKeepsItWhereItWasOnScreen) {
    create();
    controller.setZoom(0, 2);
    settle();
    // The first pass folds a and the second unfolds it again, so both directions are checked; then
    // b is folded.
    for (const QString& id : {QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("b")}) {
        // Measured on screen and not on the canvas: the layout may move the node, as long as the
        // view's translation makes up for it.
        const QPointF before = widget->viewTransform().map(widget->nodeLayouts()->find(id)->bounds().center());
        controller.toggleNodeExpanded(id);
        settle();
        const QPointF after = widget->viewTransform().map(widget->nodeLayouts()->find(id)->bounds().center());
        // One pixel of difference is allowed for rounding.
        EXPECT_LE(QLineF(before, after).length(), 1.0) << id.toStdString();
    }
}

TEST_F(MindMapWidgetTest, DisposedViewLeavesTheControllerUsable) {
    create();
    widget.reset();
    // The view has to withdraw its hooks from the controller when it is destroyed; the check is
    // that this call runs through and still folds the node.
    controller.toggleNodeExpanded("a"); // would call into the freed view through its hooks
    settle();
    EXPECT_FALSE(findNode(*controller.data().nodeData, "a")->expanded());
}

TEST_F(MindMapWidgetTest, AccessibleChildrenSelectAndEditTheirNode) {
    create();
    QAccessibleInterface* canvas = QAccessible::queryAccessibleInterface(widget.get());
    ASSERT_NE(canvas, nullptr);
    // Every node that is laid out appears as one accessible child of the canvas.
    ASSERT_EQ(canvas->childCount(), static_cast<int>(widget->nodeLayouts()->size()));
    // The order of the children is not assumed, so c is searched by name, and -1 remains if it is
    // not found.
    int cIndex = -1;
    for (int i = 0; i < canvas->childCount(); ++i)
        if (canvas->child(i)->text(QAccessible::Name) == QStringLiteral("c"))
            cIndex = i;
    ASSERT_GE(cIndex, 0);
    QAccessibleActionInterface* actions = canvas->child(cIndex)->actionInterface();
    ASSERT_NE(actions, nullptr);
    // A selection that excludes c, so that pressing it can be shown to replace the selection and
    // not add to it.
    controller.selectionManager().selectNodes({"a", "b"});
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(controller.getSelectedNodeIds(), QStringList{"c"});
    // A long press through accessibility opens the editor, just like a request from the
    // controller, and tells the host once.
    actions->doAction(MindMapWidgetAccessible::longPressAction);
    settle();
    EXPECT_EQ(widget->editingNodeId(), std::optional<QString>("c"));
    EXPECT_EQ(count("BeginEditEvent"), 1);
}

TEST_F(MindMapWidgetTest, RendersTheFittedMapInBothThemes) {
    create({640, 400});
    const QImage light = tvlo::test::capturePng(widget.get(), "mind_map_widget_light");
    // Starts from the light theme and changes only background and text colours, so the map keeps
    // its geometry.
    MindMapTheme dark = MindMapTheme::light();
    dark.variables.bgColor = 0xFF1E1E1E;
    dark.variables.mainBgColor = 0xFF2D2D2D;
    dark.variables.color = 0xFFE0E0E0;
    dark.variables.mainColor = 0xFFE0E0E0;
    controller.setTheme(dark);
    settle();
    const QImage darkImage = tvlo::test::capturePng(widget.get(), "mind_map_widget_dark");
    // The fitted map leaves the corner of the view free, so this pixel shows the theme's plain
    // background.
    EXPECT_EQ(light.pixelColor(2, 2), QColor(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(darkImage.pixelColor(2, 2), QColor(0x1E, 0x1E, 0x1E));
    // Something of the map is drawn at the root's place.
    const QPoint root = centreOf("root");
    EXPECT_NE(light.pixelColor(root), QColor(0xFF, 0xFF, 0xFF));
}

} // namespace
} // namespace mindmap::test

namespace mindmap::test {
namespace {

// What the recogniser reports, one line per call.
struct RecognizedGestures {
    // The callbacks hold a pointer to this object, so it must stay where it was built. They write
    // to calls, which is declared later and therefore exists only once the recogniser has been
    // constructed.
    MindMapGestureRecognizer recognizer{MindMapGestureRecognizer::Sink{
        .tapDown = [this](const TapDetails&) { calls.push_back("down"); },
        .tapUp = [this](const TapDetails& d) { calls.push_back(QStringLiteral("tap %1,%2").arg(d.localPosition.x()).arg(d.localPosition.y())); },
        .secondaryTapUp = [this](const TapDetails&) { calls.push_back("secondary"); },
        .longPressStart = [this](const LongPressDetails&) { calls.push_back("long"); },
        .longPressMoveUpdate = [this](const LongPressDetails&) { calls.push_back("long move"); },
        .longPressEnd = [this](const LongPressDetails&) { calls.push_back("long end"); },
        .scaleStart =
            [this](const ScaleStartDetails& d) {
                // Records the focal point and the number of pointers, which is 1 for a mouse drag
                // and 2 for a pinch.
                calls.push_back(QStringLiteral("start %1,%2 x%3").arg(d.localFocalPoint.x()).arg(d.localFocalPoint.y()).arg(d.pointerCount));
            },
        .scaleUpdate =
            [this](const ScaleUpdateDetails& d) {
                // Two decimals for the scale keep the expected texts free of rounding noise.
                calls.push_back(QStringLiteral("update %1,%2 x%3 s%4")
                                    .arg(d.localFocalPoint.x())
                                    .arg(d.localFocalPoint.y())
                                    .arg(d.pointerCount)
                                    .arg(d.scale, 0, 'f', 2));
            },
        .scaleEnd = [this](const ScaleEndDetails&) { calls.push_back("end"); },
    }};
    QStringList calls;

    // Builds the event as Qt would: a move names no button of its own but lists the held one, and
    // a release lists none as held.
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, at, at, type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
        recognizer.mouseEvent(event);
    }
};

TEST(MindMapGestureRecognizerTest, MouseTapsDragsAndLongPresses) {
    SteppedEngineClock clock;
    const int drag = QGuiApplication::styleHints()->startDragDistance();
    RecognizedGestures g;
    g.mouse(QEvent::MouseButtonPress, {10, 10});
    // Exactly the drag distance still counts as a tap; only a longer move becomes a drag.
    g.mouse(QEvent::MouseMove, {10.0 + drag, 10}); // not past the drag distance
    g.mouse(QEvent::MouseButtonRelease, {10.0 + drag, 10});
    // Qt sends a double click in place of the second press, and the recogniser treats it as an
    // ordinary press.
    g.mouse(QEvent::MouseButtonDblClick, {10, 10});
    g.mouse(QEvent::MouseButtonRelease, {10, 10});
    // The tap is reported at the place of release, not of the press.
    EXPECT_EQ(g.calls, (QStringList{"down", QStringLiteral("tap %1,10").arg(10 + drag), "down", "tap 10,10"}));

    g.calls.clear();
    g.mouse(QEvent::MouseButtonPress, {10, 10});
    g.mouse(QEvent::MouseMove, {30, 10});
    g.mouse(QEvent::MouseMove, {40, 15});
    g.mouse(QEvent::MouseButtonRelease, {40, 15});
    clock.advance(5000); // no long press after a drag
    // The drag starts at the point of the press, so the first update already holds the whole way
    // from 10 to 30.
    EXPECT_EQ(g.calls, (QStringList{"down", "start 10,10 x1", "update 30,10 x1 s1.00", "update 40,15 x1 s1.00", "end"}));

    g.calls.clear();
    g.mouse(QEvent::MouseButtonPress, {10, 10});
    // Just reaching the system's hold interval is enough to start the long press.
    clock.advance(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    // Far beyond the drag distance, but after a long press has begun a move belongs to it and
    // starts no drag.
    g.mouse(QEvent::MouseMove, {50, 10});
    g.mouse(QEvent::MouseButtonRelease, {50, 10});
    // The release ends the long press and is not reported as a tap as well.
    EXPECT_EQ(g.calls, (QStringList{"down", "long", "long move", "long end"}));

    g.calls.clear();
    g.mouse(QEvent::MouseButtonPress, {10, 10}, Qt::RightButton);
    g.mouse(QEvent::MouseButtonRelease, {10, 10}, Qt::RightButton);
    // The right button reports no down of its own kind, only the press and then a secondary tap.
    EXPECT_EQ(g.calls, (QStringList{"down", "secondary"}));
}

TEST(MindMapGestureRecognizerTest, TrackpadPinchScales) {
    SteppedEngineClock clock;
    RecognizedGestures g;
    auto* device = QTest::createTouchDevice();
    auto native = [&](Qt::NativeGestureType type, double value) {
        // The same position serves as local, scene and global one, since no window is involved.
        // The value is the change in scale since the last event.
        QNativeGestureEvent event(type, device, 2, {50, 60}, {50, 60}, {50, 60}, value, {});
        g.recognizer.nativeGestureEvent(event);
    };
    native(Qt::BeginNativeGesture, 0);
    native(Qt::ZoomNativeGesture, 0.1);
    native(Qt::ZoomNativeGesture, 0.1);
    native(Qt::EndNativeGesture, 0);
    // The changes multiply: 1.1 after the first event and 1.1 × 1.1 = 1.21 after the second. A
    // trackpad pinch counts as two pointers.
    EXPECT_EQ(g.calls, (QStringList{"start 50,60 x2", "update 50,60 x2 s1.10", "update 50,60 x2 s1.21", "end"}));
}

} // namespace
} // namespace mindmap::test
