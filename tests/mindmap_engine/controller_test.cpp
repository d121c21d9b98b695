// The controller's document operations with undo and redo, its events, the inline topic edit,
// arrows, summaries, focus mode, export and disposal.
#include "controller_kit.h"
#include "layout_kit.h"
#include "mind_map_test_kit.h"
#include "mindmap_engine/src/rendering/map_bounds.h"
#include "mindmap_engine/src/rendering/mind_map_image_exporter.h"
#include "mindmap_engine/src/rendering/mind_map_painter.h"
#include "mindmap_engine/src/widgets/mind_map_exceptions.h"
#include "support/coro.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <functional>
#include <gtest/gtest.h>

namespace mindmap::test {
namespace {

using Events = std::vector<std::string>;

// Gives the first match in pre-order, or null when the id is absent. The pointer belongs to the
// tree of that moment, so look the node up again after an operation.
const NodeData* find(const MindMapController& c, const QString& id) {
    return findNode(*c.data().nodeData, id);
}

// One word for each main topic in child order, with "-" for a topic that has no side: "right -" is
// a right topic followed by one without.
std::string sides(const MindMapController& c) {
    std::string out;
    for (const NodePtr& child : c.data().nodeData->children()) {
        out += out.empty() ? "" : " ";
        out += child->direction() ? jsonName(*child->direction()) : "-";
    }
    return out;
}

// The node must exist, as the lookup is dereferenced unchecked. Ids are joined by single spaces,
// so one string compares both membership and order.
std::string childIdsOf(const MindMapController& c, const QString& id) {
    QStringList ids;
    for (const NodePtr& child : find(c, id)->children())
        ids << child->id();
    return ids.join(' ').toStdString();
}

MindMapData withDirection(NodePtr root, LayoutDirection direction) {
    MindMapData data = document(std::move(root));
    data.direction = direction;
    return data;
}

// Construction begins on the left and alternates here. A later topic goes to the side with fewer:
// d finds two left and one right and goes right. With two on each side, e goes right as well.
TEST(ControllerSidesTest, ConstructionAndNewMainTopicsBalanceTheSides) {
    MindMapController c(
        withDirection(node("root", {node("a"), node("b"), node("c")}), LayoutDirection::side));
    EXPECT_EQ(sides(c), "left right left");
    c.addChildNode("root", QStringLiteral("d"));
    EXPECT_EQ(sides(c), "left right left right");
    c.addChildNode("root", QStringLiteral("e"));
    EXPECT_EQ(sides(c), "left right left right right");
    // Sides reach the whole subtree at construction.
    MindMapController deep(withDirection(node("root", {node("a", {node("a1")})}), LayoutDirection::right));
    EXPECT_EQ(find(deep, "a1")->direction(), LayoutDirection::right);
}

TEST(ControllerSidesTest, SwitchingDirectionKeepsGivenSidesAndUndoRestoresBoth) {
    MindMapController left(withDirection(node("root", {node("a"), node("b")}), LayoutDirection::left));
    // Both topics already have a side, so the switch leaves them there and does not spread them
    // out again.
    left.setLayoutDirection(LayoutDirection::side);
    EXPECT_EQ(sides(left), "left left");

    // Under a right map a new main topic takes the root's side, none; the switch gives it one.
    MindMapController c(withDirection(node("root", {node("a")}), LayoutDirection::right));
    c.addChildNode("root", QStringLiteral("b"));
    EXPECT_EQ(sides(c), "right -");
    c.setLayoutDirection(LayoutDirection::side);
    // Only b lacked a side. With a on the right, it is given the left.
    EXPECT_EQ(sides(c), "right left");
    EXPECT_EQ(c.data().direction, LayoutDirection::side);
    // A change without history after the switch survives its undo.
    c.addNodeIcon("a", QStringLiteral("⭐"));
    // The undo takes back the direction and the sides it gave but keeps the icon, so it cannot
    // simply put back the document as it was before the switch.
    ASSERT_TRUE(c.undo());
    EXPECT_EQ(c.data().direction, LayoutDirection::right);
    EXPECT_EQ(sides(c), "right -");
    EXPECT_EQ(find(c, "a")->icons(), std::vector<QString>{QStringLiteral("⭐")});
    ASSERT_TRUE(c.redo());
    EXPECT_EQ(sides(c), "right left");
    EXPECT_EQ(find(c, "a")->icons().size(), 1u);
}

// The second switch at 20 ms restarts the 50 ms wait, so the re-centre is due at 70. At 69 nothing
// has moved; one more millisecond starts it, and the extra 400 let the movement finish.
TEST(ControllerSidesTest, SwitchRecentresOnce50MsLater) {
    FixedText text;
    SteppedEngineClock clock;
    MindMapController c(withDirection(node("root", {node("a")}), LayoutDirection::right));
    c.setViewportSize(QSizeF(800, 600));
    c.setLayoutDirection(LayoutDirection::left);
    clock.advance(20);
    c.setLayoutDirection(LayoutDirection::side); // restarts the wait
    clock.advance(49);
    EXPECT_EQ(c.zoomPanManager().translation(), QPointF(0, 0));
    clock.advance(1 + 400);
    // The expected place is worked out apart from the controller: (400, 300) is the middle of the
    // 800 x 600 viewport, and the centre of the map's bounds must land there. The sum has no scale
    // in it, so it holds at zoom 1 only.
    LayoutEngine engine;
    const QRectF bounds = calculateMindMapBounds(
        c.data(), engine.calculateLayout(*c.data().nodeData, c.data().theme, c.data().direction));
    EXPECT_EQ(c.zoomPanManager().translation(), QPointF(400, 300) - bounds.center());
    // Neither the replaced wait nor the movement may leave a timer behind.
    EXPECT_EQ(clock.clock.pendingTimers(), 0);
}

TEST(ControllerEventsTest, AddingWithoutATopicSelectsTheNodeAndOpensItsEditor) {
    MindMapController c(document(node("root", {node("a")})));
    EventLog log(c);
    // With a topic given there is nothing to type, so the node is added without being selected or
    // opened for editing.
    const QString given = c.addChildNode("a", QStringLiteral("given"));
    EXPECT_EQ(log.events, (Events{"NodeOperationEvent"}));
    EXPECT_TRUE(c.getSelectedNodeIds().isEmpty());
    EXPECT_EQ(find(c, given)->topic(), "given");

    // The order of the three events matters to a listener: the node exists before it is selected,
    // and is selected before its editor opens. addParentNode has to stay last in the list, because
    // the check after the loop reads the selection it leaves.
    for (const auto& add : std::vector<std::function<QString()>>{[&] { return c.addChildNode("a"); },
                                                                 [&] { return c.addSiblingNode("a"); },
                                                                 [&] { return c.addParentNode("a"); }}) {
        log.clear();
        const QString id = add();
        EXPECT_EQ(log.events, (Events{"NodeOperationEvent", "SelectNodesEvent", "BeginEditEvent"}));
        EXPECT_EQ(c.getSelectedNodeIds(), QStringList{id});
        auto begin = std::dynamic_pointer_cast<const BeginEditEvent>(c.lastEvent());
        ASSERT_TRUE(begin);
        EXPECT_EQ(begin->nodeId, id);
        EXPECT_EQ(find(c, id)->topic(), "新节点");
    }
    // The inserted parent sits where a was and holds it alone.
    EXPECT_EQ(find(c, c.getSelectedNodeIds().front())->children().front()->id(), "a");
}

TEST(ControllerEventsTest, TheStreamDeliversEachEventLaterInOrderUntilDisposed) {
    MindMapController c(document(node("root")));
    std::vector<MindMapEventPtr> streamed;
    QObject::connect(&c, &MindMapController::eventStreamed,
                     [&](const MindMapEventPtr& e) { streamed.push_back(e); });
    c.addChildNode("root");
    // Delivery waits for the event loop, so a listener never runs inside the operation that raised
    // the event. Adding without a topic raises three events, which then arrive together.
    EXPECT_TRUE(streamed.empty());
    QCoreApplication::processEvents();
    ASSERT_EQ(streamed.size(), 3u);
    EXPECT_EQ(EventLog::nameOf(*streamed[2]), "BeginEditEvent");
    EXPECT_EQ(streamed[2], c.lastEvent());
    // Two equal events are told apart by identity.
    c.requestNodeEdit("root");
    c.requestNodeEdit("root");
    // What the two requests raised has not been delivered yet. Disposal drops it, so the count
    // stays at 3 even after the loop runs.
    c.dispose();
    QCoreApplication::processEvents();
    EXPECT_EQ(streamed.size(), 3u);
}

// Each call must check its arguments before it touches anything. The selection of b and the copy
// of the data are there to show a refusal that came too late.
TEST(ControllerFailureTest, RefusalsThrowBeforeAnyChange) {
    MindMapController c(document(node("root", {node("a", {node("a1")}), node("b")})));
    c.selectionManager().selectNode("b");
    const MindMapData before = c.data();
    EventLog log(c);
    struct Case {
        const char* what;
        std::function<void()> call;
        bool rootDeletion;
        QString message;
    };
    // The flag says which exception type is due: only deleting the root has its own. A sibling for
    // the root is refused with the not-found message, while a parent for it has a message of its
    // own.
    const std::vector<Case> cases{
        {"remove root", [&] { c.removeNode("root"); }, true, "不能删除根节点"},
        {"sibling of root", [&] { c.addSiblingNode("root"); }, false, "未找到节点 ID: root"},
        {"parent of root", [&] { c.addParentNode("root"); }, false, "不能为根节点插入父节点"},
        {"child of gone", [&] { c.addChildNode("gone"); }, false, "未找到节点 ID: gone"},
        {"remove gone", [&] { c.removeNode("gone"); }, false, "未找到节点 ID: gone"},
        {"move root", [&] { c.moveNode("root", "a"); }, false, "不能移动根节点"},
        {"move onto itself", [&] { c.moveNode("a", "a"); }, false, "不能把节点移动到它自己"},
        {"move below itself", [&] { c.moveNode("a", "a1"); }, false, "不能把节点移动到它自己的后代节点下"},
        {"move to gone", [&] { c.moveNode("a", "gone"); }, false, "未找到节点 ID: gone"},
        {"toggle gone", [&] { c.toggleNodeExpanded("gone"); }, false, "未找到节点 ID: gone"},
        {"decorate gone", [&] { c.updateNodeDecorationWithHistory("gone", std::nullopt, {}); }, false,
         "未找到节点 ID: gone"},
        {"link gone", [&] { c.setNodeHyperLink("gone", QStringLiteral("x")); }, false, "未找到节点 ID: gone"},
        {"edit gone", [&] { c.requestNodeEdit("gone"); }, false, "未找到节点 ID: gone"},
        {"begin gone", [&] { c.beginNodeTopicEdit("gone"); }, false, "未找到节点 ID: gone"},
        {"commit gone", [&] { c.commitNodeTopicEdit("gone", "x", "y"); }, false, "未找到节点 ID: gone"},
        {"focus gone", [&] { c.focusNode("gone"); }, false, "未找到节点 ID: gone"},
    };
    for (const Case& k : cases) {
        // An exception of another type is not caught here and fails the test, so the two handlers
        // also pin which types may be thrown.
        try {
            k.call();
            ADD_FAILURE() << k.what << ": no error";
        } catch (const RootNodeDeletionException& e) {
            EXPECT_TRUE(k.rootDeletion) << k.what;
            EXPECT_EQ(e.message(), k.message) << k.what;
        } catch (const InvalidNodeIdException& e) {
            EXPECT_FALSE(k.rootDeletion) << k.what;
            EXPECT_EQ(e.message(), k.message) << k.what;
        }
    }
    EXPECT_EQ(c.data(), before);
    EXPECT_FALSE(c.canUndo());
    EXPECT_EQ(c.getSelectedNodeIds(), QStringList{"b"});
    EXPECT_EQ(log.notifications, 0);
    // With an empty history both calls return false and notify nobody.
    EXPECT_FALSE(c.undo());
    EXPECT_FALSE(c.redo());
    EXPECT_EQ(log.notifications, 0);
}

TEST(ControllerOperationsTest, MoveCountsTheIndexBeforeTheNodeLeaves) {
    MindMapController c(document(node("root", {node("p", {node("c0"), node("A"), node("c2"), node("c3")}),
                                               node("t", {node("t0")}, false)})));
    EventLog log(c);
    // Index 3 is counted while A still stands in "c0 A c2 c3", so it means "before c3". Once A has
    // left, that place is index 2, which gives "c0 c2 A c3".
    c.moveNode("A", "p", 3);
    EXPECT_EQ(childIdsOf(c, "p"), "c0 c2 A c3");
    EXPECT_EQ(log.events, (Events{"MoveNodeEvent"}));
    // Moving into a folded node opens it, so the moved node does not vanish from view. Opening
    // belongs to the same step, and the single undo below folds it again.
    c.moveNode("A", "t");
    EXPECT_EQ(childIdsOf(c, "t"), "t0 A");
    EXPECT_TRUE(find(c, "t")->expanded());
    ASSERT_TRUE(c.undo());
    EXPECT_FALSE(find(c, "t")->expanded());
    EXPECT_EQ(childIdsOf(c, "p"), "c0 c2 A c3");
    ASSERT_TRUE(c.undo());
    EXPECT_EQ(childIdsOf(c, "p"), "c0 A c2 c3");
    // Two redos replay both moves in order, including the opening of t.
    ASSERT_TRUE(c.redo());
    ASSERT_TRUE(c.redo());
    EXPECT_EQ(childIdsOf(c, "t"), "t0 A");
    EXPECT_TRUE(find(c, "t")->expanded());
    // Without an index the node goes last, also within its own parent.
    c.moveNode("c0", "p");
    EXPECT_EQ(childIdsOf(c, "p"), "c2 c3 c0");
}

TEST(ControllerOperationsTest, AddRemoveAndToggleUndoWithTheirSelections) {
    MindMapController c(document(node("root", {node("a", {node("a1")}, false), node("b")})));
    // The folded parent opens for its new child. Undo takes back the child, the opening and the
    // selection together, and redo brings the selection of the new node back.
    const QString fresh = c.addChildNode("a");
    EXPECT_TRUE(find(c, "a")->expanded());
    EXPECT_EQ(childIdsOf(c, "a"), ("a1 " + fresh).toStdString());
    ASSERT_TRUE(c.undo());
    EXPECT_FALSE(find(c, "a")->expanded());
    EXPECT_EQ(childIdsOf(c, "a"), "a1");
    EXPECT_TRUE(c.getSelectedNodeIds().isEmpty());
    ASSERT_TRUE(c.redo());
    EXPECT_EQ(c.getSelectedNodeIds(), QStringList{fresh});
    // Puts a back to folded with only a1 below it, the state the following checks start from.
    ASSERT_TRUE(c.undo());

    // A sibling goes right after its node; a removed node's selected child stays selected.
    const QString sibling = c.addSiblingNode("a", QStringLiteral("s"));
    EXPECT_EQ(childIdsOf(c, "root"), ("a " + sibling + " b").toStdString());
    c.selectionManager().selectNodes({"a", "a1"});
    EventLog log(c);
    c.removeNode("a");
    // The selection is reduced first and the tree changes after it. Only the removed id leaves the
    // selection: a1 stays in it although it went with its parent.
    EXPECT_EQ(log.events, (Events{"SelectNodesEvent", "NodeOperationEvent"}));
    EXPECT_EQ(c.getSelectedNodeIds(), QStringList{"a1"});
    ASSERT_TRUE(c.undo());
    EXPECT_EQ(childIdsOf(c, "root"), ("a " + sibling + " b").toStdString());
    // Undo restores the selection recorded with the step, not the reduced one.
    EXPECT_EQ(c.getSelectedNodeIds(), (QStringList{"a", "a1"}));

    // Toggling reports the screen position first, then asks the view to hold the node there.
    std::vector<QString> drift;
    c.setNodeScreenPositionCallback([](const QString&) { return std::optional<QPointF>(QPointF(5, 6)); });
    // When this runs b is already folded, while the position it receives was asked for before the
    // change. Asking afterwards would give the place in the new layout and leave nothing to hold
    // on to.
    c.setViewDriftCallback([&](const QString& id, QPointF at) {
        EXPECT_FALSE(find(c, "b")->expanded());
        EXPECT_EQ(at, QPointF(5, 6));
        drift.push_back(id);
    });
    log.clear();
    // b has no children, yet the toggle still changes its state and records a step.
    c.toggleNodeExpanded("b");
    EXPECT_EQ(log.events, (Events{"ExpandNodeEvent"}));
    EXPECT_EQ(drift, std::vector<QString>{"b"});
    ASSERT_TRUE(c.undo());
    EXPECT_TRUE(find(c, "b")->expanded());
}

// In pre-order the x below a comes before the x beside it, so both the icon and the removal reach
// the inner one and leave the outer one alone.
TEST(ControllerOperationsTest, DuplicateIdsResolveToTheFirstInPreOrder) {
    MindMapController c(document(node("root", {node("a", {node("x")}), node("x")})));
    c.addNodeIcon("x", QStringLiteral("i"));
    EXPECT_EQ(c.data().nodeData->children()[0]->children()[0]->icons().size(), 1u);
    EXPECT_TRUE(c.data().nodeData->children()[1]->icons().empty());
    c.removeNode("x");
    EXPECT_TRUE(c.data().nodeData->children()[0]->children().empty());
    EXPECT_EQ(c.data().nodeData->children().size(), 2u);
}

TEST(ControllerDecorationTest, NewMainTopicHuesKeepApartAndChildrenInheritTheirColour) {
    // The fixed seed makes the colours the same in every run.
    MindMapController c(document(node("root")), {}, QRandomGenerator(7));
    std::vector<int> used;
    for (int i = 0; i < 10; ++i) {
        const QString id = c.addChildNode("root", QString::number(i));
        const QColor colour = QColor::fromRgba(*find(c, id)->branchColor());
        EXPECT_EQ(colour.alpha(), 255);
        EXPECT_NEAR(colour.hslSaturationF(), 0.72, 0.01);
        EXPECT_NEAR(colour.lightnessF(), 0.46, 0.01);
        // The hue is read back from the stored colour, so it is rounded to whole degrees. The
        // remainder folds a result of 360 to 0, the same hue.
        const int hue = static_cast<int>(std::lround(colour.hslHueF() * 360)) % 360;
        for (int other : used) {
            // Hues lie on a circle, so the shorter way round counts: 350 and 10 differ by 340 one
            // way but only 20 the other.
            const int d = std::abs(hue - other);
            EXPECT_GE(std::min(d, 360 - d), 16) << "topic " << i;
        }
        used.push_back(hue);
    }
    const NodeData& first = *c.data().nodeData->children().front();
    const QString child = c.addChildNode(first.id(), QStringLiteral("c"));
    EXPECT_EQ(find(c, child)->branchColor(), first.branchColor());
    const QString wrapper = c.addParentNode(child);
    EXPECT_EQ(find(c, wrapper)->branchColor(), first.branchColor());
    // The inserted parent takes the colour of its branch but gets no side of its own.
    EXPECT_FALSE(find(c, wrapper)->direction().has_value());
}

TEST(ControllerDecorationTest, DecorationRecordsOnlyARealChangeAndPlainUpdatesKeepTheRest) {
    NodeData::Fields bound;
    bound.id = "a";
    bound.topic = "a";
    bound.binding = NodeBindingData{"chapter", "c1", "第一章"};
    bound.tags = {TagData{"主线"}};
    MindMapController c(document(node("root", {NodeData::make(bound)})));
    EventLog log(c);
    // Same style and same tags as before: no step is recorded and nobody is notified, so
    // confirming an unchanged dialog costs no undo.
    c.updateNodeDecorationWithHistory("a", std::nullopt, {TagData{"主线"}});
    EXPECT_FALSE(c.canUndo());
    EXPECT_EQ(log.notifications, 0);

    const NodeStyle red{.color = 0xFFFF0000};
    // The call replaces style and tags as a pair. The empty list therefore removes the tag, and
    // one undo brings back both.
    c.updateNodeDecorationWithHistory("a", red, {});
    EXPECT_EQ(log.events, (Events{"NodeOperationEvent"}));
    EXPECT_EQ(find(c, "a")->style(), red);
    EXPECT_TRUE(find(c, "a")->tags().empty());
    ASSERT_TRUE(c.undo());
    EXPECT_FALSE(find(c, "a")->style().has_value());
    EXPECT_EQ(find(c, "a")->tags().size(), 1u);

    c.setNodeHyperLink("a", QStringLiteral("https://example.com"));
    // The tag is already there and the icon below is added twice; a repeated value is not stored
    // again. The binding must survive these single-field updates.
    c.addNodeTag("a", TagData{"主线"});
    c.addNodeIcon("a", QStringLiteral("⭐"));
    c.addNodeIcon("a", QStringLiteral("⭐"));
    EXPECT_EQ(find(c, "a")->binding(), bound.binding);
    EXPECT_EQ(find(c, "a")->tags().size(), 1u);
    EXPECT_EQ(find(c, "a")->icons().size(), 1u);
    c.setNodeHyperLink("a", std::nullopt);
    EXPECT_FALSE(find(c, "a")->hyperLink().has_value());
    // The one recorded step was undone above, so any undo available here would come from the plain
    // updates, which must not record any.
    EXPECT_FALSE(c.canUndo());
}

// ---- Inline topic edit ----

TEST(ControllerTopicEditTest, CommitStoresTheTrimmedTextAsOneStep) {
    MindMapController c(document(node("root", {node("a")})));
    c.beginNodeTopicEdit("a");
    c.previewNodeTopicEdit("a", QStringLiteral("  "), false);
    c.previewNodeTopicEdit("a", QStringLiteral("  词"), true);
    EXPECT_EQ(find(c, "a")->topic(), "  词");
    c.commitNodeTopicEdit("a", "a", QStringLiteral("  词\u3000"));
    EXPECT_EQ(find(c, "a")->topic(), "词");
    EXPECT_FALSE(c.activeTopicEditNodeId());
    ASSERT_TRUE(c.undo());
    EXPECT_EQ(find(c, "a")->topic(), "a");
    EXPECT_FALSE(c.canUndo());

    struct Case {
        const char* what;
        QString preview;
        QString commit;
    };
    // A blank commit falls back to the starting topic, and "a " equals it once trimmed. Neither
    // may leave the previewed text behind or record a step.
    for (const Case& k : std::vector<Case>{{"blank", "x", " \u3000 "}, {"same once trimmed", "a ", "a "}}) {
        c.beginNodeTopicEdit("a");
        c.previewNodeTopicEdit("a", k.preview, false);
        c.commitNodeTopicEdit("a", "a", k.commit);
        EXPECT_EQ(find(c, "a")->topic(), "a") << k.what;
        EXPECT_FALSE(c.canUndo()) << k.what;
    }
}

// The limit counts code points, not QChars. The emoji takes two QChars but counts once, so 499
// letters follow it and the result is 501 QChars long. The commit works here without a begin
// before it.
TEST(ControllerTopicEditTest, LongTopicsKeepTheirFirst500CodePoints) {
    MindMapController c(document(node("root", {node("a")})));
    const QString emoji = QStringLiteral("😀");
    const QString text = emoji + QString(599, QLatin1Char('x'));
    c.commitNodeTopicEdit("a", "a", text);
    EXPECT_EQ(find(c, "a")->topic(), emoji + QString(499, QLatin1Char('x')));
    // A surrogate pair is never cut.
    EXPECT_EQ(c._normalizeTopic(QString(499, QLatin1Char('x')) + emoji + emoji),
              QString(499, QLatin1Char('x')) + emoji);
}

// Two topics exist during an edit: the live one that is drawn and the last checkpoint that
// getPersistableData gives out. Until the first checkpoint, saving still sees the topic from
// before the edit.
TEST(ControllerTopicEditTest, CheckpointsSaveWithoutEndingTheEdit) {
    MindMapController c(document(node("root", {node("a")})));
    c.previewNodeTopicEdit("a", QStringLiteral("第一"), false); // opens the edit
    EXPECT_EQ(c.activeTopicEditNodeId(), "a");
    EXPECT_EQ(findNode(*c.getPersistableData().nodeData, "a")->topic(), "a");
    EXPECT_TRUE(c.checkpointActiveNodeTopicEdit());
    EXPECT_FALSE(c.checkpointActiveNodeTopicEdit()); // nothing new
    c.previewNodeTopicEdit("a", QStringLiteral("第一章 di"), true);
    // A preview marked true cannot be checkpointed, so the half-typed "di" stays out of what is
    // saved while the live topic already shows it.
    EXPECT_FALSE(c.checkpointActiveNodeTopicEdit());
    EXPECT_EQ(findNode(*c.getPersistableData().nodeData, "a")->topic(), "第一");
    EXPECT_EQ(find(c, "a")->topic(), "第一章 di");
    EXPECT_FALSE(c.canUndo());
    c.previewNodeTopicEdit("a", QStringLiteral("第一章 "), false);
    // The checkpoint stores the trimmed text but leaves the trailing blank in the live topic;
    // removing it there would change the text under the user's typing.
    EXPECT_TRUE(c.checkpointActiveNodeTopicEdit());
    EXPECT_EQ(findNode(*c.getPersistableData().nodeData, "a")->topic(), "第一章");
    EXPECT_EQ(find(c, "a")->topic(), "第一章 ");

    EventLog log(c);
    // The commit trims the live topic and ends the edit, after which live and persistable data are
    // the same again. With no edit open, a second commit returns false and raises nothing.
    EXPECT_TRUE(c.commitActiveNodeTopicEdit());
    EXPECT_EQ(log.events, (Events{"FinishEditEvent"}));
    EXPECT_EQ(find(c, "a")->topic(), "第一章");
    EXPECT_EQ(c.getPersistableData(), c.data());
    log.clear();
    EXPECT_FALSE(c.commitActiveNodeTopicEdit());
    EXPECT_TRUE(log.events.empty());
}

TEST(ControllerTopicEditTest, BeginningAnotherEditCommitsTheOpenOne) {
    MindMapController c(document(node("root", {node("a"), node("b")})));
    c.beginNodeTopicEdit("a");
    c.previewNodeTopicEdit("a", QStringLiteral("甲"), false);
    c.beginNodeTopicEdit("a"); // the starting topic stays
    // A preview for another node opens its edit and first commits the one on a. That commit is the
    // only entry on the undo stack.
    c.previewNodeTopicEdit("b", QStringLiteral("乙"), false);
    EXPECT_EQ(c.activeTopicEditNodeId(), "b");
    EXPECT_EQ(find(c, "a")->topic(), "甲");
    EXPECT_EQ(c.historyManager().undoStack().size(), 1u);
    // Cancelling puts b's starting topic back and records nothing, so the undo below reaches the
    // step of a.
    c.cancelNodeTopicEdit("b");
    EXPECT_EQ(find(c, "b")->topic(), "b");
    EXPECT_EQ(c.historyManager().undoStack().size(), 1u);
    // Shows that beginning a twice did not take the preview 甲 as its starting topic: undo leads
    // back to "a".
    ASSERT_TRUE(c.undo());
    EXPECT_EQ(find(c, "a")->topic(), "a");
}

TEST(ControllerTopicEditTest, ANodeUndoneWhileEditedClosesTheEditQuietly) {
    MindMapController c(document(node("root")));
    const QString id = c.addChildNode("root");
    c.beginNodeTopicEdit(id);
    c.previewNodeTopicEdit(id, QStringLiteral("半"), false);
    ASSERT_TRUE(c.undo()); // a toolbar undo removes the node under the editor
    // The edit stays open although its node is gone. Until it is closed, a checkpoint has nothing
    // to store and the persistable data is simply the current data.
    EXPECT_EQ(c.activeTopicEditNodeId(), id);
    EXPECT_FALSE(c.checkpointActiveNodeTopicEdit());
    EXPECT_EQ(c.getPersistableData(), c.data());
    EXPECT_NO_THROW(c.commitNodeTopicEdit(id, QStringLiteral("新节点"), QStringLiteral("半个")));
    EXPECT_FALSE(c.activeTopicEditNodeId());
    // Recording a step would have emptied the redo stack, and the undone node could no longer be
    // brought back.
    EXPECT_TRUE(c.canRedo()); // nothing was recorded
    EXPECT_FALSE(c.canUndo());
    // A gone node that is not being edited is still refused.
    EXPECT_THROW(c.commitNodeTopicEdit(id, "x", "y"), InvalidNodeIdException);
}

// ---- Arrows, summaries, focus mode ----

MindMapData linkedMap() {
    MindMapData data =
        document(node("root", {node("a", {node("a1"), node("a2")}), node("b", {node("hidden")}, false)}));
    data.arrows = {ArrowData{"r1", "a", "b"}, ArrowData{"r2", "b", "a"}};
    data.summaries = {SummaryData{"s1", "a", 0, 1, QStringLiteral("摘要")}};
    return data;
}

// Catches only the expected type; any other exception escapes and fails the test. A call that does
// not throw yields "no error", which matches none of the expected messages.
template <typename Error> QString refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& e) {
        return e.message();
    }
    return QStringLiteral("no error");
}

