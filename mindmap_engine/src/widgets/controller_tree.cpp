/*
 * Locates a node by id as a path from the root, and rebuilds the tree along such a path around a
 * replacement. The path's chain holds the nodes and its indices the child positions between them,
 * so the chain is always one longer on a returned path.
 */
#include "mindmap_engine/src/widgets/controller_tree.h"

namespace mindmap {

// Needs a path below the root, since a path to the root has no index to remove.
ControllerTreePath ControllerTreePath::parentPath() const {
    ControllerTreePath out{chain, indices};
    out.chain.pop_back();
    out.indices.pop_back();
    return out;
}

std::optional<ControllerTreePath> controllerFindPath(const NodePtr& root, const QString& id) {
    if (!root)
        return std::nullopt;
    ControllerTreePath path;
    path.chain.push_back(root);
    if (root->id() == id)
        return path;
    // next[i]: the next child of chain[i] to visit.
    std::vector<std::size_t> next{0};
    while (!path.chain.empty()) {
        const NodePtr& top = path.chain.back();
        std::size_t& i = next.back();
        if (i == top->children().size()) {
            path.chain.pop_back();
            next.pop_back();
            if (!path.indices.empty())
                path.indices.pop_back();
            continue;
        }
        const std::size_t index = i++;
        NodePtr child = top->children()[index];
        path.indices.push_back(index);
        path.chain.push_back(std::move(child));
        next.push_back(0);
        if (path.chain.back()->id() == id)
            return path;
    }
    return std::nullopt;
}

NodePtr controllerRebuildPath(const ControllerTreePath& path, const NodePtr& replacement) {
    NodePtr current = replacement;
    // Works from the bottom up: with indices 2, 0 it replaces child 0 of chain[1], then child 2 of
    // chain[0]. Without indices the replacement itself becomes the root.
    for (std::size_t level = path.indices.size(); level > 0; --level) {
        const NodePtr& ancestor = path.chain[level - 1];
        NodeList children = ancestor->children();
        children[path.indices[level - 1]] = std::move(current);
        current = ancestor->copyWith({.children = std::move(children)});
    }
    return current;
}

} // namespace mindmap
