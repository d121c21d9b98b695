// Keyboard shortcuts: adding, deleting, copying and pasting nodes, history and zoom keys,
// focus mode, and the shortcut table of the help.
#include "input_kit.h"
#include "mind_map_test_kit.h"
#include "mindmap_engine/src/interaction/keyboard_handler.h"
#include "mindmap_engine/src/interaction/mind_map_shortcuts.h"
#include "mindmap_engine/src/utils/tree_utils.h"

#include <gtest/gtest.h>

namespace mindmap::test {
namespace {

// a is three levels deep and carries a style, a note and a binding, for the paste test. c starts
// folded with one child, which lets the tests see both unfolding and the stop at a folded node.
NodePtr keyTree() {
    NodePtr decorated = node("a", {node("a1", {node("a11")})})
                            ->copyWith({.style = NodeStyle{.fontSize = 20.0},
                                        .note = QStringLiteral("备注"),
                                        .binding = NodeBindingData{"chapter", "x", "章", false}});
    return node("root", {decorated, node("b"), node("c", {node("c1")}, false)});
}

// Drives a KeyboardHandler against a real controller without any window. The two counters stand
// for what the view would do: centre the map and open an editor.
class KeyboardTest : public ::testing::Test {
protected:
    // Hands the event straight to the handler. The result tells whether the key was used; false
    // means it should go on to others.
    bool press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const QKeyEvent event(QEvent::KeyPress, key, modifiers);
        return keys.handleKeyEvent(event);
    }
    void select(const QStringList& ids) { controller.selectionManager().selectNodes(ids); }
    // Searches the data the controller holds at the time of the call. The pointer owns nothing, so
    // look the node up again after an edit.
    const NodeData* find(const QString& id) const {
        return TreeUtils::_findNode(*controller.data().nodeData, id);
    }
    // The parent must exist, as the result of find is used unchecked.
    QStringList topics(const QString& parentId) const {
        QStringList out;
        for (const NodePtr& child : find(parentId)->children())
            out << child->topic();
        return out;
    }

    // Members are built in this order and destroyed in reverse: the log and the handler refer to
    // the controller, and the handler's callbacks to the counters, so those have to come first.
    SteppedEngineClock clock;
    MindMapController controller{document(keyTree())};
    EventLog events{controller};
    int centred = 0;
    int edited = 0;
    KeyboardHandler keys{controller, [this] { ++centred; }, [this] { ++edited; }};
};

TEST_F(KeyboardTest, OnlyAPlainTabAddsAChildAndSelectsItWithoutAnEditor) {
    select({"c"});
    EXPECT_TRUE(press(Qt::Key_Tab));
    // c was folded; adding a child unfolds it, or the new selection would be hidden.
    EXPECT_TRUE(find("c")->expanded());
    const NodePtr added = find("c")->children().back();
    EXPECT_EQ(added->topic(), "新节点");
    EXPECT_EQ(controller.getSelectedNodeIds(), QStringList{added->id()});
    EXPECT_EQ(std::count(events.events.begin(), events.events.end(), "BeginEditEvent"), 0);
    // The other forms of Tab are the focus's: they leave the canvas.
    const std::pair<int, Qt::KeyboardModifiers> others[] = {
        {Qt::Key_Backtab, Qt::ShiftModifier},
        {Qt::Key_Tab, Qt::ControlModifier},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier},
    };
    for (const auto& [key, modifiers] : others) {
        // Selected afresh each time, so a refusal comes from the key form and not from a missing
        // selection.
        select({"c"});
        EXPECT_FALSE(press(key, modifiers));
    }
    // One new topic only: none of the refused forms added a node.
    EXPECT_EQ(topics("c"), (QStringList{"c1", "新节点"}));
    select({});
    EXPECT_FALSE(press(Qt::Key_Tab));
}

