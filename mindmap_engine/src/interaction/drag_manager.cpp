/*
 * Tracks one node drag from start to end and works out which node a drop would hit and whether it
 * lands before, after or inside it. Each pointer update refreshes the caches, searches for a
 * target unless the throttle holds it back, and then decides whether to emit the change signal.
 * The subtree cache must be filled before the candidate list, which filters by it. All state
 * belongs to a single drag and is cleared when one starts or ends.
 */
#include "mindmap_engine/src/interaction/drag_manager.h"

#include "mindmap_engine/src/utils/engine_clock.h"
#include "mindmap_engine/src/utils/tree_utils.h"

#include <QLineF>
#include <limits>

namespace mindmap {

// The clock counts milliseconds, so the result moves in steps of 1000 and is comparable with
// throttleUs.
qint64 DragManager::nowUs() {
    return EngineClock::instance().monotonicMs() * 1000;
}

// Emits nothing; callers signal once their own state is complete. The old inverse matrix may stay,
// since clearing _lastTransform forces a new one.
void DragManager::clearState() {
    _draggedNodeId.reset();
    _dragPosition.reset();
    _dropTargetNodeId.reset();
    _dropInsertType.reset();
    _lastResolveUs.reset();
    _lastResolvePosition = {};
    _draggedSubtree.clear();
    _candidates.clear();
    _candidateLayouts.reset();
    _lastTransform.reset();
}

void DragManager::startDrag(const QString& nodeId, QPointF screenPosition) {
    clearState();
    _draggedNodeId = nodeId;
    _dragPosition = screenPosition;
    _lastNotifyUs = nowUs();
    Q_EMIT changed();
}

// A filled set is kept for the whole drag, so later tree changes do not alter it. If the node is
// not found the set stays empty and the next call tries again.
void DragManager::_ensureDraggedSubtreeCache(const NodeData& root) {
    if (!_draggedSubtree.isEmpty() || !_draggedNodeId)
        return;
    const NodeData* dragged = TreeUtils::_findNode(root, *_draggedNodeId);
    if (!dragged)
        return;
    std::vector<const NodeData*> stack{dragged};
    while (!stack.empty()) {
        const NodeData* node = stack.back();
        stack.pop_back();
        _draggedSubtree.insert(node->id());
        for (const NodePtr& child : node->children())
            stack.push_back(child.get());
    }
}

// Compares the map pointers, not their contents: a new layout must arrive as a new map to be
// noticed.
void DragManager::_ensureDropCandidates(const LayoutMapPtr& layouts) {
    if (layouts == _candidateLayouts)
        return;
    _candidateLayouts = layouts;
    _candidates.clear();
    if (!layouts)
        return;
    _candidates.reserve(layouts->size());
    for (const auto& [id, layout] : *layouts) {
        // The dragged node's own subtree is no target: a node never goes into itself.
        if (!_draggedSubtree.contains(id) && id != _draggedNodeId)
            _candidates.push_back({id, layout.bounds()});
    }
}

const QTransform& DragManager::_resolveInverseTransform(const QTransform& transform) {
    if (!_lastTransform || *_lastTransform != transform) {
        _lastTransform = transform;
        _inverseTransform = transform.inverted();
    }
    return _inverseTransform;
}

// Works in layout coordinates, so the edge reach scales with the zoom. For a box from y 100 to
// 140, y 95 means before at distance 5, 120 means in at 0, 150 means after at 10, and 153 is out
// of reach.
DragManager::ResolvedTarget DragManager::_resolveDropTarget(QPointF screenPosition,
                                                            const QTransform& transform) {
    const QPointF p = _resolveInverseTransform(transform).map(screenPosition);
    const _DropCandidate* best = nullptr;
    const QString* bestType = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const _DropCandidate& candidate : _candidates) {
        const QRectF& box = candidate.box;
        if (p.x() < box.left() || p.x() > box.right() || p.y() < box.top() - dropEdgeReach ||
            p.y() > box.bottom() + dropEdgeReach)
            continue;
        double distance = 0;
        const QString* type = &insertIn;
        if (p.y() < box.top()) {
            distance = box.top() - p.y();
            type = &insertBefore;
        } else if (p.y() > box.bottom()) {
            distance = p.y() - box.bottom();
            type = &insertAfter;
        }
        // Strictly less, so on a tie the earlier candidate stays.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = &candidate;
            bestType = type;
        }
    }
    if (!best)
        return {};
    return {best->nodeId, *bestType};
}

// Skips only when the last search is both recent and near: 3 units after 10 ms is skipped, 8 units
// after 10 ms or none after 20 ms is not.
bool DragManager::_shouldResolveDropTarget(QPointF position, qint64 now) const {
    if (!_lastResolveUs)
        return true;
    const bool recent = now - *_lastResolveUs < throttleUs;
    const bool near = QLineF(position, _lastResolvePosition).length() < resolveMinMove;
    return !(recent && near);
}

void DragManager::updateDrag(QPointF screenPosition, const LayoutMapPtr& layouts, const QTransform& transform,
                             const NodeData& root) {
    if (!_draggedNodeId)
        return;
    // Old values are taken before anything is overwritten, as the signal decision compares against
    // them.
    const std::optional<QPointF> previousPosition = _dragPosition;
    const std::optional<QString> previousTarget = _dropTargetNodeId;
    const std::optional<QString> previousType = _dropInsertType;
    _dragPosition = screenPosition;
    _ensureDraggedSubtreeCache(root);
    _ensureDropCandidates(layouts);
    const qint64 now = nowUs();
    if (_shouldResolveDropTarget(screenPosition, now)) {
        const ResolvedTarget target = _resolveDropTarget(screenPosition, transform);
        _dropTargetNodeId = target.nodeId;
        _dropInsertType = target.insertType;
        _lastResolveUs = now;
        _lastResolvePosition = screenPosition;
    }
    const bool targetChanged = previousTarget != _dropTargetNodeId || previousType != _dropInsertType;
    const bool moved = previousPosition != _dragPosition;
    if (targetChanged || (moved && now - _lastNotifyUs >= throttleUs)) {
        _lastNotifyUs = now;
        Q_EMIT changed();
    }
}

// Searches at the last pointer position without the throttle. Call it before endDrag, which
// returns the stored target even if updateDrag skipped its last search.
void DragManager::resolveDropTargetNow(const LayoutMapPtr& layouts, const QTransform& transform,
                                       const NodeData& root) {
    if (!_draggedNodeId || !_dragPosition)
        return;
    _ensureDraggedSubtreeCache(root);
    _ensureDropCandidates(layouts);
    const ResolvedTarget target = _resolveDropTarget(*_dragPosition, transform);
    _lastResolveUs = nowUs();
    _lastResolvePosition = *_dragPosition;
    if (target.nodeId == _dropTargetNodeId && target.insertType == _dropInsertType)
        return;
    _dropTargetNodeId = target.nodeId;
    _dropInsertType = target.insertType;
    _lastNotifyUs = *_lastResolveUs;
    Q_EMIT changed();
}

std::optional<QString> DragManager::endDrag() {
    if (!_draggedNodeId)
        return std::nullopt;
    // Copied first, because clearState resets the member.
    std::optional<QString> target = _dropTargetNodeId;
    clearState();
    Q_EMIT changed();
    return target;
}

void DragManager::cancelDrag() {
    endDrag();
}

// Ends without a signal and cuts all connections made to this object's signals.
void DragManager::dispose() {
    clearState();
    disconnect();
}

} // namespace mindmap
