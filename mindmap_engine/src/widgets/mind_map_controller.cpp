/*
 * Edits the map by replacement: an operation finds the path to a node, makes a changed copy,
 * rebuilds its ancestors and puts the new root into _data, then signals. Undoable operations also
 * hand the history an Operation with the selection before and after it; undo and redo run that
 * operation on the whole document and restore the matching selection. updateNode is the route
 * without history, and methods that want an undo step record it themselves. A topic edit spans
 * several calls: begin remembers the starting text, previews overwrite the live topic, and a
 * commit makes at most one history step of it all, while cancel puts the starting text back.
 */
#include "mindmap_engine/src/widgets/mind_map_controller.h"

#include "mindmap_engine/src/history/operations.h"
#include "mindmap_engine/src/utils/tree_utils.h"
#include "mindmap_engine/src/widgets/controller_tree.h"
#include "mindmap_engine/src/widgets/mind_map_exceptions.h"

#include <QColor>
#include <QMetaObject>
#include <cmath>

namespace mindmap {

namespace {

// The side of a node: its own, else the inherited one; children without a side take it.
NodePtr assignInheritedSides(const NodePtr& node, LayoutDirection inherited) {
    // A node's own side wins over the inherited one and is what its children inherit in turn.
    const LayoutDirection side = node->direction().value_or(inherited);
    std::optional<NodeList> rebuilt;
    const NodeList& children = node->children();
    for (std::size_t i = 0; i < children.size(); ++i) {
        NodePtr child = assignInheritedSides(children[i], side);
        // The child list is copied only at the first child that changed, starting with the
        // unchanged ones before it. If children 0 and 1 are unchanged and 2 is new, the copy
        // begins with 0 and 1 and the loop appends from 2 on.
        if (child != children[i] && !rebuilt)
            rebuilt.emplace(children.begin(), children.begin() + static_cast<std::ptrdiff_t>(i));
        if (rebuilt)
            rebuilt->push_back(std::move(child));
    }
    // Handing back the same pointer tells the caller that nothing below changed, so a tree whose
    // sides are all set is not copied.
    if (!rebuilt && node->direction() == side)
        return node;
    NodeData::Changes changes{.direction = side};
    if (rebuilt)
        changes.children = std::move(*rebuilt);
    return node->copyWith(changes);
}

// The hue in whole degrees, 0 to 359. Qt reports a negative hue for greys, which becomes 0 here,
// and a hue of 359.6 rounds to 360 and wraps to 0.
int controllerHueOf(Color color) {
    const double hue = QColor::fromRgba(color).hslHueF() * 360.0;
    const int rounded = static_cast<int>(std::lround(std::max(hue, 0.0)));
    return ((rounded % 360) + 360) % 360;
}

// The shorter way round the colour wheel for two hues in 0 to 359: 350 and 10 differ by 340, which
// gives 20.
int controllerHueDistance(int a, int b) {
    const int d = std::abs(a - b);
    return d > 180 ? 360 - d : d;
}

} // namespace

// _config is declared before _historyManager, so its history size is ready when the manager is
// built. The selection manager reports through emitEvent, so a selection change also reaches
// changed().
MindMapController::MindMapController(const MindMapData& data, MindMapConfig config, QRandomGenerator random)
    : _config(std::move(config)),
      _selectionManager([this](MindMapEventPtr event) { emitEvent(std::move(event)); }),
      _historyManager(_config.maxHistorySize), _random(random) {
    // Sides are filled in before anyone listens and without a history entry, so undo cannot return
    // to a tree without them.
    _data = data;
    if (_data.nodeData)
        _data.nodeData = _initializeNodeDirections(_data.nodeData, _data.direction);
    connect(&_zoomPanManager, &ZoomPanManager::changed, this, &MindMapController::notify);
}

// dispose() may already have been called by the owner; the flag keeps it from running twice.
MindMapController::~MindMapController() {
    if (!_isDisposed)
        dispose();
}

void MindMapController::notify() {
    Q_EMIT changed();
}

// _lastEvent is set before changed() fires, since listeners read it from there. The streamed copy
// waits for the event loop and therefore arrives after changed().
void MindMapController::emitEvent(MindMapEventPtr event) {
    _lastEvent = event;
    if (!_streamClosed) {
        QMetaObject::invokeMethod(
            this,
            [this, event] {
                // Checked again on delivery, because the stream can close while the event is still
                // queued.
                if (!_streamClosed)
                    Q_EMIT eventStreamed(event);
            },
            Qt::QueuedConnection);
    }
    notify();
}

// Swaps the root without any signal; the caller follows with notify() or emitEvent() once its
// state is complete.
void MindMapController::store(NodePtr root) {
    _data.nodeData = std::move(root);
}

// A selection left out defaults to the one current at the call. Operations that alter the
// selection must therefore pass the later one explicitly, or record after changing it.
void MindMapController::_recordOperation(std::shared_ptr<const Operation> operation,
                                         std::optional<QStringList> selectionBefore,
                                         std::optional<QStringList> selectionAfter) {
    const QStringList current = _selectionManager.selectedNodeIds();
    _historyManager.recordOperation(std::move(operation), selectionBefore.value_or(current),
                                    selectionAfter.value_or(current));
}

void MindMapController::throwInvalidNode(const QString& id) const {
    throw InvalidNodeIdException(_config.strings().errorInvalidNodeId(id));
}

// The path is local, but the node is also held by the tree in _data, so the reference outlives
// this call. It lasts only until that node is replaced: callers read what they need before
// updateNode or store.
const NodeData& MindMapController::requireNode(const QString& id) const {
    auto path = controllerFindPath(_data.nodeData, id);
    if (!path)
        throwInvalidNode(id);
    return *path->node();
}

// Gives each main topic a side and passes it down its branch. Sides already set are kept, and the
// root itself gets none. With isRoot false the node is treated as part of a branch and simply
// inherits the direction.
NodePtr MindMapController::_initializeNodeDirections(const NodePtr& node, LayoutDirection direction,
                                                     bool isRoot) {
    if (!isRoot)
        return assignInheritedSides(node, direction);
    const NodeList& children = node->children();
    if (children.empty())
        return node;
    int left = 0;
    int right = 0;
    NodeList sided;
    sided.reserve(children.size());
    bool changed = false;
    for (const NodePtr& child : children) {
        LayoutDirection side;
        if (child->direction()) {
            side = *child->direction();
        } else if (direction == LayoutDirection::side) {
            // Balances by the counts so far, with ties going left: three topics without a side
            // become left, right, left. Topics that have a side are counted too, so later ones
            // fill the emptier half.
            side = right < left ? LayoutDirection::right : LayoutDirection::left;
        } else {
            side = direction;
        }
        if (direction == LayoutDirection::side)
            (side == LayoutDirection::left ? left : right) += 1;
        NodePtr processed = assignInheritedSides(child, side);
        changed = changed || processed != child;
        sided.push_back(std::move(processed));
    }
    // The old root is returned when no child changed, which keeps the whole tree shared.
    return changed ? node->copyWith({.children = std::move(sided)}) : node;
}

// Walks from the node up to the root and takes the nearest colour. Nothing is returned for an
// unknown id or when no node on the path has a colour.
std::optional<Color> MindMapController::_resolveBranchColor(const QString& nodeId) const {
    auto path = controllerFindPath(_data.nodeData, nodeId);
    if (!path)
        return std::nullopt;
    for (auto it = path->chain.rbegin(); it != path->chain.rend(); ++it) {
        if ((*it)->branchColor())
            return (*it)->branchColor();
    }
    return std::nullopt;
}

// Draws a random hue that stands apart from those of the existing main topics. A topic without its
// own colour counts with the root's, if there is one.
Color MindMapController::_generateRandomRootBranchColor() {
    std::vector<int> used;
    const NodePtr& root = _data.nodeData;
    for (const NodePtr& child : root->children()) {
        const std::optional<Color> colour = child->branchColor() ? child->branchColor() : root->branchColor();
        if (colour)
            used.push_back(controllerHueOf(*colour));
    }
    // The draws are capped because a free hue may not exist: each used hue blocks 31 values,
    // itself and 15 on either side, so twelve topics spaced 30 degrees apart block the whole
    // wheel. With 10 in use, 355 is rejected (15 away) and 354 is accepted (16 away).
    constexpr int attempts = 48;
    constexpr int minimumDistance = 16;
    std::optional<int> hue;
    for (int attempt = 0; attempt < attempts && !hue; ++attempt) {
        const int draw = static_cast<int>(_random.bounded(360));
        const bool apart = std::all_of(used.begin(), used.end(), [&](int u) {
            return controllerHueDistance(draw, u) >= minimumDistance;
        });
        if (apart)
            hue = draw;
    }
    // With no hue far enough away, another draw is taken whatever its distance.
    if (!hue)
        hue = static_cast<int>(_random.bounded(360));
    return QColor::fromHslF(*hue / 360.0, 0.72, 0.46).rgba();
}

// Shared end of the adding operations. The parent must exist and an index must lie within 0 and
// the child count; both callers see to this. Without a topic the new node is selected and opened
// for editing, with one the selection stays as it was.
QString MindMapController::insertNewNode(const QString& parentId, const std::optional<std::int64_t>& index,
                                         NodePtr node, const std::optional<QString>& topic) {
    auto parentPath = controllerFindPath(_data.nodeData, parentId);
    const NodePtr& parent = parentPath->node();
    const QStringList before = _selectionManager.selectedNodeIds();
    const bool parentWasCollapsed = !parent->expanded();
    NodeList children = parent->children();
    if (index)
        children.insert(children.begin() + static_cast<std::ptrdiff_t>(*index), node);
    else
        children.push_back(node);
    NodeData::Changes changes{.children = std::move(children)};
    // Appending to a collapsed parent opens it so that the new node shows. The operation gets the
    // same flag, so the history knows that the expansion belonged to this step. An insert at an
    // index leaves the parent's state alone.
    if (parentWasCollapsed && !index)
        changes.expanded = true;
    NodePtr root = controllerRebuildPath(*parentPath, parent->copyWith(changes));
    const QString id = node->id();
    // Recorded before selectNode runs, so the later selection is given by hand: the new node alone
    // if it will be selected, else the unchanged one.
    _recordOperation(
        std::make_shared<CreateNodeOperation>(parentId, node, index, index ? false : parentWasCollapsed),
        before, topic ? before : QStringList{id});
    store(std::move(root));
    emitEvent(std::make_shared<const NodeOperationEvent>());
    if (!topic) {
        // The node must already be in the tree here, as listeners react at once. BeginEditEvent
        // goes last and so is what lastEvent() holds afterwards.
        _selectionManager.selectNode(id);
        emitEvent(std::make_shared<const BeginEditEvent>(id));
    }
    return id;
}

// Appends a child. Under the root it gets a fresh colour, deeper down it takes the branch colour
// and the parent's side.
QString MindMapController::addChildNode(const QString& parentId, const std::optional<QString>& topic) {
    auto path = controllerFindPath(_data.nodeData, parentId);
    if (!path)
        throwInvalidNode(parentId);
    const NodePtr& parent = path->node();
    std::optional<LayoutDirection> side = parent->direction();
    const bool underRoot = path->isRoot();
    // In the two-sided layout the new topic goes to the emptier side, and to the right on a tie:
    // two left and one right gives right, as does one and one. Children without a side are counted
    // on the side that has fewer at that point.
    if (underRoot && _data.direction == LayoutDirection::side) {
        int left = 0;
        int right = 0;
        for (const NodePtr& child : parent->children()) {
            if (child->direction() == LayoutDirection::left)
                ++left;
            else if (child->direction() == LayoutDirection::right)
                ++right;
            else
                (right > left ? left : right) += 1;
        }
        side = right > left ? LayoutDirection::left : LayoutDirection::right;
    }
    const std::optional<Color> colour =
        underRoot ? _generateRandomRootBranchColor() : _resolveBranchColor(parentId);
    NodePtr node = NodeData::create(topic.value_or(_config.strings().newNode),
                                    {.direction = side, .branchColor = colour});
    return insertNewNode(parentId, std::nullopt, std::move(node), topic);
}

// Inserts directly after the node, so a node at place 2 gets its sibling at 3. The root is refused
// because it has no parent to hold a sibling.
QString MindMapController::addSiblingNode(const QString& nodeId, const std::optional<QString>& topic) {
    auto path = controllerFindPath(_data.nodeData, nodeId);
    if (!path || path->isRoot())
        throwInvalidNode(nodeId);
    // A chain of two is the root and the node, so the sibling is a main topic and gets its own
    // colour; otherwise it shares the node's branch colour.
    const bool parentIsRoot = path->chain.size() == 2;
    const std::optional<Color> colour =
        parentIsRoot ? _generateRandomRootBranchColor() : _resolveBranchColor(nodeId);
    NodePtr node = NodeData::create(topic.value_or(_config.strings().newNode),
                                    {.direction = path->node()->direction(), .branchColor = colour});
    return insertNewNode(path->parent()->id(), static_cast<std::int64_t>(path->index()) + 1, std::move(node),
                         topic);
}

// Wraps the node in a new one that takes its place among its siblings and has it as the only
// child. The node's resolved branch colour goes to the wrapper, so the branch keeps its look.
QString MindMapController::addParentNode(const QString& nodeId) {
    const MindMapStrings& strings = _config.strings();
    if (_data.nodeData->id() == nodeId)
        throw InvalidNodeIdException(strings.cannotInsertParentForRoot);
    auto path = controllerFindPath(_data.nodeData, nodeId);
    if (!path)
        throwInvalidNode(nodeId);
    if (path->isRoot())
        throw InvalidNodeIdException(strings.errorCannotFindParentOfNode(nodeId));
    const auto index = static_cast<std::int64_t>(path->index());
    NodePtr wrapper = NodeData::create(
        strings.newNode, {.children = NodeList{path->node()}, .branchColor = _resolveBranchColor(nodeId)});
    const QString parentId = path->parent()->id();
    const QString id = wrapper->id();
    // The path still ends at the old node, so rebuilding it puts the wrapper into exactly that
    // slot.
    NodePtr root = controllerRebuildPath(*path, wrapper);
    _recordOperation(std::make_shared<InsertParentOperation>(parentId, index, wrapper), std::nullopt,
                     QStringList{id});
    store(std::move(root));
    emitEvent(std::make_shared<const NodeOperationEvent>());
    _selectionManager.selectNode(id);
    emitEvent(std::make_shared<const BeginEditEvent>(id));
    return id;
}

// Removes the node with its whole subtree. The operation keeps the subtree, the parent's id and
// the old place, which together describe how to put it back.
void MindMapController::removeNode(const QString& nodeId) {
    if (_data.nodeData->id() == nodeId)
        throw RootNodeDeletionException(_config.strings().cannotDeleteRootNode);
    auto path = controllerFindPath(_data.nodeData, nodeId);
    if (!path || path->isRoot())
        throwInvalidNode(nodeId);
    const NodePtr& parent = path->parent();
    NodeList children = parent->children();
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(path->index()));
    NodePtr root =
        controllerRebuildPath(path->parentPath(), parent->copyWith({.children = std::move(children)}));
    // Worked out in advance because the step is recorded before removeFromSelection drops the id.
    QStringList after = _selectionManager.selectedNodeIds();
    after.removeAll(nodeId);
    _recordOperation(std::make_shared<DeleteNodeOperation>(nodeId, parent->id(), path->node(),
                                                           static_cast<std::int64_t>(path->index())),
                     std::nullopt, after);
    store(std::move(root));
    _selectionManager.removeFromSelection(nodeId);
    emitEvent(std::make_shared<const NodeOperationEvent>());
}