// The two selections are not symmetric: selecting an arrow clears the selected summary, while
// selecting a summary leaves the arrow selected.
TEST(ControllerArrowTest, SelectionOfArrowsAndSummaries) {
    MindMapController c(linkedMap());
    EventLog log(c);
    c.selectSummary("s1");
    c.selectArrow("r1");
    EXPECT_EQ(c.selectedArrowId(), "r1");
    EXPECT_FALSE(c.selectedSummaryId());
    c.selectSummary("s1");
    EXPECT_EQ(c.selectedArrowId(), "r1");
    EXPECT_EQ(c.selectedSummaryId(), "s1");
    c.deselectSummary();
    log.clear();
    // Clearing a summary selection that is already empty is silent. deselectArrow notifies on both
    // calls below, although the second has nothing to clear, hence the count of 2.
    c.deselectSummary();
    EXPECT_EQ(log.notifications, 0);
    c.deselectArrow();
    c.deselectArrow();
    EXPECT_EQ(log.notifications, 2);

    c.selectArrow("r1");
    // Removing another arrow keeps the selection; removing the selected one clears it, so no id of
    // a missing arrow stays selected. Neither removal can be undone.
    c.removeArrow("r2");
    EXPECT_EQ(c.selectedArrowId(), "r1");
    c.removeArrow("r1");
    EXPECT_FALSE(c.selectedArrowId());
    EXPECT_TRUE(c.data().arrows.empty());
    EXPECT_FALSE(c.canUndo());

    EXPECT_EQ(refusal<InvalidNodeIdException>([&] { c.selectArrow("r1"); }), "未找到箭头 ID: r1");
    EXPECT_EQ(refusal<InvalidNodeIdException>([&] { c.updateArrowControlPoints("r1", {}, {}); }),
              "未找到箭头 ID: r1");
    EXPECT_EQ(refusal<InvalidNodeIdException>([&] { c.removeSummary("s9"); }), "未找到摘要 ID: s9");
    EXPECT_EQ(refusal<InvalidNodeIdException>([&] { c.selectSummary("s9"); }), "未找到摘要 ID: s9");
    EXPECT_FALSE(c.getArrow("r1"));
    EXPECT_EQ(c.getSummary("s1")->parentNodeId, "a");
}