// Without a layout the arrows follow the tree; Home and any arrow without a selection take the
// root; a folded node's children are not reached.
TEST_F(KeyboardTest, ArrowsWalkTheTreeAndHomeTakesTheRoot) {
    struct Step {
        QString from;
        int key;
        QString to;
    };
    // Each row sets its own starting selection, so the rows are independent. Where there is
    // nowhere to go, as with Up on the first sibling a or Left on the root, the selection stays
    // but the key still counts as handled.
    const Step steps[] = {
        {"", Qt::Key_Down, "root"}, {"a", Qt::Key_Home, "root"}, {"root", Qt::Key_Right, "a"},
        {"a", Qt::Key_Right, "a1"}, {"a1", Qt::Key_Left, "a"},   {"a", Qt::Key_Down, "b"},
        {"b", Qt::Key_Up, "a"},     {"a", Qt::Key_Up, "a"},      {"c", Qt::Key_Right, "c"},
        {"root", Qt::Key_Left, "root"},
    };
    for (const Step& step : steps) {
        select(step.from.isEmpty() ? QStringList{} : QStringList{step.from});
        EXPECT_TRUE(press(step.key)) << step.from.toStdString();
        EXPECT_EQ(controller.getSelectedNodeIds(), QStringList{step.to}) << step.from.toStdString() << " " << step.key;
    }
    // With a modifier the arrows are not the selection's.
    select({"a"});
    EXPECT_FALSE(press(Qt::Key_Down, Qt::ShiftModifier));
    EXPECT_EQ(controller.getSelectedNodeIds(), QStringList{"a"});
}

TEST_F(KeyboardTest, EnterAddsASiblingButNotOnTheRoot) {
    select({"root"});
    // A copy of the whole map, so the comparison catches any change. Enter on the root is used up
    // without doing anything.
    const MindMapData before = controller.data();
    EXPECT_TRUE(press(Qt::Key_Return));
    EXPECT_EQ(controller.data(), before);
    select({"a"});
    EXPECT_TRUE(press(Qt::Key_Enter));
    // The sibling goes directly after a, not to the end of the list.
    EXPECT_EQ(topics("root"), (QStringList{"a", "新节点", "b", "c"}));
    EXPECT_EQ(controller.getSelectedNodeIds(), QStringList{controller.data().nodeData->children()[1]->id()});
}

TEST_F(KeyboardTest, DeleteTakesTheArrowFirstThenTheSummaryThenTheNodes) {
    // The arrow is made through the controller's own steps: enter the mode, choose the source,
    // then the target.
    controller.startArrowCreationMode();
    controller.selectArrowSourceNode("a");
    controller.selectArrowTargetNode("b");
    ASSERT_EQ(controller.data().arrows.size(), 1u);
    controller.selectArrow(controller.data().arrows[0].id);
    // Selecting a node after the arrow leaves both selected, which is what makes the order of
    // deletion visible: the first Delete removes the arrow and b survives.
    select({"b"});
    EXPECT_TRUE(press(Qt::Key_Delete));
    EXPECT_TRUE(controller.data().arrows.empty());
    EXPECT_TRUE(find("b"));

    // The node with its own child: the child's removal fails, is logged, and b still goes.
    InputLogLines log;
    // The order matters: deleting a takes a1 with it, so a1 is gone when its turn comes. The root
    // stays, and b comes last to prove that the loop continues past a failure.
    select({"a", "a1", "root", "b"});
    EXPECT_TRUE(press(Qt::Key_Backspace));
    EXPECT_EQ(topics("root"), QStringList{"c"});
    // Only the start of the line is matched, since the reason follows the colon.
    EXPECT_EQ(log.count("Failed to delete node a1: "), 1) << log.all().join('\n').toStdString();

    select({});
    EXPECT_FALSE(press(Qt::Key_Delete)) << "nothing to delete goes on unhandled";
}

