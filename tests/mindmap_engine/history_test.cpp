/*
 * Checks the undo and redo stacks and the operations they hold. An operation's execute and undo
 * each take a whole document and return a new one, so most tests run execute, look at the tree
 * through childIds or find, and expect undo to give back a document equal to the first.
 * plainChange stands for edits that bypass the history; with it the tests show that undo and redo
 * work on the nodes as they are now and not on the copies recorded in the operation. The last test
 * checks that a rewrite shares the subtrees it leaves alone.
 */
#include "mind_map_test_kit.h"

#include "mindmap_engine/src/history/history_manager.h"
#include "mindmap_engine/src/history/operations.h"

#include <gtest/gtest.h>

namespace {

using namespace mindmap;
using mindmap::test::document;
using mindmap::test::node;

// Child ids in order, "a b c"; children of the first node with the id.
std::string childIds(const MindMapData& data, const QString& id) {
    // Walks the tree with an explicit stack. A node without children gives an empty string and an
    // unknown id gives "<missing>", so a test can tell the two apart.
    std::vector<const NodeData*> pending{data.nodeData.get()};
    while (!pending.empty()) {
        const NodeData* n = pending.back();
        pending.pop_back();
        if (n->id() == id) {
            QStringList ids;
            for (const NodePtr& child : n->children()) {
                ids << child->id();
            }
            return ids.join(' ').toStdString();
        }
        for (const NodePtr& child : n->children()) {
            pending.push_back(child.get());
        }
    }
    return "<missing>";
}

// The returned pointer is borrowed from the tree and is valid only while a document holding that
// node lives. On a temporary document it may be used only within the same expression.
const NodeData* find(const MindMapData& data, const QString& id) {
    std::vector<const NodeData*> pending{data.nodeData.get()};
    while (!pending.empty()) {
        const NodeData* n = pending.back();
        pending.pop_back();
        if (n->id() == id) {
            return n;
        }
        for (const NodePtr& child : n->children()) {
            pending.push_back(child.get());
        }
    }
    return nullptr;
}

// A change made without history, as the controller's plain node replacement does it.
MindMapData plainChange(const MindMapData& data, const QString& id, const NodeData::Changes& changes) {
    // The walk stops at the node it looks for, which keeps its children unless the changes replace
    // them. Every node visited on the way is copied, so after this call an operation can recognise
    // nodes only by id, not by pointer. std::function lets the lambda call itself.
    std::function<NodePtr(const NodePtr&)> walk = [&](const NodePtr& n) -> NodePtr {
        if (n->id() == id) {
            return n->copyWith(changes);
        }
        NodeList children;
        for (const NodePtr& child : n->children()) {
            children.push_back(walk(child));
        }
        return n->copyWith({.children = children});
    };
    MindMapData out = data;
    out.nodeData = walk(data.nodeData);
    return out;
}

// Recording 51 entries drops the oldest, entry 0. Entry i carries the selection {i}, so the
// fiftieth and last undo returns "1". The redo then puts that entry back on the undo stack, and
// the new record joins it and empties the redo stack, which leaves 2 entries.
TEST(MindMapHistory, StacksKeepFiftyAndForgetRedo) {
    HistoryManager history;
    EXPECT_FALSE(history.canUndo());
    EXPECT_FALSE(history.undo());
    for (int i = 0; i < 51; ++i) {
        history.recordOperation(
            std::make_shared<EditNodeOperation>("n", QString::number(i), QString::number(i + 1)),
            {QString::number(i)}, {});
    }
    EXPECT_EQ(history.undoStack().size(), 50u);
    int undone = 0;
    std::optional<HistoryEntry> last;
    // undo() hands out entries from newest to oldest and returns an empty optional once the stack
    // is used up, which ends the loop.
    while (auto entry = history.undo()) {
        last = entry;
        ++undone;
    }
    EXPECT_EQ(undone, 50);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->selectionBefore, QStringList{"1"}); // entry 0 was dropped
    EXPECT_TRUE(history.canRedo());