TEST(ControllerArrowTest, CreationModeMakesOneArrowAndEnds) {
    FixedText text;
    MindMapController c(linkedMap());
    // Outside the mode both picks are refused. Inside it the source has to come first, as a target
    // alone is refused too.
    EXPECT_EQ(refusal<StateError>([&] { c.selectArrowSourceNode("a"); }), "当前不在箭头创建模式");
    EXPECT_EQ(refusal<StateError>([&] { c.selectArrowTargetNode("a"); }), "当前不在箭头创建模式");
    c.selectArrow("r1");
    c.startArrowCreationMode();
    EXPECT_FALSE(c.selectedArrowId());
    EXPECT_EQ(refusal<StateError>([&] { c.selectArrowTargetNode("a"); }), "未选择箭头起点节点");
    c.selectArrowSourceNode("a1");
    EventLog log(c);
    // A node below a folded one is accepted as a target. The pick makes the arrow and ends the
    // mode, which takes two notifications but raises a single event.
    c.selectArrowTargetNode("hidden");
    EXPECT_EQ(log.events, (Events{"ArrowCreatedEvent"}));
    EXPECT_EQ(log.notifications, 2);
    EXPECT_FALSE(c.isArrowCreationMode());
    EXPECT_FALSE(c.arrowSourceNodeId());
    const ArrowData& made = c.data().arrows.back();
    EXPECT_EQ(made.fromNodeId, "a1");
    EXPECT_EQ(made.toNodeId, "hidden");
    EXPECT_EQ(made.delta1, Offset{});
    EXPECT_EQ(made.delta2, Offset{});
    EXPECT_EQ(made.id.size(), 36);

    // The new control points replace both offsets, which start at zero. The arrow is found by its
    // id, and no undo step is recorded.
    c.updateArrowControlPoints(made.id, {1, 2}, {3, 4});
    EXPECT_EQ(c.data().arrows.back().delta2, (Offset{3, 4}));
    EXPECT_EQ(c.data().arrows.size(), 3u);
    EXPECT_FALSE(c.canUndo());
}

