/*
 * Finds nodes by id in a tree and works out which parent and child range cover a set of picked
 * nodes. One iterative pre-order walk serves all lookups and hands each visitor the path of
 * parents above the current node. The range search builds such a path for each pick, follows the
 * paths down as long as they agree, and takes the lowest and highest child index at the last
 * common parent. Paths hold raw pointers, so the tree must outlive them.
 */
#include "mindmap_engine/src/utils/tree_utils.h"

#include "mindmap_engine/src/widgets/mind_map_exceptions.h"

#include <algorithm>

namespace mindmap {

namespace {

// Calls visit(node, chain to its parent) in depth-first pre-order until it returns true.
template <typename Visit> bool preOrder(const NodeData& root, Visit visit) {
    // A node together with the index of its next unvisited child.
    struct Frame {
        const NodeData* node;
        std::size_t next;
    };
    std::vector<Frame> stack{{&root, 0}};
    std::vector<TreeUtils::_ParentChainNode> chain;
    if (visit(root, chain)) {
        return true;
    }
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.node->children().size()) {
            stack.pop_back();
            // The chain is one entry shorter than the stack, so nothing is left to remove when the
            // root itself is popped.
            if (!chain.empty()) {
                chain.pop_back();
            }
            continue;
        }
        // Advance the index before the push below, which may reallocate the stack and leave the
        // reference to its top dangling.
        const std::size_t index = top.next++;
        const NodeData& child = *top.node->children()[index];
        chain.push_back({top.node, static_cast<std::int64_t>(index)});
        if (visit(child, chain)) {
            return true;
        }
        stack.push_back({&child, 0});
    }
    return false;
}

} // namespace

const NodeData* TreeUtils::_findNode(const NodeData& node, const QString& id) {
    const NodeData* found = nullptr;
    preOrder(node, [&](const NodeData& n, const auto&) {
        if (n.id() == id) {
            found = &n;
        }
        return found != nullptr;
    });
    return found;
}

const NodeData* TreeUtils::_findParent(const NodeData& node, const QString& id) {
    const NodeData* found = nullptr;
    preOrder(node, [&](const NodeData& n, const std::vector<_ParentChainNode>& chain) {
        // An empty chain marks the starting node, which has no parent within this walk.
        if (!chain.empty() && n.id() == id) {
            found = chain.back().node;
        }
        return found != nullptr;
    });
    return found;
}

std::vector<TreeUtils::_ParentChainNode> TreeUtils::_buildParentChain(const NodeData& root,
                                                                      const QString& id) {
    std::vector<_ParentChainNode> out;
    preOrder(root, [&](const NodeData& n, const std::vector<_ParentChainNode>& chain) {
        if (n.id() != id) {
            return false;
        }
        // The chain is copied because the walk keeps changing its own.
        out = chain;
        return true;
    });
    return out;
}

CommonParent TreeUtils::findMinimumCommonParent(const NodeData& root, const QStringList& nodeIds,
                                                const MindMapStrings& strings) {
    if (nodeIds.isEmpty()) {
        throw StateError(strings.noNodesSelected);
    }
    if (nodeIds.size() == 1) {
        const QString& id = nodeIds.front();
        // Checked before the parent lookup, which gives null both for a missing id and for the
        // root; the two cases need different messages.
        if (_findNode(root, id) == nullptr) {
            throw StateError(strings.errorNodeNotFound(id));
        }
        const NodeData* parent = _findParent(root, id);
        if (parent == nullptr) {
            throw StateError(strings.cannotSelectRootNode);
        }
        const auto& children = parent->children();
        const auto it = std::find_if(children.begin(), children.end(),
                                     [&id](const NodePtr& child) { return child->id() == id; });
        const auto index = static_cast<std::int64_t>(it - children.begin());
        // A single pick spans just itself: the third child of P gives P, 2, 2.
        return {parent->id(), index, index};
    }
    std::vector<std::vector<_ParentChainNode>> chains;
    std::size_t longest = 0;
    for (const QString& id : nodeIds) {
        // The root skips the search and is rejected below by its empty chain, so a missing id and
        // a picked root get different errors.
        if (id != root.id()) {
            bool found = false;
            for (const NodePtr& child : root.children()) {
                if (_findNode(*child, id) != nullptr) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                throw StateError(strings.errorNodeNotFound(id));
            }
        }
        std::vector<_ParentChainNode> chain = _buildParentChain(root, id);
        if (chain.empty()) {
            throw StateError(strings.cannotSelectRootNode);
        }
        longest = std::max(longest, chain.size());
        chains.push_back(std::move(chain));
    }
    std::size_t depth = 0;
    while (depth < longest) {
        // The length test comes first and the front chain is tested first, so the index into it
        // stays in range. Only node ids are compared, as the child indices may differ at the last
        // common parent.
        const bool shared = std::all_of(chains.begin(), chains.end(), [&](const auto& chain) {
            return depth < chain.size() && chain[depth].node->id() == chains.front()[depth].node->id();
        });
        if (!shared) {
            break;
        }
        ++depth;
    }
    if (depth == 0) {
        throw StateError(strings.cannotSelectRootNode);
    }
    std::vector<std::int64_t> indices;
    indices.reserve(chains.size());
    for (const auto& chain : chains) {
        // The last shared entry names the common parent, and its index tells which child leads to
        // the pick. If R has children A and B, and A has A1, picking A1 and B gives indices 0 and
        // 1 under R. Picking A and A1 gives R with 0 to 0, because A's path ends at R.
        indices.push_back(chain[depth - 1].childIndex);
    }
    const auto [low, high] = std::minmax_element(indices.begin(), indices.end());
    return {chains.front()[depth - 1].node->id(), *low, *high};
}

} // namespace mindmap