TEST_F(KeyboardTest, PasteCopiesTheSubtreeAsItWasWithDecorationsAndNewIds) {
    select({"a"});
    EXPECT_TRUE(press(Qt::Key_C, Qt::ControlModifier));
    // The target lies inside the copied subtree. Reading the source while adding to it could meet
    // the pasted nodes again, so the copy has to be complete before the first insertion.
    select({"a11"});
    EXPECT_TRUE(press(Qt::Key_V, Qt::MetaModifier));
    // Pasted once under the copied node's own descendant.
    ASSERT_EQ(topics("a11"), QStringList{"a"});
    const NodeData& pasted = *find("a11")->children()[0];
    EXPECT_NE(pasted.id(), "a");
    EXPECT_EQ(pasted.note(), "备注");
    ASSERT_TRUE(pasted.style());
    EXPECT_EQ(pasted.style()->fontSize, 20.0);
    // Style and note travel with the copy, but the binding does not.
    EXPECT_FALSE(pasted.binding());
    ASSERT_EQ(pasted.children().size(), 1u);
    EXPECT_EQ(pasted.children()[0]->topic(), "a1");
    EXPECT_EQ(pasted.children()[0]->children().size(), 1u);
    // The copied a11 has no children: it reflects the subtree before the paste.
    EXPECT_TRUE(pasted.children()[0]->children()[0]->children().empty());

    // One undo step per pasted node.
    EXPECT_TRUE(controller.undo());
    EXPECT_TRUE(controller.undo());
    // Three nodes were pasted, so two undo steps leave just the topmost, showing that parents are
    // added before their children. The third removes it.
    EXPECT_EQ(topics("a11"), QStringList{"a"});
    EXPECT_TRUE(controller.undo());
    EXPECT_TRUE(topics("a11").isEmpty());
}

TEST_F(KeyboardTest, PasteOfADeletedCopyDoesNothing) {
    select({"b"});
    press(Qt::Key_C, Qt::ControlModifier);
    // The copied node has to exist still when it is pasted. Once it is deleted, the paste key is
    // handled but changes nothing.
    press(Qt::Key_Delete);
    select({"c"});
    const MindMapData before = controller.data();
    EXPECT_TRUE(press(Qt::Key_V, Qt::ControlModifier));
    EXPECT_EQ(controller.data(), before);
    // Without a copy the paste key is not the handler's.
    KeyboardHandler fresh(controller, {}, {});
    // The copy belongs to the handler, not the controller: a second handler on the same controller
    // has nothing to paste and passes the key on.
    EXPECT_FALSE(fresh.handleKeyEvent(QKeyEvent(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier)));
}

TEST_F(KeyboardTest, HistoryKeys) {
    for (int i = 0; i < 2; ++i) {
        // Tab moves the selection to the new child, so b is selected again; otherwise the second
        // node would land under the first.
        select({"b"});
        press(Qt::Key_Tab);
    }
    const auto count = [&] { return find("b")->children().size(); };
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::size_t children;
    };
    // The rows form one sequence, starting from two children, and each continues from the state
    // the previous one left. Two undos go down to 0, two redos return to 2, then one of each
    // follows. Reordering the rows changes the expected counts.
    const Case cases[] = {
        {Qt::Key_Z, Qt::ControlModifier, 1}, {Qt::Key_Z, Qt::MetaModifier, 0},
        {Qt::Key_Y, Qt::ControlModifier, 1}, {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, 2},
        {Qt::Key_Z, Qt::ControlModifier, 1}, {Qt::Key_Y, Qt::MetaModifier | Qt::ShiftModifier, 2},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(press(c.key, c.modifiers));
        EXPECT_EQ(count(), c.children) << c.key << " " << c.modifiers.toInt();
    }
    EXPECT_FALSE(press(Qt::Key_Z)) << "no primary modifier";
    const QKeyEvent release(QEvent::KeyRelease, Qt::Key_Z, Qt::ControlModifier);
    // Only presses count; acting on the release too would undo twice per keystroke.
    EXPECT_FALSE(keys.handleKeyEvent(release));
}

