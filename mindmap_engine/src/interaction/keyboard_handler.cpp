/*
 * Maps a key press to one controller operation. handleKeyEvent copies the selection, then tries
 * its branches from top to bottom and stops at the first that consumes the key, so their order
 * decides what a key does. Arrow keys and Home go through moveSelection, the delete keys through
 * deleteSelection, and pasting through paste and the recursive _addNodeAsChild. The tree is looked
 * up again by id after an edit, because an edit yields new nodes and an older path would still
 * show the old tree. Apart from its callbacks, the handler's own state is just the id of the
 * copied node.
 */
#include "mindmap_engine/src/interaction/keyboard_handler.h"

#include "mindmap_engine/src/interaction/input_log.h"
#include "mindmap_engine/src/interaction/mind_map_shortcuts.h"
#include "mindmap_engine/src/interaction/zoom_pan_manager.h"
#include "mindmap_engine/src/widgets/controller_tree.h"

#include <QList>

#include <algorithm>
#include <cmath>
#include <exception>

namespace mindmap {
namespace {

// A topic given up front, so adding by key opens no editor.
const QString& keyboardNewTopic() {
    // Built on the first call and shared afterwards, so no string is constructed while the program
    // loads.
    static const QString topic = QStringLiteral("新节点");
    return topic;
}

} // namespace

// The controller is held by reference and must outlive the handler. Each callback may be empty; it
// is tested before it is called.
KeyboardHandler::KeyboardHandler(MindMapController& controller, std::function<void()> centerView,
                                 std::function<void()> editSelection, std::function<LayoutMapPtr()> layouts)
    : _controller(controller), _centerView(std::move(centerView)), _editSelection(std::move(editSelection)),
      _layouts(std::move(layouts)) {}

// Focus mode without a focused id falls back to the real root, which must exist, as nodeData is
// dereferenced unchecked.
QString KeyboardHandler::shownRootId(const MindMapController& controller) {
    if (controller.isFocusMode() && controller.focusedNodeId())
        return *controller.focusedNodeId();
    return controller.data().nodeData->id();
}

// True means the key is consumed, even where nothing changed, such as Enter on the root. False
// leaves it to the caller.
bool KeyboardHandler::handleKeyEvent(const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress)
        return false; // presses and their auto-repeats only
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    const bool primary = modifiers.testAnyFlags(Qt::ControlModifier | Qt::MetaModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const int key = event.key();
    // A copy, so the operations below can change the selection without disturbing the list they
    // work from.
    const QStringList selection = _controller.getSelectedNodeIds();
    const bool hasSelection = !selection.isEmpty();

    // Focus mode goes first: with a node selected, the first Escape leaves focus mode and only the
    // next one clears the selection.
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
        // Looked up after the add so that the new child is in the list. Selecting the last child
        // relies on addChildNode appending.
        const auto parent = controllerFindPath(_controller.data().nodeData, parentId);
        if (parent && !parent->node()->children().empty())
            _controller.selectionManager().selectNode(parent->node()->children().back()->id());
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && hasSelection) {
        const QString nodeId = selection.first();
        // The root can have no sibling, but the key is still consumed.
        if (nodeId == _controller.data().nodeData->id())
            return true;
        _controller.addSiblingNode(nodeId, keyboardNewTopic());
        // The new sibling is expected directly after the node: for a node at index 1, the one at
        // index 2 gets selected. The size test covers the case where nothing follows.
        const auto path = controllerFindPath(_controller.data().nodeData, nodeId);
        if (path && !path->isRoot()) {
            const auto& siblings = path->parent()->children();
            if (path->index() + 1 < siblings.size())
                _controller.selectionManager().selectNode(siblings[path->index() + 1]->id());
        }
        return true;
    }
    // Keypad arrows carry the keypad modifier and must pass. With any other modifier the arrows
    // and Home are left unhandled.
    if (!(modifiers & ~Qt::KeypadModifier) && moveSelection(key, selection))
        return true;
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
        // Only the id is kept. Paste reads the node as it is then, so edits made after the copy
        // are included, and a node deleted meanwhile pastes nothing.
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
        // Multiplies by 1.2 and clamps to the zoom range: 1.0 becomes 1.2, while 4.5 would give
        // 5.4 and stops at 5.0.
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

// Returns false only for keys other than the arrows and Home, so that handleKeyEvent goes on to
// its later branches.
bool KeyboardHandler::moveSelection(int key, const QStringList& selection) {
    QPointF direction;
    switch (key) {
    case Qt::Key_Left:
        direction = {-1, 0};
        break;
    case Qt::Key_Right:
        direction = {1, 0};
        break;
    case Qt::Key_Up:
        direction = {0, -1};
        break;
    case Qt::Key_Down:
        direction = {0, 1};
        break;
    case Qt::Key_Home:
        break;
    default:
        return false;
    }
    const QString rootId = shownRootId(_controller);
    // With nothing selected, an arrow has no starting point and selects the shown root, as Home
    // does.
    if (key == Qt::Key_Home || selection.isEmpty()) {
        _controller.selectionManager().selectNode(rootId);
        return true;
    }
    const auto path = controllerFindPath(_controller.data().nodeData, selection.first());
    if (!path)
        return true;
    // The nodes one step away along the tree: the parent, the shown children, the siblings.
    const NodePtr& current = path->node();
    QList<std::pair<QString, int>> near; // the id and the tree's own arrow to it
    // The shown root gets no parent or siblings as candidates, so in focus mode the arrows stay
    // inside the focused subtree.
    const bool atShownRoot = current->id() == rootId || path->isRoot();
    if (!atShownRoot) {
        near.append({path->parent()->id(), Qt::Key_Left});
        const auto& siblings = path->parent()->children();
        for (std::size_t i = 0; i < siblings.size(); ++i) {
            // For a node at index 2, sibling 1 is tied to Up and sibling 3 to Down. Sibling 0 gets
            // 0, which matches no arrow, yet it still takes part in the search by position.
            if (i != path->index())
                near.append({siblings[i]->id(), i + 1 == path->index() ? Qt::Key_Up
                                                 : i == path->index() + 1 ? Qt::Key_Down
                                                                          : 0});
        }
    }
    if (current->expanded()) {
        for (std::size_t i = 0; i < current->children().size(); ++i)
            near.append({current->children()[i]->id(), i == 0 ? Qt::Key_Right : 0});
    }
    // The map stays in this local because `from` and `to` point into it.
    const LayoutMapPtr layouts = _layouts ? _layouts() : nullptr;
    const NodeLayout* from = layouts ? layouts->find(current->id()) : nullptr;
    std::optional<QString> best;
    if (from) {
        // On screen: the nearest in a quarter turn about the arrow, straight lines first.
        double bestScore = 0;
        for (const auto& [id, treeKey] : near) {
            const NodeLayout* to = layouts->find(id);
            if (!to)
                continue;
            const QPointF delta = to->bounds().center() - from->bounds().center();
            // The dot product is the distance along the arrow, the cross product the distance off
            // its line. For Right, an offset of (200, 60) gives 200 and 60, a score of 320; (250,
            // 0) scores 250 and wins although it is further along.
            const double along = delta.x() * direction.x() + delta.y() * direction.y();
            const double across = std::abs(delta.x() * direction.y() - delta.y() * direction.x());
            // Drops nodes behind and those more than 45 degrees off the arrow: (50, 80) fails for
            // Right, while an exact diagonal passes.
            if (along <= 0 || across > along)
                continue;
            const double score = along + 2 * across;
            if (!best || score < bestScore) {
                best = id;
                bestScore = score;
            }
        }
    } else {
        // Reached without layouts or when the current node has no entry in them. At most one
        // candidate carries the pressed key.
        for (const auto& [id, treeKey] : near) {
            if (treeKey == key)
                best = id;
        }
    }
    if (best)
        _controller.selectionManager().selectNode(*best);
    return true;
}

// Handles one kind per press: a selected arrow first, then a selected summary, then the nodes. The
// root is skipped, yet a selection of the root alone still consumes the key.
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

// The caller must have checked that _copiedNodeId is set.
void KeyboardHandler::paste(const QString& targetId) {
    const auto copied = controllerFindPath(_controller.data().nodeData, *_copiedNodeId);
    if (!copied)
        return;
    // Nodes never change in place, so holding the subtree is the snapshot: pasting into the
    // copied node's own subtree copies it as it was before the paste.
    const NodePtr snapshot = copied->node();
    _addNodeAsChild(targetId, snapshot);
}

// Works from the top down: the node is created and decorated first, and its new id then becomes
// the parent for the copies of its children.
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
    // Must come before the children are added: `created` was read while the node had none, so
    // writing it back later would put a childless version over them.
    _controller.updateNode(newId, created->node()->copyWith(changes));
    for (const NodePtr& child : snapshot->children())
        _addNodeAsChild(newId, child);
}

} // namespace mindmap