// Takes the node out of its old parent and inserts it under the new one as a single step. All
// checks run before the history is touched.
void MindMapController::moveNode(const QString& nodeId, const QString& newParentId,
                                 std::optional<std::int64_t> index) {
    const MindMapStrings& strings = _config.strings();
    if (_data.nodeData->id() == nodeId)
        throw InvalidNodeIdException(strings.cannotMoveRootNode);
    if (nodeId == newParentId)
        throw InvalidNodeIdException(strings.cannotMoveToItself);
    auto nodePath = controllerFindPath(_data.nodeData, nodeId);
    if (!nodePath)
        throwInvalidNode(nodeId);
    auto targetPath = controllerFindPath(_data.nodeData, newParentId);
    if (!targetPath)
        throwInvalidNode(newParentId);
    const NodePtr node = nodePath->node();
    // A target inside the moved subtree would leave the tree together with the node, so there
    // would be nowhere to insert it.
    if (TreeUtils::_findNode(*node, newParentId))
        throw InvalidNodeIdException(strings.cannotMoveToDescendant);
    const NodePtr& target = targetPath->node();
    const bool expandTarget = !target->expanded() && !target->children().empty();
    if (nodePath->isRoot())
        throw InvalidNodeIdException(strings.errorCannotFindParentOfNode(nodeId));
    const NodePtr oldParent = nodePath->parent();
    const auto oldIndex = static_cast<std::int64_t>(nodePath->index());
    const bool sameParent = oldParent->id() == newParentId;
    std::int64_t targetIndex = 0;
    // Turns the given place into one valid after the removal. In A, B, C, D, moving B from 1 to 3
    // gives 2, since C and D slide down, and the result is A, C, B, D. Without an index the end is
    // meant: the child count, less one if the node is already among those children.
    if (!index)
        targetIndex = static_cast<std::int64_t>(target->children().size()) - (sameParent ? 1 : 0);
    else
        targetIndex = sameParent && oldIndex < *index ? *index - 1 : *index;

    _recordOperation(std::make_shared<MoveNodeOperation>(nodeId, oldParent->id(), newParentId, oldIndex,
                                                         targetIndex, node, expandTarget));
    NodeList without = oldParent->children();
    without.erase(without.begin() + oldIndex);
    NodePtr root =
        controllerRebuildPath(nodePath->parentPath(), oldParent->copyWith({.children = std::move(without)}));
    // The new parent is looked up again in the rebuilt tree. targetPath still holds the old
    // ancestors, and rebuilding from it would bring the node back in its old place.
    auto newParentPath = controllerFindPath(root, newParentId);
    const NodePtr& newParent = newParentPath->node();
    NodeList children = newParent->children();
    // A place outside the list puts the node at the end.
    if (targetIndex >= 0 && targetIndex <= static_cast<std::int64_t>(children.size()))
        children.insert(children.begin() + targetIndex, node);
    else
        children.push_back(node);
    NodeData::Changes changes{.children = std::move(children)};
    if (expandTarget)
        changes.expanded = true;
    store(controllerRebuildPath(*newParentPath, newParent->copyWith(changes)));
    emitEvent(std::make_shared<const MoveNodeEvent>());
}