TEST_F(KeyboardTest, ZoomKeysAnimateOver200MsWithinTheLimits) {
    controller.setViewportSize(QSizeF(800, 600));
    EXPECT_TRUE(press(Qt::Key_Equal, Qt::ControlModifier));
    // Halfway through the 200 ms the zoom lies strictly between start and target.
    clock.advance(100);
    EXPECT_GT(controller.getZoom(), 1.0);
    EXPECT_LT(controller.getZoom(), 1.2);
    // 220 ms in all is past the end, so the zoom must have arrived at exactly 1.2.
    clock.advance(120);
    EXPECT_DOUBLE_EQ(controller.getZoom(), 1.2);
    EXPECT_TRUE(press(Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier));
    clock.advance(220);
    // Each step multiplies or divides by 1.2: 1.2 * 1.2 is 1.44, and Minus leads back to 1.2. The
    // tolerance absorbs rounding from the repeated arithmetic.
    EXPECT_NEAR(controller.getZoom(), 1.44, 1e-9);
    EXPECT_TRUE(press(Qt::Key_Minus, Qt::ControlModifier));
    clock.advance(220);
    EXPECT_NEAR(controller.getZoom(), 1.2, 1e-9);

    controller.setZoom(0, 5.0);
    EXPECT_TRUE(press(Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier));
    clock.advance(220);
    // At the upper limit of 5.0 the key is still handled, but the zoom does not move.
    EXPECT_DOUBLE_EQ(controller.getZoom(), 5.0);
    EXPECT_FALSE(press(Qt::Key_Equal)) << "no primary modifier";
}

TEST_F(KeyboardTest, FunctionKeysAndEscape) {
    EXPECT_TRUE(press(Qt::Key_F1, Qt::ShiftModifier));
    EXPECT_EQ(centred, 1);
    EXPECT_FALSE(press(Qt::Key_F2)) << "nothing selected";
    select({"a"});
    EXPECT_TRUE(press(Qt::Key_F2));
    EXPECT_EQ(edited, 1);
    EXPECT_TRUE(press(Qt::Key_Escape)) << "clears the selection";
    // Nothing is left to clear, so Escape goes on unhandled until focus mode gives it something to
    // leave.
    EXPECT_FALSE(press(Qt::Key_Escape));
    controller.focusNode("a");
    EXPECT_TRUE(press(Qt::Key_Escape));
    EXPECT_FALSE(controller.isFocusMode());
}

TEST(ShortcutTableTest, FifteenRowsInOrderWithBothLabels) {
    const auto& rows = MindMapShortcuts::definitions();
    const char* expected[][2] = {
        {"Tab", "Tab"},
        {"Enter", "Enter"},
        {"F2", "F2"},
        {"Delete / Backspace", "Delete / Backspace"},
        {"⌘ C", "Ctrl + C"},
        {"⌘ V", "Ctrl + V"},
        {"⌘ Z", "Ctrl + Z"},
        {"⌘ ⇧ Z / ⌘ Y", "Ctrl + Shift + Z / Ctrl + Y"},
        {"F1", "F1"},
        {"⌘ +", "Ctrl + +"},
        {"⌘ \u2212", "Ctrl + \u2212"},
        {"⌘ + 滚轮", "Ctrl + 滚轮"},
        {"⌘ + 点击", "Ctrl + 点击"},
        {"Space + 拖动", "Space + 拖动"},
        {"Esc", "Esc"},
    };
    // Stops the test on a different size, because the loop indexes expected by the row number.
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The action's numeric value equals its row, so the enum and the table must be kept in the
        // same order.
        EXPECT_EQ(static_cast<std::size_t>(rows[i].action), i);
        EXPECT_EQ(rows[i].macLabel, QString::fromUtf8(expected[i][0])) << i;
        EXPECT_EQ(rows[i].otherLabel, QString::fromUtf8(expected[i][1])) << i;
        EXPECT_EQ(rows[i].label(), rows[i].otherLabel) << "Linux shows the other systems' labels";
    }
    // The two characters look alike, so row 10 is checked for the hyphen explicitly.
    EXPECT_FALSE(rows[10].otherLabel.contains('-')) << "the minus sign, not the hyphen";
    EXPECT_EQ(rows[6].section, MindMapShortcutSection::historyAndView);
    EXPECT_EQ(rows[13].section, MindMapShortcutSection::canvas);
    // On common keyboards plus shares its key with the equals sign, so the unshifted key counts as
    // zooming in too.
    EXPECT_TRUE(MindMapShortcuts::isZoomInKey(Qt::Key_Equal));
    EXPECT_FALSE(MindMapShortcuts::isZoomInKey(Qt::Key_Minus));
}

} // namespace
} // namespace mindmap::test
