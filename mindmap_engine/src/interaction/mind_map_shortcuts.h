#pragma once
// The key tests of the keyboard handler and the shortcut table of the page's help. The table
// describes the handler's keys; the handler does not read it.
#include <QString>
#include <array>

namespace mindmap {

enum class MindMapShortcutSection { node, historyAndView, canvas };

enum class MindMapShortcutAction {
    addChild,
    addSibling,
    editNode,
    deleteSelection,
    copyNode,
    pasteNode,
    undo,
    redo,
    centerRoot,
    zoomIn,
    zoomOut,
    zoomWithWheel,
    multiSelect,
    panCanvas,
    exitFocusMode,
};

struct MindMapShortcutDefinition {
    MindMapShortcutAction action;
    MindMapShortcutSection section;
    QString macLabel;
    QString otherLabel;
    bool showInHelp;

    // The label of the running system: macOS or the others (Linux shows the others').
    const QString& label() const;
};

class MindMapShortcuts {
public:
    static bool isZoomInKey(int key);
    static bool isZoomOutKey(int key);
    static bool isDeleteKey(int key);
    static const std::array<MindMapShortcutDefinition, 15>& definitions();
};

} // namespace mindmap