// The node's screen position is taken before the change and handed back afterwards, so the view
// can make up for the shift the new layout causes.
void MindMapController::toggleNodeExpanded(const QString& nodeId) {
    const NodeData& node = requireNode(nodeId);
    std::optional<QPointF> screenPosition;
    if (_nodeScreenPositionCallback)
        screenPosition = _nodeScreenPositionCallback(nodeId);
    // Copied out because updateNode replaces the node that the reference points to.
    const bool wasExpanded = node.expanded();
    updateNode(nodeId, node.copyWith({.expanded = !wasExpanded}));
    _recordOperation(std::make_shared<ToggleExpandOperation>(nodeId, wasExpanded, !wasExpanded));
    emitEvent(std::make_shared<const ExpandNodeEvent>());
    if (screenPosition && _viewDriftCallback)
        _viewDriftCallback(nodeId, *screenPosition);
}

// Puts the given node in place of the old one, children included, and fires changed(). It records
// no history, which suits live previews and callers that record their own step.
void MindMapController::updateNode(const QString& nodeId, const NodePtr& node) {
    auto path = controllerFindPath(_data.nodeData, nodeId);
    if (!path)
        throwInvalidNode(nodeId);
    store(controllerRebuildPath(*path, node));
    notify();
}

void MindMapController::updateNodeDecorationWithHistory(const QString& nodeId,
                                                        const std::optional<NodeStyle>& style,
                                                        const std::vector<TagData>& tags) {
    const NodeData& node = requireNode(nodeId);
    // An unchanged style and tag list returns early, leaving no empty undo step and sending no
    // signal.
    if (node.style() == style && node.tags() == tags)
        return;
    _recordOperation(
        std::make_shared<UpdateNodeDecorationOperation>(nodeId, node.style(), style, node.tags(), tags));
    // An empty style in the changes does not by itself remove the old one, so clearStyle asks for
    // that.
    updateNode(nodeId, node.copyWith({.style = style, .clearStyle = !style, .tags = tags}));
    emitEvent(std::make_shared<const NodeOperationEvent>());
}

