/*
 * Implements the undoable edits as functions from one document to a new one. Trees are not changed
 * in place: an operation finds its nodes by id, copies those on the way up to the root and shares
 * the rest, so earlier documents stay intact. Each operation carries the recorded values for both
 * directions. Where a moved or wrapped node may have changed since recording, currentOr fetches
 * the version now in the document.
 */
#include "mindmap_engine/src/history/operations.h"

#include <QHash>

namespace mindmap {

namespace {

// A node whose id is the target gets the change and is not searched further; the others are
// rebuilt only when something below them changed.
template <typename Change> NodePtr rewrite(const NodePtr& node, const QString& id, const Change& change) {
    if (node->id() == id) {
        return change(node);
    }
    const NodeList& children = node->children();
    std::optional<NodeList> rebuilt;
    for (std::size_t i = 0; i < children.size(); ++i) {
        NodePtr child = rewrite(children[i], id, change);
        // Pointer identity tells whether a child changed. With children a, b, c and a change under
        // b, the list starts at i = 1 as [a], then takes the new b and the old c. An id found
        // nowhere makes no list, and the very same root comes back.
        if (child != children[i] && !rebuilt) {
            rebuilt.emplace(children.begin(), children.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (rebuilt) {
            rebuilt->push_back(std::move(child));
        }
    }
    return rebuilt ? node->copyWith({.children = std::move(*rebuilt)}) : node;
}

// Drops the children with the id at every level.
NodePtr removeNodeFromTree(const NodePtr& node, const QString& id) {
    // Only children are tested, so the root stays even when its own id is given. A dropped child
    // takes its whole subtree with it.
    const NodeList& children = node->children();
    NodeList kept;
    kept.reserve(children.size());
    bool changed = false;
    for (const NodePtr& child : children) {
        if (child->id() == id) {
            changed = true;
            continue;
        }
        NodePtr rewritten = removeNodeFromTree(child, id);
        changed = changed || rewritten != child;
        kept.push_back(std::move(rewritten));
    }
    return changed ? node->copyWith({.children = std::move(kept)}) : node;
}

NodeList withInserted(const NodeList& children, NodePtr node, std::optional<std::int64_t> index) {
    NodeList out = children;
    const auto count = static_cast<std::int64_t>(out.size());
    // An index equal to count is a valid insert at the end; an empty, negative or larger one
    // appends too. With three children, 1 lands between the first and second, and both 3 and 7
    // land last.
    if (index && *index >= 0 && *index <= count) {
        out.insert(out.begin() + *index, std::move(node));
    } else {
        out.push_back(std::move(node));
    }
    return out;
}

NodePtr addNodeToParent(const NodePtr& root, const QString& parentId, const NodePtr& node,
                        std::int64_t index) {
    return rewrite(root, parentId, [&](const NodePtr& parent) {
        return parent->copyWith({.children = withInserted(parent->children(), node, index)});
    });
}

NodePtr setExpanded(const NodePtr& root, const QString& id, bool expanded) {
    return rewrite(root, id, [expanded](const NodePtr& n) { return n->copyWith({.expanded = expanded}); });
}

NodePtr replaceChildAtIndex(const NodePtr& root, const QString& parentId, std::int64_t index,
                            const NodePtr& replacement) {
    return rewrite(root, parentId, [&](const NodePtr& parent) {
        // Returning the same pointer tells rewrite that nothing changed, so a place that does not
        // exist leaves the tree as it is. With two children, index 2 is already outside.
        if (index < 0 || index >= static_cast<std::int64_t>(parent->children().size())) {
            return parent;
        }
        NodeList children = parent->children();
        children[static_cast<std::size_t>(index)] = replacement;
        return parent->copyWith({.children = std::move(children)});
    });
}

// The first node with the id in depth-first pre-order, else the recorded value.
NodePtr currentOr(const NodePtr& root, const QString& id, const NodePtr& recorded) {
    std::vector<const NodePtr*> pending{&root};
    while (!pending.empty()) {
        const NodePtr& node = *pending.back();
        pending.pop_back();
        if (node->id() == id) {
            return node;
        }
        const NodeList& children = node->children();
        // Pushed last to first, so the first child is popped next: pre-order without recursion.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            pending.push_back(&*it);
        }
    }
    return recorded;
}

MindMapData withRoot(const MindMapData& document, NodePtr root) {
    MindMapData out = document;
    out.nodeData = std::move(root);
    return out;
}

} // namespace

MindMapData CreateNodeOperation::execute(const MindMapData& document) const {
    return withRoot(document, rewrite(document.nodeData, parentId, [this](const NodePtr& parent) {
                        NodeData::Changes changes{.children = withInserted(parent->children(), node, index)};
                        // Opening the parent is part of this edit; undo closes it again when
                        // parentWasCollapsed is set.
                        if (!parent->expanded()) {
                            changes.expanded = true;
                        }
                        return parent->copyWith(changes);
                    }));
}

MindMapData CreateNodeOperation::undo(const MindMapData& document) const {
    NodePtr root = removeNodeFromTree(document.nodeData, node->id());
    if (parentWasCollapsed) {
        root = setExpanded(root, parentId, false);
    }
    return withRoot(document, std::move(root));
}

MindMapData DeleteNodeOperation::execute(const MindMapData& document) const {
    return withRoot(document, removeNodeFromTree(document.nodeData, nodeId));
}

// The node returns with the subtree it had when recorded, at its place among the remaining
// siblings.
MindMapData DeleteNodeOperation::undo(const MindMapData& document) const {
    return withRoot(document, addNodeToParent(document.nodeData, parentId, node, index));
}

MindMapData EditNodeOperation::execute(const MindMapData& document) const {
    return withRoot(document, rewrite(document.nodeData, nodeId,
                                      [this](const NodePtr& n) { return n->copyWith({.topic = newTopic}); }));
}

MindMapData EditNodeOperation::undo(const MindMapData& document) const {
    return withRoot(document, rewrite(document.nodeData, nodeId,
                                      [this](const NodePtr& n) { return n->copyWith({.topic = oldTopic}); }));
}

MindMapData MoveNodeOperation::execute(const MindMapData& document) const {
    // Fetched before the removal: afterwards the search would miss it and fall back to the
    // recorded node, losing later edits.
    const NodePtr moving = currentOr(document.nodeData, nodeId, node);
    NodePtr root = removeNodeFromTree(document.nodeData, nodeId);
    if (expandTarget) {
        root = setExpanded(root, newParentId, true);
    }
    // newIndex counts the target's children after the removal: moving a to the end of a, b, c
    // leaves b, c and needs index 2. The target must lie outside the moved subtree, or the removal
    // takes it along.
    return withRoot(document, addNodeToParent(root, newParentId, moving, newIndex));
}

MindMapData MoveNodeOperation::undo(const MindMapData& document) const {
    const NodePtr moving = currentOr(document.nodeData, nodeId, node);
    NodePtr root = removeNodeFromTree(document.nodeData, nodeId);
    // oldIndex also counts after the removal: b, c, a becomes b, c, and index 0 restores a, b, c.
    root = addNodeToParent(root, oldParentId, moving, oldIndex);
    if (expandTarget) {
        root = setExpanded(root, newParentId, false);
    }
    return withRoot(document, std::move(root));
}

MindMapData InsertParentOperation::execute(const MindMapData& document) const {
    NodePtr wrapper = newParent;
    if (!newParent->children().empty()) {
        const NodePtr& recorded = newParent->children().front();
        const NodePtr current = currentOr(document.nodeData, recorded->id(), recorded);
        // The recorded wrapper holds the child as it was then. If the document now has another
        // version, the wrapper takes that one as its only child, so a redo does not bring back old
        // content.
        if (current != recorded) {
            wrapper = newParent->copyWith({.children = NodeList{current}});
        }
    }
    return withRoot(document, replaceChildAtIndex(document.nodeData, parentId, index, wrapper));
}

MindMapData InsertParentOperation::undo(const MindMapData& document) const {
    if (newParent->children().empty()) {
        return document;
    }
    const NodePtr& recorded = newParent->children().front();
    // The child now sits below the wrapper. It is found there by id and put into the wrapper's own
    // slot, which drops the wrapper.
    const NodePtr current = currentOr(document.nodeData, recorded->id(), recorded);
    return withRoot(document, replaceChildAtIndex(document.nodeData, parentId, index, current));
}

MindMapData ToggleExpandOperation::execute(const MindMapData& document) const {
    // Writes a recorded state instead of flipping the present one, so a repeat gives the same
    // result.
    return withRoot(document, setExpanded(document.nodeData, nodeId, newExpanded));
}

MindMapData ToggleExpandOperation::undo(const MindMapData& document) const {
    return withRoot(document, setExpanded(document.nodeData, nodeId, oldExpanded));
}

namespace {
NodePtr updateDecoration(const NodePtr& root, const QString& id, const std::optional<NodeStyle>& style,
                         const std::vector<TagData>& tags) {
    return rewrite(root, id, [&](const NodePtr& n) {
        // A missing style is cleared explicitly, because undo may lead back to a node that had
        // none.
        return n->copyWith({.style = style, .clearStyle = !style.has_value(), .tags = tags});
    });
}

// Sets the recorded side of each listed child of the root; a side may be none again.
NodePtr assignSides(const NodePtr& root, const std::vector<ChangeLayoutDirectionOperation::SideChange>& sides,
                    bool useNew) {
    QHash<QString, std::optional<LayoutDirection>> wanted;
    for (const auto& side : sides) {
        wanted.insert(side.nodeId, useNew ? side.newSide : side.oldSide);
    }
    NodeList children = root->children();
    bool changed = false;
    for (NodePtr& child : children) {
        const auto it = wanted.constFind(child->id());
        // A child that is not listed, such as one added later, keeps its side; one already on the
        // wanted side is not rebuilt.
        if (it == wanted.constEnd() || child->direction() == *it) {
            continue;
        }
        NodeData::Fields fields = child->fields();
        fields.direction = *it;
        child = NodeData::make(std::move(fields));
        changed = true;
    }
    return changed ? root->copyWith({.children = std::move(children)}) : root;
}
} // namespace

MindMapData UpdateNodeDecorationOperation::execute(const MindMapData& document) const {
    return withRoot(document, updateDecoration(document.nodeData, nodeId, newStyle, newTags));
}

MindMapData UpdateNodeDecorationOperation::undo(const MindMapData& document) const {
    return withRoot(document, updateDecoration(document.nodeData, nodeId, oldStyle, oldTags));
}

ChangeLayoutDirectionOperation ChangeLayoutDirectionOperation::fromRoots(LayoutDirection oldDirection,
                                                                         LayoutDirection newDirection,
                                                                         const NodeData& oldRoot,
                                                                         const NodeData& newRoot) {
    QHash<QString, std::optional<LayoutDirection>> before;
    for (const NodePtr& child : oldRoot.children()) {
        if (!before.contains(child->id())) {
            before.insert(child->id(), child->direction());
        }
    }
    std::vector<SideChange> sides;
    for (const NodePtr& child : newRoot.children()) {
        const auto it = before.constFind(child->id());
        // A child found only in the new root counts as having had no side; one found only in the
        // old root is not recorded. If a goes from no side to a set one and b keeps its side, the
        // list holds just a.
        const std::optional<LayoutDirection> old = it == before.constEnd() ? std::nullopt : *it;
        if (old != child->direction()) {
            sides.push_back({child->id(), old, child->direction()});
        }
    }
    return {oldDirection, newDirection, std::move(sides)};
}

MindMapData ChangeLayoutDirectionOperation::execute(const MindMapData& document) const {
    // Sides and document direction go into the same new document, so they change together.
    MindMapData out = withRoot(document, assignSides(document.nodeData, sides, true));
    out.direction = newDirection;
    return out;
}

MindMapData ChangeLayoutDirectionOperation::undo(const MindMapData& document) const {
    MindMapData out = withRoot(document, assignSides(document.nodeData, sides, false));
    out.direction = oldDirection;
    return out;
}

} // namespace mindmap
