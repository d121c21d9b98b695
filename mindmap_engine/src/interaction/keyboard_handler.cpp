#include "mindmap_engine/src/interaction/keyboard_handler.h"

#include "mindmap_engine/src/interaction/input_log.h"
#include "mindmap_engine/src/interaction/mind_map_shortcuts.h"
#include "mindmap_engine/src/interaction/zoom_pan_manager.h"
#include "mindmap_engine/src/widgets/controller_tree.h"

#include <algorithm>
#include <exception>

namespace mindmap {
namespace {

// A topic given up front, so adding by key opens no editor.
const QString& keyboardNewTopic() {
    static const QString topic = QStringLiteral("新节点");
    return topic;
}

} // namespace

KeyboardHandler::KeyboardHandler(MindMapController& controller, std::function<void()> centerView,
                                 std::function<void()> editSelection)
    : _controller(controller), _centerView(std::move(centerView)), _editSelection(std::move(editSelection)) {}

bool KeyboardHandler::handleKeyEvent(const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress)
        return false; // presses and their auto-repeats only
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    const bool primary = modifiers.testAnyFlags(Qt::ControlModifier | Qt::MetaModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const int key = event.key();
    const QStringList selection = _controller.getSelectedNodeIds();
    const bool hasSelection = !selection.isEmpty();

    if (key == Qt::Key_Escape && _controller.isFocusMode()) {
        _controller.exitFocusMode();
        return true;
    }
    if (key == Qt::Key_Escape && hasSelection) {
        _controller.selectionManager().clearSelection();
        return true;
    }
    // Only a plain Tab adds a child; its other forms move the focus on.
    if (key == Qt::Key_Tab && !(modifiers & ~Qt::KeypadModifier) && hasSelection) {
        const QString parentId = selection.first();
        _controller.addChildNode(parentId, keyboardNewTopic());
        const auto parent = controllerFindPath(_controller.data().nodeData, parentId);
        if (parent && !parent->node()->children().empty())
            _controller.selectionManager().selectNode(parent->node()->children().back()->id());
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && hasSelection) {
        const QString nodeId = selection.first();
        if (nodeId == _controller.data().nodeData->id())
            return true;
        _controller.addSiblingNode(nodeId, keyboardNewTopic());
        const auto path = controllerFindPath(_controller.data().nodeData, nodeId);
        if (path && !path->isRoot()) {
            const auto& siblings = path->parent()->children();
            if (path->index() + 1 < siblings.size())
                _controller.selectionManager().selectNode(siblings[path->index() + 1]->id());
        }
        return true;
    }
    if (MindMapShortcuts::isDeleteKey(key) && deleteSelection(selection))
        return true;
    if (key == Qt::Key_F1) {
        if (_centerView)
            _centerView();
        return true;
    }
    if (key == Qt::Key_F2 && hasSelection) {
        if (_editSelection)
            _editSelection();
        return true;
    }
    if (primary && key == Qt::Key_C && hasSelection) {
        _copiedNodeId = selection.first();
        return true;
    }
    if (primary && key == Qt::Key_V && hasSelection && _copiedNodeId) {
        paste(selection.first());
        return true;
    }
    if (primary && key == Qt::Key_Z && !shift) {
        _controller.undo();
        return true;
    }
    if (primary && ((key == Qt::Key_Z && shift) || key == Qt::Key_Y)) {
        _controller.redo();
        return true;
    }
    if (primary && MindMapShortcuts::isZoomInKey(key)) {
        _controller.setZoom(keyboardZoomMs,
                            ZoomPanManager::clampScale(_controller.getZoom() * keyboardZoomStep));
        return true;
    }
    if (primary && MindMapShortcuts::isZoomOutKey(key)) {
        _controller.setZoom(keyboardZoomMs,
                            ZoomPanManager::clampScale(_controller.getZoom() / keyboardZoomStep));
        return true;
    }
    return false;
}

bool KeyboardHandler::deleteSelection(const QStringList& selection) {
    if (const auto arrow = _controller.selectedArrowId()) {
        _controller.removeArrow(*arrow);
        return true;
    }
    if (const auto summary = _controller.selectedSummaryId()) {
        _controller.removeSummary(*summary);
        return true;
    }
    if (selection.isEmpty())
        return false;
    const QString rootId = _controller.data().nodeData->id();
    for (const QString& id : selection) {
        if (id == rootId)
            continue;
        try {
            _controller.removeNode(id);
        } catch (const std::exception& error) {
            // A node already gone with its ancestor: the rest of the selection still goes.
            qCDebug(mindMapInputLog).noquote()
                << "Failed to delete node " + id + QStringLiteral(": ") + QString::fromUtf8(error.what());
        }
    }
    return true;
}

void KeyboardHandler::paste(const QString& targetId) {
    const auto copied = controllerFindPath(_controller.data().nodeData, *_copiedNodeId);
    if (!copied)
        return;
    // Nodes never change in place, so holding the subtree is the snapshot: pasting into the
    // copied node's own subtree copies it as it was before the paste.
    const NodePtr snapshot = copied->node();
    _addNodeAsChild(targetId, snapshot);
}

void KeyboardHandler::_addNodeAsChild(const QString& parentId, const NodePtr& snapshot) {
    const QString newId = _controller.addChildNode(parentId, snapshot->topic());
    const auto created = controllerFindPath(_controller.data().nodeData, newId);
    if (!created)
        return;
    NodeData::Changes changes;
    if (snapshot->style())
        changes.style = snapshot->style();
    else
        changes.clearStyle = true;
    changes.tags = snapshot->tags();
    changes.icons = snapshot->icons();
    changes.hyperLink = snapshot->hyperLink();
    changes.expanded = snapshot->expanded();
    changes.note = snapshot->note();
    changes.direction = snapshot->direction();
    changes.image = snapshot->image();
    changes.branchColor = snapshot->branchColor();
    _controller.updateNode(newId, created->node()->copyWith(changes));
    for (const NodePtr& child : snapshot->children())
        _addNodeAsChild(newId, child);
}

} // namespace mindmap
