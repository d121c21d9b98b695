#pragma once
// Turns key presses on the focused map view into controller operations: adding, editing,
// deleting, copying and pasting nodes, undo and redo, centring and zooming, leaving focus
// mode, and moving the selection along the map (Home: the root; the arrows: to the nearest
// parent, child or sibling on screen in that direction). Modifiers come from the event itself,
// so forwarded and synthetic events behave as typed ones; the primary modifier is Control or
// Meta on every system.
#include "mindmap_engine/src/layout/layout_engine.h"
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

    // `layouts` answers where the nodes are shown; without it the arrows follow the tree alone
    // (Left the parent, Right the first child, Up and Down the siblings).
    KeyboardHandler(MindMapController& controller, std::function<void()> centerView,
                    std::function<void()> editSelection, std::function<LayoutMapPtr()> layouts = {});

    bool handleKeyEvent(const QKeyEvent& event);
    const std::optional<QString>& copiedNodeId() const { return _copiedNodeId; }

    // The node the map shows as its root: the focused node in focus mode.
    static QString shownRootId(const MindMapController& controller);

private:
    bool moveSelection(int key, const QStringList& selection);
    bool deleteSelection(const QStringList& selection);
    void paste(const QString& targetId);
    // Adds the snapshot's node under the parent with its decorations, then its children.
    void _addNodeAsChild(const QString& parentId, const NodePtr& snapshot);

    MindMapController& _controller;
    std::function<void()> _centerView;
    std::function<void()> _editSelection;
    std::function<LayoutMapPtr()> _layouts;
    std::optional<QString> _copiedNodeId;
};

} // namespace mindmap