TEST(ControllerSummaryTest, CreationFromPickedNodes) {
    MindMapController c(linkedMap());
    EXPECT_EQ(refusal<StateError>([&] { c.toggleSummaryNodeSelection("a1"); }), "当前不在摘要创建模式");
    EXPECT_EQ(refusal<StateError>([&] { c.createSummaryFromSelection(); }), "当前不在摘要创建模式");
    c.startSummaryCreationMode();
    EXPECT_EQ(refusal<StateError>([&] { c.createSummaryFromSelection(); }), "未选择用于创建摘要的节点");
    EXPECT_EQ(refusal<InvalidNodeIdException>([&] { c.toggleSummaryNodeSelection("gone"); }),
              "未找到节点 ID: gone");
    // Picks are kept in the order they were made, not in the order of the tree, and a second
    // toggle takes a pick out again.
    c.toggleSummaryNodeSelection("a2");
    c.toggleSummaryNodeSelection("a1");
    EXPECT_EQ(c.summarySelectedNodeIds(), (QStringList{"a2", "a1"}));
    c.toggleSummaryNodeSelection("a2");
    c.toggleSummaryNodeSelection("a1");
    EXPECT_TRUE(c.summarySelectedNodeIds().isEmpty());

    c.toggleSummaryNodeSelection("root");
    // The root has no parent whose children a summary could span. The refusal wraps the inner
    // error's text, and the mode and the picks stay as they were, so the selection can be
    // corrected and tried again.
    EXPECT_EQ(refusal<StateError>([&] { c.createSummaryFromSelection(); }),
              "创建摘要失败: Bad state: 不能选择根节点");
    EXPECT_TRUE(c.isSummaryCreationMode());
    EXPECT_EQ(c.summarySelectedNodeIds(), QStringList{"root"});

    c.toggleSummaryNodeSelection("root");
    c.toggleSummaryNodeSelection("a2");
    EventLog log(c);
    // a2 is the child at index 1 of a, and a single pick gives the range 1 to 1, both ends
    // included. Success ends the mode and empties the picks.
    c.createSummaryFromSelection();
    EXPECT_EQ(log.events, (Events{"SummaryCreatedEvent"}));
    EXPECT_FALSE(c.isSummaryCreationMode());
    EXPECT_TRUE(c.summarySelectedNodeIds().isEmpty());
    const SummaryData& made = c.data().summaries.back();
    EXPECT_EQ(made.parentNodeId, "a");
    EXPECT_EQ(made.startIndex, 1);
    EXPECT_EQ(made.endIndex, 1);
    EXPECT_EQ(made.label, "摘要");
    c.updateSummary(made.id, made.copyWith(QStringLiteral("改")));
    EXPECT_EQ(c.data().summaries.back().label, "改");
    c.selectSummary(made.id);
    // Removing the selected summary also clears the selection. Only s1 from the fixture is left.
    c.removeSummary(made.id);
    EXPECT_FALSE(c.selectedSummaryId());
    EXPECT_EQ(c.data().summaries.size(), 1u);
}

