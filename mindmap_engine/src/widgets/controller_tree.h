#pragma once
// Path lookups on a node tree for the controller: the first node with an id in depth-first
// pre-order (so duplicate ids resolve to the first), its ancestors and its place in each,
// and rebuilding the path after a change with every other subtree shared.
#include "mindmap_engine/src/models/node_data.h"

#include <functional>
#include <optional>
#include <vector>

namespace mindmap {

struct ControllerTreePath {
    std::vector<NodePtr> chain;       // the root first, the node last
    std::vector<std::size_t> indices; // indices[i]: the place of chain[i + 1] in chain[i]

    const NodePtr& node() const { return chain.back(); }
    bool isRoot() const { return chain.size() == 1; }
    const NodePtr& parent() const { return chain[chain.size() - 2]; }
    std::size_t index() const { return indices.back(); }
    // The path of the parent.
    ControllerTreePath parentPath() const;
};

std::optional<ControllerTreePath> controllerFindPath(const NodePtr& root, const QString& id);
// A new root in which the node at the end of the path is change(node).
NodePtr controllerRebuildPath(const ControllerTreePath& path, const NodePtr& replacement);

} // namespace mindmap