// Adds the icon at the end, without history. An icon the node already has is ignored and nothing
// fires.
void MindMapController::addNodeIcon(const QString& nodeId, const QString& icon) {
    const NodeData& node = requireNode(nodeId);
    if (std::find(node.icons().begin(), node.icons().end(), icon) != node.icons().end())
        return;
    std::vector<QString> icons = node.icons();
    icons.push_back(icon);
    updateNode(nodeId, node.copyWith({.icons = std::move(icons)}));
}

// Tags are told apart by their text alone: a second tag with the same text is dropped even if its
// other fields differ. No history is recorded.
void MindMapController::addNodeTag(const QString& nodeId, const TagData& tag) {
    const NodeData& node = requireNode(nodeId);
    const auto sameText = [&](const TagData& t) { return t.text == tag.text; };
    if (std::any_of(node.tags().begin(), node.tags().end(), sameText))
        return;
    std::vector<TagData> tags = node.tags();
    tags.push_back(tag);
    updateNode(nodeId, node.copyWith({.tags = std::move(tags)}));
}

// Goes through a full copy of the fields, so an empty link removes the old one. No history is
// recorded.
void MindMapController::setNodeHyperLink(const QString& nodeId, const std::optional<QString>& link) {
    const NodeData& node = requireNode(nodeId);
    NodeData::Fields fields = node.fields();
    fields.hyperLink = link;
    updateNode(nodeId, NodeData::make(std::move(fields)));
}

