#pragma once
// What the engine tells its host. Only the edit events and the binding click carry data; a
// receiver reads everything else from the controller.
#include "mindmap_engine/src/models/mind_map_records.h"

#include <QString>

namespace mindmap {

class MindMapEvent {
public:
    virtual ~MindMapEvent() = default;

protected:
    MindMapEvent() = default;
    MindMapEvent(const MindMapEvent&) = default;
    MindMapEvent& operator=(const MindMapEvent&) = default;
};

// Inline editing of the node is to begin.
class BeginEditEvent final : public MindMapEvent {
public:
    explicit BeginEditEvent(QString nodeId) : nodeId(std::move(nodeId)) {}
    QString nodeId;
};

// An inline topic edit of the node ended, changed or not.
class FinishEditEvent final : public MindMapEvent {
public:
    explicit FinishEditEvent(QString nodeId) : nodeId(std::move(nodeId)) {}
    QString nodeId;
};

class SelectNodesEvent final : public MindMapEvent {};
// A node was added, removed, or restyled with history.
class NodeOperationEvent final : public MindMapEvent {};
class ExpandNodeEvent final : public MindMapEvent {};
class MoveNodeEvent final : public MindMapEvent {};
// Raised after the link was handed to the system.
class HyperlinkClickEvent final : public MindMapEvent {};

class NodeBindingClickEvent final : public MindMapEvent {
public:
    explicit NodeBindingClickEvent(NodeBindingData binding) : binding(std::move(binding)) {}
    NodeBindingData binding;
};

class SummaryCreatedEvent final : public MindMapEvent {};
class ArrowCreatedEvent final : public MindMapEvent {};

} // namespace mindmap
