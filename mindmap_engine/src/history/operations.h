#pragma once
// The eight operations. Every field is fixed when the operation is recorded; the tree is
// rewritten from the root, and subtrees that hold no change are shared, not copied.
#include "mindmap_engine/src/history/operation.h"

#include <optional>
#include <vector>

namespace mindmap {

// Adding a child (no index) or a sibling (index after the reference node).
class CreateNodeOperation final : public Operation {
public:
    CreateNodeOperation(QString parentId, NodePtr node, std::optional<std::int64_t> index,
                        bool parentWasCollapsed)
        : parentId(std::move(parentId)), node(std::move(node)), index(index),
          parentWasCollapsed(parentWasCollapsed) {}
    MindMapData execute(const MindMapData& document) const override;
    MindMapData undo(const MindMapData& document) const override;

    const QString parentId;
    const NodePtr node;
    const std::optional<std::int64_t> index;
    const bool parentWasCollapsed;
};

class DeleteNodeOperation final : public Operation {
public:
    DeleteNodeOperation(QString nodeId, QString parentId, NodePtr node, std::int64_t index)
        : nodeId(std::move(nodeId)), parentId(std::move(parentId)), node(std::move(node)), index(index) {}
    MindMapData execute(const MindMapData& document) const override;
    MindMapData undo(const MindMapData& document) const override;

    const QString nodeId;
    const QString parentId;
    const NodePtr node;
    const std::int64_t index;
};

class EditNodeOperation final : public Operation {
public:
    EditNodeOperation(QString nodeId, QString oldTopic, QString newTopic)
        : nodeId(std::move(nodeId)), oldTopic(std::move(oldTopic)), newTopic(std::move(newTopic)) {}
    MindMapData execute(const MindMapData& document) const override;
    MindMapData undo(const MindMapData& document) const override;

    const QString nodeId;
    const QString oldTopic;
    const QString newTopic;
};

// newIndex counts the new parent's children after the node left its old place; expandTarget
// is set when the new parent was collapsed and had children. Both directions carry the node
// as it is at that moment (the recorded one only when it is gone), so that changes made
// without history (links, icons, tags, images, bindings) survive undo and redo.
class MoveNodeOperation final : public Operation {
public:
    MoveNodeOperation(QString nodeId, QString oldParentId, QString newParentId, std::int64_t oldIndex,
                      std::int64_t newIndex, NodePtr node, bool expandTarget)
        : nodeId(std::move(nodeId)), oldParentId(std::move(oldParentId)), newParentId(std::move(newParentId)),
          oldIndex(oldIndex), newIndex(newIndex), node(std::move(node)), expandTarget(expandTarget) {}
    MindMapData execute(const MindMapData& document) const override;
    MindMapData undo(const MindMapData& document) const override;

    const QString nodeId;
    const QString oldParentId;
    const QString newParentId;
    const std::int64_t oldIndex;
    const std::int64_t newIndex;
    const NodePtr node;
    const bool expandTarget;
};

// newParent's only child is the node as it was; like a move, both directions carry that
// node as it now is.
class InsertParentOperation final : public Operation {
public:
    InsertParentOperation(QString parentId, std::int64_t index, NodePtr newParent)
        : parentId(std::move(parentId)), index(index), newParent(std::move(newParent)) {}
    MindMapData execute(const MindMapData& document) const override;
    MindMapData undo(const MindMapData& document) const override;

    const QString parentId;
    const std::int64_t index;
    const NodePtr newParent;
};

class ToggleExpandOperation final : public Operation {
public:
    ToggleExpandOperation(QString nodeId, bool oldExpanded, bool newExpanded)
        : nodeId(std::move(nodeId)), oldExpanded(oldExpanded), newExpanded(newExpanded) {}
    MindMapData execute(const MindMapData& document) const override;
    MindMapData undo(const MindMapData& document) const override;

    const QString nodeId;
    const bool oldExpanded;
    const bool newExpanded;
};

class UpdateNodeDecorationOperation final : public Operation {
public:
    UpdateNodeDecorationOperation(QString nodeId, std::optional<NodeStyle> oldStyle,
                                  std::optional<NodeStyle> newStyle, std::vector<TagData> oldTags,
                                  std::vector<TagData> newTags)
        : nodeId(std::move(nodeId)), oldStyle(std::move(oldStyle)), newStyle(std::move(newStyle)),
          oldTags(std::move(oldTags)), newTags(std::move(newTags)) {}
    MindMapData execute(const MindMapData& document) const override;
    MindMapData undo(const MindMapData& document) const override;

    const QString nodeId;
    const std::optional<NodeStyle> oldStyle;
    const std::optional<NodeStyle> newStyle;
    const std::vector<TagData> oldTags;
    const std::vector<TagData> newTags;
};

// Records only the sides the change assigned to the root's children and puts back only those
// and the direction, so that the rest of the tree stays as it now is.
class ChangeLayoutDirectionOperation final : public Operation {
public:
    struct SideChange {
        QString nodeId;
        std::optional<LayoutDirection> oldSide;
        std::optional<LayoutDirection> newSide;
        bool operator==(const SideChange&) const = default;
    };

    ChangeLayoutDirectionOperation(LayoutDirection oldDirection, LayoutDirection newDirection,
                                   std::vector<SideChange> sides)
        : oldDirection(oldDirection), newDirection(newDirection), sides(std::move(sides)) {}
    // The sides that differ between the root's children before and after the change.
    static ChangeLayoutDirectionOperation fromRoots(LayoutDirection oldDirection,
                                                    LayoutDirection newDirection, const NodeData& oldRoot,
                                                    const NodeData& newRoot);
    MindMapData execute(const MindMapData& document) const override;
    MindMapData undo(const MindMapData& document) const override;

    const LayoutDirection oldDirection;
    const LayoutDirection newDirection;
    const std::vector<SideChange> sides;
};

} // namespace mindmap