// Takes every image off the node, the single one as well as the list, without history.
void MindMapController::setNodeImage(const QString& nodeId) {
    const NodeData& node = requireNode(nodeId);
    NodeData::Fields fields = node.fields();
    fields.image.reset();
    fields.images.clear();
    updateNode(nodeId, NodeData::make(std::move(fields)));
}

void MindMapController::setTheme(const MindMapTheme& theme) {
    _data.theme = theme;
    notify();
}

void MindMapController::setLayoutDirection(LayoutDirection direction) {
    if (direction == _data.direction)
        return;
    // Keeps the old tree alive for the comparison with the new one below.
    const NodePtr oldRoot = _data.nodeData;
    NodePtr newRoot = _initializeNodeDirections(oldRoot, direction);
    // Only the sides the change gave the main topics are recorded, so that undo leaves
    // later changes made without history in place.
    _recordOperation(std::make_shared<ChangeLayoutDirectionOperation>(
        ChangeLayoutDirectionOperation::fromRoots(_data.direction, direction, *oldRoot, *newRoot)));
    _data.direction = direction;
    store(std::move(newRoot));
    notify();
    // Centring waits a moment after changed(), which gives the view time to lay the map out in the
    // new direction.
    _layoutRecenterTimer = EngineClock::instance().singleShot(layoutRecenterDelayMs, [this] {
        if (!_isDisposed)
            centerView();
    });
}