TEST(ControllerFocusTest, FocusClearsTheSelectionForGood) {
    MindMapController c(linkedMap());
    c.selectionManager().selectNodes({"a1", "a2"});
    EventLog log(c);
    c.focusNode("a");
    // Clearing the selection is the only event; entering focus mode raises none of its own.
    EXPECT_EQ(log.events, (Events{"SelectNodesEvent"}));
    EXPECT_TRUE(c.isFocusMode());
    EXPECT_EQ(c.focusedNodeId(), "a");
    EXPECT_TRUE(c.getSelectedNodeIds().isEmpty());
    // Leaving the mode does not bring the earlier selection of a1 and a2 back.
    c.exitFocusMode();
    EXPECT_FALSE(c.isFocusMode());
    EXPECT_FALSE(c.focusedNodeId());
    EXPECT_TRUE(c.getSelectedNodeIds().isEmpty());
}

// An export during an edit must show the checkpoint, not the text still being typed, and must
// neither change the live topic nor end the edit.
TEST(ControllerExportTest, AnOpenEditExportsItsLastCheckpoint) {
    FixedText text;
    MindMapController c(document(node("root", {node("a")})));
    c.previewNodeTopicEdit("a", QStringLiteral("定稿"), false);
    ASSERT_TRUE(c.checkpointActiveNodeTopicEdit());
    c.previewNodeTopicEdit("a", QStringLiteral("定稿之后还在打的字"), false);
    const QByteArray png = tvlo::test::runSync(c.exportToPng());
    QImage exported;
    ASSERT_TRUE(exported.loadFromData(png, "PNG"));

    // Renders the current document with only the topic of a replaced; its other fields are copied
    // from the live node, so a difference in the picture can come only from the text.
    const auto picture = [&](const QString& topic) {
        MindMapData expected = c.data();
        expected.nodeData = node("root", {NodeData::make([&] {
                                     NodeData::Fields f = find(c, "a")->fields();
                                     f.topic = topic;
                                     return f;
                                 }())});
        return MindMapImageExporter::render(expected, std::nullopt, MindMapStrings::zh());
    };
    QImage checkpoint;
    ASSERT_TRUE(checkpoint.loadFromData(picture(QStringLiteral("定稿")), "PNG"));
    EXPECT_EQ(exported.size(), checkpoint.size());
    // Compares decoded images, so the check is about pixels and not about how the PNG bytes were
    // written.
    EXPECT_TRUE(exported == checkpoint);
    EXPECT_EQ(find(c, "a")->topic(), "定稿之后还在打的字");
    EXPECT_EQ(c.activeTopicEditNodeId(), "a");
}