    const auto redone = history.redo();
    ASSERT_TRUE(redone);
    EXPECT_EQ(redone->selectionBefore, QStringList{"1"});
    history.recordOperation(std::make_shared<EditNodeOperation>("n", "a", "b"), {}, {});
    EXPECT_FALSE(history.canRedo());
    EXPECT_FALSE(history.redo());
    EXPECT_EQ(history.undoStack().size(), 2u);
}

TEST(MindMapHistory, CreateUnderCollapsedParent) {
    const MindMapData before = document(node("r", {node("p", {node("a")}, false)}));
    const NodePtr added = node("new");
    // Without an index the new node goes to the end. The last argument records that the parent was
    // collapsed: execute opens it so that the new node can be seen, and undo has to close it again
    // or the documents would differ.
    const CreateNodeOperation create("p", added, std::nullopt, true);

    const MindMapData redone = create.execute(before);
    EXPECT_TRUE(find(redone, "p")->expanded());
    EXPECT_EQ(childIds(redone, "p"), "a new");
    EXPECT_EQ(find(redone, "new")->children().size(), 0u);

    const MindMapData undone = create.undo(redone);
    EXPECT_EQ(undone, before);
    EXPECT_FALSE(find(undone, "p")->expanded());
}

TEST(MindMapHistory, SiblingAndDeleteIndices) {
    const MindMapData base = document(node("r", {node("a"), node("b"), node("c")}));
    // Index 1 puts "s" before the present second child. In a document with fewer children, an
    // index at or past the end appends instead, so 1 and 5 give the same result under a single
    // child.
    const CreateNodeOperation sibling("r", node("s"), 1, false);
    EXPECT_EQ(childIds(sibling.execute(base), "r"), "a s b c");
    const MindMapData few = document(node("r", {node("a")}));
    EXPECT_EQ(childIds(sibling.execute(few), "r"), "a s");
    EXPECT_EQ(childIds(CreateNodeOperation("r", node("s"), 5, false).execute(few), "r"), "a s");
    // Undo removes the node by its id wherever it now is, here under "x", although the operation
    // recorded "r" as the parent.
    EXPECT_EQ(childIds(sibling.undo(document(node("r", {node("x", {node("s")})}))), "x"), "");

    const NodePtr subtree = node("b", {node("b1"), node("b2")});
    const MindMapData full = document(node("r", {node("a"), subtree, node("c")}));
    // The recorded subtree and index 1 let undo put "b" back between "a" and "c" together with its
    // two children.
    const DeleteNodeOperation remove("b", "r", subtree, 1);
    const MindMapData removed = remove.execute(full);
    EXPECT_EQ(childIds(removed, "r"), "a c");
    EXPECT_EQ(remove.undo(removed), full);
    // Fewer children than the recorded index: the node goes to the end.
    EXPECT_EQ(childIds(DeleteNodeOperation("b", "r", subtree, 7).undo(removed), "r"), "a c b");
    // A recorded index of -1 is treated like one past the end, and the node is appended.
    EXPECT_EQ(childIds(DeleteNodeOperation("b", "r", subtree, -1).undo(removed), "r"), "a c b");
}

TEST(MindMapHistory, MoveToCollapsedTarget) {
    const MindMapData before = document(node("r", {node("a"), node("m"), node("t", {node("t1")}, false)}));
    // The numbers are the old index 1 under "r" and the new index 0 under "t", so "m" lands before
    // "t1". The final flag says that the target was collapsed, and undo uses it to close "t"
    // again.
    const MoveNodeOperation move("m", "r", "t", 1, 0, node("m"), true);
    const MindMapData moved = move.execute(before);
    EXPECT_EQ(childIds(moved, "r"), "a t");
    EXPECT_EQ(childIds(moved, "t"), "m t1");
    EXPECT_TRUE(find(moved, "t")->expanded());

    const MindMapData back = move.undo(moved);
    EXPECT_EQ(back, before);
}