// An empty list is a state of its own, nothing selected, and goes through clearSelection.
void MindMapController::restoreSelection(const QStringList& ids) {
    if (ids.isEmpty())
        _selectionManager.clearSelection();
    else
        _selectionManager.selectNodes(ids);
}

bool MindMapController::undo() {
    return applyUndo(_historyManager.undo());
}

bool MindMapController::revertLastStep() {
    return applyUndo(_historyManager.discardLast());
}

// Common to undo and revertLastStep, which differ only in how the history gives up the entry. The
// document is put back before the selection, so selection listeners already find the restored
// nodes. False means there was no entry.
bool MindMapController::applyUndo(const std::optional<HistoryEntry>& entry) {
    if (!entry)
        return false;
    _data = entry->operation->undo(_data);
    restoreSelection(entry->selectionBefore);
    notify();
    return true;
}

// Mirror of applyUndo: runs the operation forward and restores the selection that followed it.
bool MindMapController::redo() {
    std::optional<HistoryEntry> entry = _historyManager.redo();
    if (!entry)
        return false;
    _data = entry->operation->execute(_data);
    restoreSelection(entry->selectionAfter);
    notify();
    return true;
}

// ---- Inline topic edit ----

QString MindMapController::_normalizeTopic(const QString& text) const {
    // Trimming comes first, so outer spaces do not use up the limit. A negative limit counts as 0
    // and gives an empty topic, which the commits treat as no edit.
    const QString trimmed = text.trimmed();
    const auto limit = static_cast<qsizetype>(std::max(0, _config.maxTopicLength));
    // Code points, not UTF-16 units: a character outside the basic plane counts once.
    qsizetype at = 0;
    qsizetype points = 0;
    while (at < trimmed.size() && points < limit) {
        // A surrogate pair advances two units but one point; a lone surrogate advances one. With a
        // limit of 2, a letter, an emoji and a letter move the position to 1 and then 3, so three
        // units are kept.
        at +=
            trimmed.at(at).isHighSurrogate() && at + 1 < trimmed.size() && trimmed.at(at + 1).isLowSurrogate()
                ? 2
                : 1;
        ++points;
    }
    return trimmed.left(at);
}