TEST(ControllerDisposeTest, DisposalEndsTimersListenersAndTheSelectionSilently) {
    FixedText text;
    SteppedEngineClock clock;
    MindMapController c(withDirection(node("root", {node("a")}), LayoutDirection::right));
    c.setViewportSize(QSizeF(800, 600));
    c.selectionManager().selectNode("a");
    // Disposal has to stop two things at once: this waiting re-centre and the zoom started next,
    // which is under way after 32 ms.
    c.setLayoutDirection(LayoutDirection::left); // a re-centre is pending
    c.setZoom(300, 2.0);
    clock.advance(32);
    const QTransform during = c.zoomPanManager().transform();
    // Created only now, so the changes made during the setup are not counted.
    EventLog log(c);
    int selectionNotices = 0;
    QObject::connect(&c.selectionManager(), &SelectionManager::changed, [&] { ++selectionNotices; });
    c.dispose();
    EXPECT_TRUE(c.getSelectedNodeIds().isEmpty());
    // The selection is emptied without a signal, so no listener is called while the controller is
    // being taken down.
    EXPECT_EQ(selectionNotices, 0);
    clock.advance(1000);
    // A second is long enough for the re-centre and the zoom to have shown. The transform must
    // still be the one from the moment before disposal.
    EXPECT_EQ(c.zoomPanManager().transform(), during);
    // Calls after disposal still go through without harm to the caller, but neither a change of
    // zoom nor a change of the document reaches the controller's listeners any more.
    c.zoomPanManager().setZoom(3);
    c.addChildNode("root", QStringLiteral("later"));
    EXPECT_EQ(log.notifications, 0);
}

} // namespace
} // namespace mindmap::test