TEST(MindMapHistory, InsertParent) {
    const NodePtr child = node("c");
    const MindMapData before = document(node("r", {node("a"), child}));
    // The child at index 1 is replaced by "np", which takes that child below itself. Undo puts the
    // child back in its place.
    const InsertParentOperation insert("r", 1, node("np", {child}));
    const MindMapData inserted = insert.execute(before);
    EXPECT_EQ(childIds(inserted, "r"), "a np");
    EXPECT_EQ(childIds(inserted, "np"), "c");
    EXPECT_EQ(insert.undo(inserted), before);

    // With two children the valid indices are 0 and 1. The first one past the end and a negative
    // one must leave the document as it is, in execute and in undo alike.
    for (std::int64_t outside : {2, -1}) {
        SCOPED_TRACE(outside);
        const InsertParentOperation stray("r", outside, node("np", {child}));
        EXPECT_EQ(stray.execute(before), before);
        EXPECT_EQ(stray.undo(before), before);
    }
}

TEST(MindMapHistory, ExpandEditAndDecoration) {
    const MindMapData before = document(node("r", {node("a")}));
    const ToggleExpandOperation toggle("a", true, false);
    EXPECT_FALSE(find(toggle.execute(before), "a")->expanded());
    EXPECT_EQ(toggle.undo(toggle.execute(before)), before);

    const EditNodeOperation edit("a", "a", "新");
    EXPECT_EQ(find(edit.execute(before), "a")->topic(), QStringLiteral("新"));
    EXPECT_EQ(edit.undo(edit.execute(before)), before);

    // The old and new style come first, then the old and new tags. The old style is unset, and
    // undo has to restore exactly that and not an empty style, as the check on style() below
    // shows.
    const UpdateNodeDecorationOperation decorate("a", std::nullopt, NodeStyle{.color = 0xFF00FF00}, {},
                                                 {TagData{.text = "t"}});
    const MindMapData decorated = decorate.execute(before);
    EXPECT_EQ(find(decorated, "a")->style(), NodeStyle{.color = 0xFF00FF00});
    EXPECT_EQ(find(decorated, "a")->tags().size(), 1u);
    const MindMapData plain = decorate.undo(decorated);
    EXPECT_FALSE(find(plain, "a")->style());
    EXPECT_EQ(plain, before);
}

// Only the sides of "a" and "b" and the direction of the map vary, so two calls give the documents
// before and after a change of layout. An empty side means that the node has none of its own. "a1"
// is there so that a change further down can be followed too.
MindMapData sided(std::optional<LayoutDirection> a, std::optional<LayoutDirection> b,
                  LayoutDirection direction) {
    NodeData::Fields fa{.id = "a", .topic = "a", .children = {node("a1")}, .direction = a};
    NodeData::Fields fb{.id = "b", .topic = "b", .direction = b};
    MindMapData data = document(node("r", {NodeData::make(fa), NodeData::make(fb)}));
    data.direction = direction;
    return data;
}

TEST(MindMapHistory, LayoutDirectionRestoresDirectionAndSides) {
    const MindMapData before = sided(std::nullopt, LayoutDirection::left, LayoutDirection::side);
    const MindMapData after = sided(LayoutDirection::right, LayoutDirection::right, LayoutDirection::right);
    // The operation is built by comparing the two roots and records one entry for each branch,
    // with the side before and after. For "a" the side before is unset, and undo must clear it
    // again instead of leaving it on the right.
    const auto change = ChangeLayoutDirectionOperation::fromRoots(
        LayoutDirection::side, LayoutDirection::right, *before.nodeData, *after.nodeData);
    EXPECT_EQ(change.sides.size(), 2u);
    EXPECT_EQ(change.undo(after), before);
    EXPECT_EQ(change.execute(before), after);
    EXPECT_FALSE(find(change.undo(after), "a")->direction());
}

