/*
 * Checks how a selection of node ids is reduced to a parent and a range of its children, and which
 * selections are refused. Both tests run a table of rows over the same small tree, built anew for
 * each test, and name the failing row through the trace.
 */
#include "mind_map_test_kit.h"

#include "mindmap_engine/src/utils/tree_utils.h"
#include "mindmap_engine/src/widgets/mind_map_exceptions.h"

#include <gtest/gtest.h>

namespace {

using namespace mindmap;
using mindmap::test::node;

// root ─ P ─ c0 … c4 (c4 ─ g ─ gg), root ─ Q
NodePtr tree() {
    return node("root", {node("P", {node("c0"), node("c1"), node("c2"), node("c3"),
                                    node("c4", {node("g", {node("gg")})})}),
                         node("Q")});
}

TEST(MindMapTreeUtils, CommonParentSpans) {
    struct Row {
        const char* name;
        QStringList ids;
        CommonParent answer;
    };
    // An answer is the parent id with the first and last child index, both inclusive. In {"c2",
    // "gg"}, gg counts as the child of P it hangs under, c4, so the range is 2 to 4. A selected
    // node can't be its own parent, so {"P", "c1"} moves up to root, where P is child 0.
    const Row rows[] = {
        {"one child", {"c2"}, {"P", 2, 2}},
        {"two children out of order", {"c3", "c1"}, {"P", 1, 3}},
        {"child and a deeper descendant", {"c2", "gg"}, {"P", 2, 4}},
        {"node and its own child", {"P", "c1"}, {"root", 0, 0}},
        {"same node twice", {"c2", "c2"}, {"P", 2, 2}},
        {"different main branches", {"gg", "Q"}, {"root", 0, 1}},
    };
    const NodePtr root = tree();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TreeUtils::findMinimumCommonParent(*root, row.ids, MindMapStrings::zh()), row.answer);
    }
}

TEST(MindMapTreeUtils, Refusals) {
    struct Row {
        const char* name;
        QStringList ids;
        QString message;
    };
    // With several unknown ids the message names the first in selection order, here zz and not yy.
    const Row rows[] = {
        {"root alone", {"root"}, "不能选择根节点"},
        {"root with another", {"c1", "root"}, "不能选择根节点"},
        {"nothing", {}, "未选择任何节点"},
        {"unknown", {"zz"}, "未找到节点: zz"},
        {"first of two unknown", {"c1", "zz", "yy"}, "未找到节点: zz"},
    };
    const NodePtr root = tree();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            TreeUtils::findMinimumCommonParent(*root, row.ids, MindMapStrings::zh());
            // Reached only if the call returns, which would otherwise let a missing refusal pass.
            ADD_FAILURE() << "answered";
        } catch (const StateError& error) {
            EXPECT_EQ(error.message(), row.message);
        }
    }
}

} // namespace