// Only checks the id and raises the event; the edit state stays untouched until
// beginNodeTopicEdit.
void MindMapController::requestNodeEdit(const QString& nodeId) {
    requireNode(nodeId);
    emitEvent(std::make_shared<const BeginEditEvent>(nodeId));
}

// Resets the four edit fields together, so no start text or checkpoint leaks into the next edit.
void MindMapController::closeTopicEdit() {
    _activeTopicEditNodeId.reset();
    _topicEditStart.reset();
    _topicEditCheckpoint.reset();
    _topicEditComposing = false;
}

// Opens an edit and commits one still open on another node. A repeated call for the same node does
// nothing, which preserves the original starting text.
void MindMapController::beginNodeTopicEdit(const QString& nodeId) {
    if (_activeTopicEditNodeId == nodeId)
        return;
    // Checked before the commit below, so an unknown id throws with the other edit still open. The
    // topic is copied because that commit rebuilds part of the tree.
    const NodeData& node = requireNode(nodeId);
    const QString topic = node.topic();
    if (_activeTopicEditNodeId)
        commitActiveNodeTopicEdit();
    _activeTopicEditNodeId = nodeId;
    _topicEditStart = topic;
    _topicEditCheckpoint = topic;
    _topicEditComposing = false;
}

// Shows the text live, neither trimmed nor cut, and without history. A missing edit is opened
// first, so the start text is read before the preview overwrites it.
void MindMapController::previewNodeTopicEdit(const QString& nodeId, const QString& text, bool composing) {
    if (_activeTopicEditNodeId != nodeId)
        beginNodeTopicEdit(nodeId);
    _topicEditComposing = composing;
    auto path = controllerFindPath(_data.nodeData, nodeId);
    if (path && path->node()->topic() != text)
        updateNode(nodeId, path->node()->copyWith({.topic = text}));
}

// Accepts the live text as fit to save and answers whether it is news. Starting from Plan, a live
// "Plan B " sets the checkpoint to "Plan B" and gives true; a second call gives false. Unfinished
// input composition and blank text are never taken.
bool MindMapController::checkpointActiveNodeTopicEdit() {
    if (!_activeTopicEditNodeId || _topicEditComposing)
        return false;
    auto path = controllerFindPath(_data.nodeData, *_activeTopicEditNodeId);
    if (!path)
        return false;
    const QString normalized = _normalizeTopic(path->node()->topic());
    if (normalized.isEmpty() || normalized == _topicEditCheckpoint)
        return false;
    _topicEditCheckpoint = normalized;
    return true;
}

