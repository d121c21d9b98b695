#pragma once
// Turns key presses on the focused map view into controller operations: adding, editing,
// deleting, copying and pasting nodes, undo and redo, centring and zooming, leaving focus
// mode. Modifiers come from the event itself, so forwarded and synthetic events behave as
// typed ones; the primary modifier is Control or Meta on every system.
#include "mindmap_engine/src/widgets/mind_map_controller.h"

#include <QKeyEvent>
#include <QString>
#include <functional>
#include <optional>

namespace mindmap {

class KeyboardHandler {
public:
    static constexpr int keyboardZoomMs = 200;
    static constexpr double keyboardZoomStep = 1.2;

    KeyboardHandler(MindMapController& controller, std::function<void()> centerView,
                    std::function<void()> editSelection);

    bool handleKeyEvent(const QKeyEvent& event);
    const std::optional<QString>& copiedNodeId() const { return _copiedNodeId; }

private:
    bool deleteSelection(const QStringList& selection);
    void paste(const QString& targetId);
    // Adds the snapshot's node under the parent with its decorations, then its children.
    void _addNodeAsChild(const QString& parentId, const NodePtr& snapshot);

    MindMapController& _controller;
    std::function<void()> _centerView;
    std::function<void()> _editSelection;
    std::optional<QString> _copiedNodeId;
};

} // namespace mindmap
