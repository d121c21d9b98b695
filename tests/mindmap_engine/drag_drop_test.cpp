// Node drag and drop: drop targets under the pointer, the throttled search and its
// notifications, and the moves a drop makes.
#include "input_kit.h"
#include "mind_map_test_kit.h"
#include "mindmap_engine/src/interaction/drag_manager.h"
#include "mindmap_engine/src/utils/tree_utils.h"

#include <gtest/gtest.h>

namespace mindmap::test {
namespace {

// c is collapsed with a hidden child.
NodePtr dragTree() {
    // The child order a, b, c is the baseline for the move tests below, which compare whole child
    // lists as strings.
    return node("root", {node("a", {node("a1")}), node("b"), node("c", {node("c1")}, false)});
}

// Joins the ids of the direct children in document order, so one string comparison checks both
// which nodes are there and their order. The id must exist in the document, because the lookup
// result is used directly.
std::string dropChildIds(const MindMapController& c, const QString& id) {
    QStringList ids;
    for (const NodePtr& child : TreeUtils::_findNode(*c.data().nodeData, id)->children())
        ids << child->id();
    return ids.join(' ').toStdString();
}

// Each call uses a fresh DragManager, so no target carries over between cases. The target is
// resolved directly rather than through updateDrag, which keeps the throttle out of these checks.
std::string targetAt(const QString& dragged, QPointF point, const QTransform& transform = {}) {
    const NodePtr root = dragTree();
    DragManager drag;
    drag.startDrag(dragged, point);
    drag.resolveDropTargetNow(stackedLayouts(), transform, *root);
    if (!drag.dropTargetNodeId())
        return "none";
    // A target without an insert type would read as "a ?" and fail the comparison with a readable
    // message.
    return (*drag.dropTargetNodeId() + " " + drag.dropInsertType().value_or("?")).toStdString();
}

TEST(DropTargetTest, PointerPlacesTheDropAroundTheNearestBox) {
    struct Case {
        const char* what;
        QString dragged;
        QPointF point;
        std::string expected;
    };
    // The band above a box includes its limit: with a's top at -100, y = -112 still counts and
    // -112.5 does not. At y = -64 the pointer is 6 below a's bottom (-70) and 10 above b's top
    // (-54), so a wins, unless a itself is dragged and therefore cannot be a target.
    const Case cases[] = {
        {"12 above the top, within the width", "c", {240, -112}, "a before"},
        {"12.5 above the top", "c", {240, -112.5}, "none"},
        {"on the right edge", "c", {280, -90}, "a in"},
        {"on the top edge", "c", {240, -100}, "a in"},
        {"on the bottom edge", "c", {240, -70}, "a in"},
        {"6 below the upper of two boxes 16 apart", "c", {240, -64}, "a after"},
        {"10 above the lower one beats nothing else", "a", {240, -64}, "b before"},
        {"past the right edge", "c", {280.5, -90}, "none"},
        {"the root is dragged", "root", {240, -90}, "none"},
        {"over the dragged node's own descendant", "a", {440, -90}, "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(targetAt(c.dragged, c.point), c.expected) << c.what;
    // The pointer is a screen position: at zoom 2 the map point is half of it.
    QTransform zoom;
    zoom.scale(2, 2);
    // 480 / 2 = 240 and -224 / 2 = -112, the point of the first case, so the same answer must come
    // back.
    EXPECT_EQ(targetAt("c", {480, -224}, zoom), "a before");
}

// The clock steps put the updateDrag calls at 0, 10, 15, 26 and 42 ms. Changing one step shifts
// all later ones and with them the expected counts.
TEST(DropTargetTest, SearchIsThrottledAndMovementNotifiesAtMostEvery16Ms) {
    SteppedEngineClock clock;
    const NodePtr root = dragTree();
    const LayoutMapPtr layouts = stackedLayouts();
    DragManager drag;
    int notified = 0;
    QObject::connect(&drag, &DragManager::changed, [&] { ++notified; });

    drag.startDrag("c", {0, -300});
    EXPECT_EQ(notified, 1);
    drag.updateDrag({3, -300}, layouts, {}, *root);
    EXPECT_EQ(notified, 1) << "pure movement within 16 ms";

    clock.advance(10);
    drag.updateDrag({240, -72}, layouts, {}, *root);
    EXPECT_EQ(drag.dropTargetNodeId(), "a");
    EXPECT_EQ(drag.dropInsertType(), "in");
    EXPECT_EQ(notified, 2) << "a new target notifies at once";

    // 5 px within 16 ms: the search is skipped, so the box's lower band is not seen yet.
    clock.advance(5);
    drag.updateDrag({240, -67}, layouts, {}, *root);
    EXPECT_EQ(drag.dropInsertType(), "in");
    EXPECT_EQ(notified, 2);

    // This makes exactly 16 ms since the search at 10 ms. The pointer has not moved since the last
    // call, so elapsed time alone lets the search run, and y = -67, 3 below the box, turns "in"
    // into "after".
    clock.advance(11);
    drag.updateDrag({240, -67}, layouts, {}, *root);
    EXPECT_EQ(drag.dropInsertType(), "after");
    EXPECT_EQ(notified, 3);

    clock.advance(16);
    drag.updateDrag({242, -67}, layouts, {}, *root);
    EXPECT_EQ(notified, 4) << "pure movement after 16 ms";

    // The target id has to be taken from the return value, because endDrag clears the stored
    // target. Ending also notifies at once, although the clock has not moved.
    EXPECT_EQ(drag.endDrag(), "a");
    EXPECT_FALSE(drag.isDragging());
    EXPECT_FALSE(drag.dropTargetNodeId());
    EXPECT_EQ(notified, 5);
}

// Drags from one screen point to another in one pointer gesture.
void dragFromTo(MindMapController& controller, DragManager& drag, QPointF from, QPointF to,
                const LayoutMapPtr& layouts = stackedLayouts()) {
    // Declared before the handler, so the object behind the callbacks is destroyed after it.
    ViewCalls view;
    GestureHandler handler(controller, layouts, {}, drag, view.callbacks());
    handler.handleScaleStart({from, 1}, false, false, false);
    // A fatal failure leaves only this helper; the calling test carries on with its own checks.
    ASSERT_EQ(handler.mode(), GestureHandler::Mode::draggingNode);
    handler.handleScaleUpdate({to, 1, 1}, false, false);
    handler.handleScaleEnd({});
    EXPECT_FALSE(drag.isDragging());
}

class DropTest : public ::testing::Test {
protected:
    void dragFromTo(QPointF from, QPointF to, const LayoutMapPtr& layouts = stackedLayouts()) {
        // The member hides the free function of the same name, so the call has to be qualified.
        test::dragFromTo(controller, drag, from, to, layouts);
    }

    // Members are built in this order and destroyed in reverse, so the stepped clock is there
    // before the controller and the drag manager and outlives both.
    SteppedEngineClock clock;
    MindMapController controller{document(dragTree())};
    DragManager drag;
    ViewCalls view;
};

TEST(DropMoveTest, DropsMoveTheNodeAsTheTargetAndTypeSay) {
    SteppedEngineClock clock;
    struct Case {
        const char* what;
        QPointF from;
        QPointF to;
        QString parent;
        std::string children;
    };
    // The root has no siblings, so "after" it becomes its last child. In the third case y = -60 is
    // 6 above b's top, which means "before b", where a already stands.
    const Case cases[] = {
        {"b after the root: the root's last child", {240, -40}, {50, 45}, "root", "a c b"},
        {"a in its own parent: to the end", {240, -90}, {50, 20}, "root", "b c a"},
        {"a before its next sibling: unchanged", {240, -90}, {240, -60}, "root", "a b c"},
        {"b after a1: a1's sibling", {240, -40}, {440, -66}, "a", "a1 b"},
    };
    for (const Case& c : cases) {
        // A new document for each case, since a move changes the order the next case would start
        // from.
        MindMapController controller{document(dragTree())};
        DragManager drag;
        dragFromTo(controller, drag, c.from, c.to);
        EXPECT_EQ(dropChildIds(controller, c.parent), c.children) << c.what;
    }
}

TEST_F(DropTest, DropIntoACollapsedNodeExpandsIt) {
    dragFromTo({240, -40}, {240, 115});
    // This raw pointer does not keep the node alive, so it is read before undo replaces the
    // document's state.
    const NodeData* c = TreeUtils::_findNode(*controller.data().nodeData, "c");
    EXPECT_TRUE(c->expanded());
    EXPECT_EQ(dropChildIds(controller, "c"), "c1 b");
    // A single undo has to bring b back to its old place between a and c.
    EXPECT_TRUE(controller.undo());
    EXPECT_EQ(dropChildIds(controller, "root"), "a b c");
}

// The layout puts "gone" at 200..280 by 100..130, so the drop at (240, 115) finds it as a target,
// and only the move itself can fail. Neither the data nor the undo history may show a trace of the
// attempt.
TEST_F(DropTest, RefusedMoveIsLoggedAndChangesNothing) {
    InputLogLines log;
    // A box of a node the document no longer holds, as after a stale layout.
    const LayoutMapPtr stale =
        placed({{"root", {0, 0, 100, 40}}, {"b", {200, -54, 80, 30}}, {"gone", {200, 100, 80, 30}}});
    const MindMapData before = controller.data();
    dragFromTo({240, -40}, {240, 115}, stale);
    EXPECT_EQ(log.count("Failed to move node: "), 1) << log.all().join('\n').toStdString();
    EXPECT_EQ(controller.data(), before);
    EXPECT_FALSE(controller.canUndo());
}

TEST_F(DropTest, SecondFingerCancelsTheDragAndZooms) {
    GestureHandler handler(controller, stackedLayouts(), {}, drag, view.callbacks());
    handler.handleScaleStart({{240, -40}, 1}, false, false, false);
    // With one finger the root becomes the target first, so there is a real drop to cancel:
    // releasing here would have given "a c b".
    handler.handleScaleUpdate({{50, 20}, 1, 1}, false, false);
    EXPECT_EQ(drag.dropTargetNodeId(), "root");
    handler.handleScaleUpdate({{50, 20}, 2, 1}, false, false);
    EXPECT_FALSE(drag.isDragging());
    EXPECT_EQ(handler.mode(), GestureHandler::Mode::zooming);
    handler.handleScaleUpdate({{50, 20}, 2, 2}, false, false);
    handler.handleScaleEnd({});
    EXPECT_EQ(dropChildIds(controller, "root"), "a b c");
    EXPECT_DOUBLE_EQ(controller.getZoom(), 2.0);
}

} // namespace
} // namespace mindmap::test