// Swaps the saved topic into a copy and leaves the live document alone. With a checkpoint of "Plan
// B" and "Plan B dra" on screen, the result holds "Plan B" while typing goes on.
MindMapData MindMapController::getPersistableData() const {
    const std::optional<QString> saved = _topicEditCheckpoint ? _topicEditCheckpoint : _topicEditStart;
    if (!_activeTopicEditNodeId || !saved)
        return _data;
    auto path = controllerFindPath(_data.nodeData, *_activeTopicEditNodeId);
    if (!path || path->node()->topic() == *saved)
        return _data;
    MindMapData out = _data;
    out.nodeData = controllerRebuildPath(*path, path->node()->copyWith({.topic = *saved}));
    return out;
}

// Ends the open edit with the text now in the tree. True means that a history step was made;
// previews in between left none, so one undo takes back the whole edit.
bool MindMapController::commitActiveNodeTopicEdit() {
    if (!_activeTopicEditNodeId || !_topicEditStart)
        return false;
    // Copied before closeTopicEdit() clears both fields.
    const QString nodeId = *_activeTopicEditNodeId;
    const QString start = *_topicEditStart;
    auto path = controllerFindPath(_data.nodeData, nodeId);
    closeTopicEdit();
    if (!path)
        return false;
    const QString live = path->node()->topic();
    const QString normalized = _normalizeTopic(live);
    if (!normalized.isEmpty() && normalized != start) {
        _recordOperation(std::make_shared<EditNodeOperation>(nodeId, start, normalized));
        updateNode(nodeId, path->node()->copyWith({.topic = normalized}));
        emitEvent(std::make_shared<const FinishEditEvent>(nodeId));
        return true;
    }
    // Blank or effectively unchanged text goes back to the start: from Plan, a live " Plan "
    // normalises to Plan, so no step is recorded but the spaces are removed.
    if (live != start)
        updateNode(nodeId, path->node()->copyWith({.topic = start}));
    emitEvent(std::make_shared<const FinishEditEvent>(nodeId));
    return false;
}

// Ends an edit with text supplied by the caller, and raises no FinishEditEvent, unlike
// commitActiveNodeTopicEdit.
void MindMapController::commitNodeTopicEdit(const QString& nodeId, const QString& topicAtStart,
                                            const QString& text) {
    const bool editedHere = _activeTopicEditNodeId == nodeId;
    auto path = controllerFindPath(_data.nodeData, nodeId);
    if (!path) {
        // The edited node went away (an undo of its creation): the commit only closes the edit.
        if (editedHere) {
            closeTopicEdit();
            return;
        }
        throwInvalidNode(nodeId);
    }
    // The live topic may already hold preview text, so the text to undo to comes from the
    // remembered start, or from the caller when this node has no open edit here.
    const QString before = editedHere && _topicEditStart ? *_topicEditStart : topicAtStart;
    closeTopicEdit();
    const QString normalized = _normalizeTopic(text);
    if (!normalized.isEmpty() && normalized != before) {
        _recordOperation(std::make_shared<EditNodeOperation>(nodeId, before, normalized));
        updateNode(nodeId, path->node()->copyWith({.topic = normalized}));
        return;
    }
    // Nothing worth recording was typed, so any preview text left in the tree is replaced by the
    // earlier topic.
    if (path->node()->topic() != before)
        updateNode(nodeId, path->node()->copyWith({.topic = before}));
}

// Puts the starting text back without a history step. A call for a node that is not being edited
// is ignored, so a late cancel cannot close another node's edit.
void MindMapController::cancelNodeTopicEdit(const QString& nodeId) {
    if (_activeTopicEditNodeId != nodeId)
        return;
    const std::optional<QString> start = _topicEditStart;
    closeTopicEdit();
    if (!start)
        return;
    auto path = controllerFindPath(_data.nodeData, nodeId);
    if (path && path->node()->topic() != *start)
        updateNode(nodeId, path->node()->copyWith({.topic = *start}));
}

} // namespace mindmap