// Changes made without history between an edit and its undo or redo stay on the nodes.
TEST(MindMapHistory, UndoAndRedoKeepLaterPlainChanges) {
    const NodeData::Changes linked{.icons = std::vector<QString>{"⭐"},
                                   .hyperLink = QStringLiteral("https://a")};
    // Looks for both marks of a plain change, the link and the single icon. A node rebuilt from a
    // recorded copy would have neither.
    auto kept = [](const MindMapData& data, const QString& id) {
        const NodeData* n = find(data, id);
        return n != nullptr && n->hyperLink() == QStringLiteral("https://a") && n->icons().size() == 1;
    };

    {
        SCOPED_TRACE("move");
        const MindMapData before = document(node("r", {node("a"), node("m", {node("m1")}), node("t")}));
        // The copy stored in the operation is made before the link is set. If undo inserted that
        // copy instead of the node now under "t", the changes to "m" and "m1" would be lost.
        const MoveNodeOperation move("m", "r", "t", 1, 0, find(before, "m")->copyWith({}), false);
        const MindMapData moved = plainChange(plainChange(move.execute(before), "m", linked), "m1", linked);
        const MindMapData undone = move.undo(moved);
        EXPECT_EQ(childIds(undone, "r"), "a m t");
        EXPECT_TRUE(kept(undone, "m"));
        EXPECT_TRUE(kept(undone, "m1"));
        // A further change between undo and redo: the redo has to carry the note along with the
        // link and the icon.
        const MindMapData redone = move.execute(plainChange(undone, "m", {.note = QStringLiteral("n")}));
        EXPECT_TRUE(kept(redone, "m"));
        EXPECT_EQ(find(redone, "m")->note(), QStringLiteral("n"));
        EXPECT_EQ(childIds(redone, "t"), "m");
    }
    {
        SCOPED_TRACE("insert parent");
        const NodePtr child = node("c", {node("c1")});
        const MindMapData before = document(node("r", {child}));
        // The recorded "np" holds the child as it was at first. Redo must wrap the child that is
        // in the tree at that moment, or the link set on "c" after the undo would vanish.
        const InsertParentOperation insert("r", 0, node("np", {child}));
        const MindMapData changed = plainChange(insert.execute(before), "c1", linked);
        const MindMapData undone = insert.undo(changed);
        EXPECT_EQ(childIds(undone, "r"), "c");
        EXPECT_TRUE(kept(undone, "c1"));
        const MindMapData redone = insert.execute(plainChange(undone, "c", linked));
        EXPECT_EQ(childIds(redone, "np"), "c");
        EXPECT_TRUE(kept(redone, "c"));
        EXPECT_TRUE(kept(redone, "c1"));
    }
    {
        SCOPED_TRACE("layout direction");
        const MindMapData before = sided(std::nullopt, std::nullopt, LayoutDirection::side);
        const MindMapData after =
            sided(LayoutDirection::right, LayoutDirection::right, LayoutDirection::right);
        const auto change = ChangeLayoutDirectionOperation::fromRoots(
            LayoutDirection::side, LayoutDirection::right, *before.nodeData, *after.nodeData);
        // "b" has its own side reset by the undo and must still keep its link, while "a1" lies
        // below a branch whose side is reset.
        const MindMapData changed = plainChange(plainChange(after, "a1", linked), "b", linked);
        const MindMapData undone = change.undo(changed);
        EXPECT_EQ(undone.direction, LayoutDirection::side);
        EXPECT_FALSE(find(undone, "b")->direction());
        EXPECT_TRUE(kept(undone, "a1"));
        EXPECT_TRUE(kept(undone, "b"));
        const MindMapData redone = change.execute(undone);
        EXPECT_EQ(find(redone, "b")->direction(), LayoutDirection::right);
        EXPECT_TRUE(kept(redone, "b"));
    }
}

// Rewrites share what they do not change.
TEST(MindMapHistory, UntouchedSubtreesAreShared) {
    const MindMapData before = document(node("r", {node("a", {node("a1")}), node("b", {node("b1")})}));
    const MindMapData edited = EditNodeOperation("a1", "a1", "x").execute(before);
    // Compares the node pointers, not their contents. Editing "a1" copies the nodes on the way
    // from the root down to it, so "a" is a new object, while "b" is the same one in both
    // documents.
    EXPECT_EQ(edited.nodeData->children()[1], before.nodeData->children()[1]);
    EXPECT_NE(edited.nodeData->children()[0], before.nodeData->children()[0]);
}

} // namespace
