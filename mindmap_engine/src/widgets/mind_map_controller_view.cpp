// The controller's view commands and animation, arrows, summaries, focus mode, export and
// disposal.
#include "mindmap_engine/src/rendering/map_bounds.h"
#include "mindmap_engine/src/utils/arrow_utils.h"
#include "mindmap_engine/src/utils/tree_utils.h"
#include "mindmap_engine/src/widgets/controller_tree.h"
#include "mindmap_engine/src/widgets/mind_map_controller.h"
#include "mindmap_engine/src/widgets/mind_map_exceptions.h"

#include <algorithm>
#include <cmath>

namespace mindmap {

// ---- View commands ----

QPointF MindMapController::_screenToCanvas(QPointF screenPoint) const {
    // Inverts screen = canvas * scale + translation. With translation (100, 50) and scale 2,
    // screen point (300, 250) gives canvas point (100, 100).
    return (screenPoint - _zoomPanManager.translation()) / _zoomPanManager.scale();
}

// Falls back to the whole tree when the focused id no longer leads to a node, so callers get the
// full map instead of nothing.
NodePtr MindMapController::viewRoot() const {
    if (_isFocusMode && _focusedNodeId) {
        if (auto path = controllerFindPath(_data.nodeData, *_focusedNodeId))
            return path->node();
    }
    return _data.nodeData;
}

// Prefers the layout the attached view already holds. When the callback is unset or returns null,
// a layout is calculated here and counted in _ownLayoutCount. The root is swapped in a copy of the
// data, so focus mode never alters _data itself.
QRectF MindMapController::viewBounds() const {
    MindMapData shown = _data;
    shown.nodeData = viewRoot();
    if (_viewLayoutCallback) {
        if (const LayoutMapPtr laidOut = _viewLayoutCallback())
            return calculateMindMapBounds(shown, *laidOut);
    }
    ++_ownLayoutCount;
    const LayoutMap layouts = _layoutEngine.calculateLayout(*shown.nodeData, shown.theme, shown.direction);
    return calculateMindMapBounds(shown, layouts);
}

// Zooms about the middle of the viewport when its size is known. A duration under 1 ms applies the
// scale directly; otherwise the empty centre passed on is unused as long as there is a focal
// point.
void MindMapController::setZoom(int durationMs, double scale) {
    std::optional<QPointF> focalPoint;
    if (_viewportSize)
        focalPoint = QPointF(_viewportSize->width() / 2, _viewportSize->height() / 2);
    if (durationMs < 1) {
        _zoomPanManager.setZoom(scale, focalPoint);
        return;
    }
    _animateViewTransition(durationMs, QPointF(), scale, focalPoint);
}

// Picks the largest scale at which the map fits inside the padded viewport, but never enlarges it
// past 1. An 800 x 600 viewport with padding 20 on each side leaves 760 x 560; bounds of 1520 x
// 560 give min(0.5, 1) = 0.5.
void MindMapController::fitToView(int durationMs) {
    if (!_viewportSize) {
        _zoomPanManager.reset();
        return;
    }
    const QRectF bounds = viewBounds();
    const Insets& padding = _data.theme.variables.mapPadding;
    // At least 1, so padding wider than the viewport cannot make the scale zero or negative.
    const double availableWidth = std::max(1.0, _viewportSize->width() - (padding.left + padding.right));
    const double availableHeight = std::max(1.0, _viewportSize->height() - (padding.top + padding.bottom));
    // Bounds without an area give nothing to divide by: the current scale is kept then, still
    // limited to 1 below.
    double factor = _zoomPanManager.scale();
    if (bounds.width() > 0 && bounds.height() > 0) {
        factor = std::min(availableWidth / bounds.width(), availableHeight / bounds.height());
        if (!std::isfinite(factor) || factor <= 0)
            factor = 1;
    }
    factor = ZoomPanManager::clampScale(std::min(factor, 1.0));
    if (durationMs < 1) {
        // The scale goes in first and the centring last, so the centring decides the final
        // translation.
        _zoomPanManager.setZoom(factor);
        _zoomPanManager.centerOn(bounds.center(), *_viewportSize);
        return;
    }
    _animateViewTransition(durationMs, bounds.center(), factor);
}

// Moves the middle of the shown map to the middle of the viewport and keeps the current scale.
void MindMapController::centerView() {
    if (!_viewportSize) {
        _zoomPanManager.reset();
        return;
    }
    _animateViewTransition(defaultViewAnimationMs, viewBounds().center(), _zoomPanManager.scale());
}

// Raising the generation puts a running animation out of date, so a step that still arrives
// returns without touching the view. The view stays where the last step left it.
void MindMapController::cancelViewAnimation() {
    ++_viewAnimationGeneration;
    _viewAnimationTimer.reset();
    _layoutRecenterTimer.reset();
}

// Switching animations off also stops the one under way; the view is not moved on to that
// animation's target.
void MindMapController::setViewAnimationsEnabled(bool enabled) {
    if (enabled == _viewAnimationsEnabled)
        return;
    _viewAnimationsEnabled = enabled;
    if (!enabled)
        cancelViewAnimation();
}

void MindMapController::_animateViewTransition(int durationMs, QPointF targetCentre, double targetScale,
                                               std::optional<QPointF> focalPoint) {
    // Without a viewport size there is no centre to aim at; the request is dropped before the
    // generation changes.
    if (!_viewportSize || _isDisposed)
        return;
    ViewAnimation animation;
    // Taking a new generation replaces a running animation. The new one starts from the scale and
    // translation reached so far, so the view does not jump.
    animation.generation = ++_viewAnimationGeneration;
    _viewAnimationTimer.reset();
    animation.startScale = _zoomPanManager.scale();
    animation.startTranslation = _zoomPanManager.translation();
    animation.targetScale = ZoomPanManager::clampScale(targetScale);
    if (focalPoint) {
        // Keeps the canvas point under the focal point in place. With focal point (400, 300),
        // translation (0, 0) and scale going from 1 to 2, the target is (-400, -300), and 400 * 2
        // - 400 is 400 again.
        animation.targetTranslation =
            *focalPoint -
            ((*focalPoint - animation.startTranslation) / animation.startScale) * animation.targetScale;
    } else {
        const QPointF centre(_viewportSize->width() / 2, _viewportSize->height() / 2);
        // Solves centre = targetCentre * scale + translation. For an 800 x 600 viewport, target
        // centre (100, 50) and scale 2 the translation is (200, 200).
        animation.targetTranslation = centre - targetCentre * animation.targetScale;
    }
    animation.focalPoint = focalPoint;
    animation.durationMs = durationMs;
    // Jumps straight to the end state. This also guarantees that stepViewAnimation() never divides
    // by a zero duration.
    if (!_viewAnimationsEnabled || durationMs <= 0) {
        applyAnimationEnd(animation);
        return;
    }
    animation.startMs = EngineClock::instance().monotonicMs();
    _animation = animation;
    // The first step runs at once and schedules the next one itself; there is no repeating timer.
    stepViewAnimation();
}

// With a focal point the zoom manager works out the translation from it; without one the computed
// translation is set after the zoom, so that it has the last word.
void MindMapController::applyAnimationEnd(const ViewAnimation& animation) {
    _zoomPanManager.setZoom(animation.targetScale, animation.focalPoint);
    if (!animation.focalPoint)
        _zoomPanManager.setTranslation(animation.targetTranslation);
}

// Progress comes from elapsed time, not from counted steps, so a late timer skips ahead instead of
// stretching the animation.
void MindMapController::stepViewAnimation() {
    if (_isDisposed || _animation.generation != _viewAnimationGeneration)
        return;
    const qint64 elapsed = EngineClock::instance().monotonicMs() - _animation.startMs;
    const double t =
        std::clamp(static_cast<double>(elapsed) / static_cast<double>(_animation.durationMs), 0.0, 1.0);
    if (t >= 1) {
        _viewAnimationTimer.reset();
        applyAnimationEnd(_animation);
        return;
    }
    // Cubic ease in and out, symmetric about the middle: t = 0.25 gives 0.0625, 0.5 gives 0.5 and
    // 0.75 gives 0.9375.
    const double e = t < 0.5 ? 4 * t * t * t : std::pow(2 * t - 2, 3) / 2 + 1;
    // Scale and translation move by the same fraction, which keeps a focal point still on the way
    // too: in the example above, halfway is scale 1.5 and translation -200, and 400 * 1.5 - 200 is
    // 400.
    _zoomPanManager.setZoom(_animation.startScale + (_animation.targetScale - _animation.startScale) * e);
    _zoomPanManager.setTranslation(_animation.startTranslation +
                                   (_animation.targetTranslation - _animation.startTranslation) * e);
    // The timer callback carries the generation it was made for, so a cancel or a newer animation
    // in between turns it into a no-op.
    const std::uint64_t generation = _animation.generation;
    _viewAnimationTimer = EngineClock::instance().singleShot(viewAnimationFrameMs, [this, generation] {
        if (!_isDisposed && generation == _viewAnimationGeneration)
            stepViewAnimation();
    });
}

// ---- Arrows and summaries ----

std::vector<ArrowData>::const_iterator MindMapController::findArrow(const QString& arrowId) const {
    auto it = std::find_if(_data.arrows.begin(), _data.arrows.end(),
                           [&](const ArrowData& a) { return a.id == arrowId; });
    // Throws instead of returning end(), so callers may dereference, subtract or erase the result
    // unchecked.
    if (it == _data.arrows.end())
        throw InvalidNodeIdException(_config.strings().errorArrowNotFound(arrowId));
    return it;
}

std::vector<SummaryData>::const_iterator MindMapController::findSummary(const QString& summaryId) const {
    auto it = std::find_if(_data.summaries.begin(), _data.summaries.end(),
                           [&](const SummaryData& s) { return s.id == summaryId; });
    // Same contract as findArrow(): the returned iterator is valid.
    if (it == _data.summaries.end())
        throw InvalidNodeIdException(_config.strings().errorSummaryNotFound(summaryId));
    return it;
}

void MindMapController::selectArrow(const QString& arrowId) {
    // Called only for its exception: an unknown id is refused before the selection changes.
    findArrow(arrowId);
    _selectedArrowId = arrowId;
    _selectedSummaryId.reset();
    notify();
}

void MindMapController::deselectArrow() {
    _selectedArrowId.reset();
    notify();
}

// The lookup that does not throw: it returns a copy, or nullopt for an unknown id, which makes it
// fit for asking whether an arrow still exists.
std::optional<ArrowData> MindMapController::getArrow(const QString& arrowId) const {
    for (const ArrowData& arrow : _data.arrows) {
        if (arrow.id == arrowId)
            return arrow;
    }
    return std::nullopt;
}

void MindMapController::selectSummary(const QString& summaryId) {
    findSummary(summaryId);
    _selectedSummaryId = summaryId;
    notify();
}

void MindMapController::deselectSummary() {
    // Nothing selected means nothing changed, so listeners are not notified.
    if (!_selectedSummaryId)
        return;
    _selectedSummaryId.reset();
    notify();
}

std::optional<SummaryData> MindMapController::getSummary(const QString& summaryId) const {
    for (const SummaryData& summary : _data.summaries) {
        if (summary.id == summaryId)
            return summary;
    }
    return std::nullopt;
}

// Drops a source left from an earlier attempt, so the first node picked in this mode is the new
// source.
void MindMapController::startArrowCreationMode() {
    _isArrowCreationMode = true;
    _arrowSourceNodeId.reset();
    _selectedArrowId.reset();
    _selectedSummaryId.reset();
    notify();
}

void MindMapController::selectArrowSourceNode(const QString& nodeId) {
    if (!_isArrowCreationMode)
        throw StateError(_config.strings().notInArrowCreationMode);
    // Picking again before the target is chosen replaces the source.
    _arrowSourceNodeId = nodeId;
    notify();
}

// Completes the arrow begun by startArrowCreationMode() and selectArrowSourceNode(). Both checks
// come before any change, so a call out of order throws and leaves the mode as it was.
void MindMapController::selectArrowTargetNode(const QString& nodeId) {
    const MindMapStrings& strings = _config.strings();
    if (!_isArrowCreationMode)
        throw StateError(strings.notInArrowCreationMode);
    if (!_arrowSourceNodeId)
        throw StateError(strings.noArrowSource);
    const LayoutMap layouts = _layoutEngine.calculateLayout(*_data.nodeData, _data.theme, _data.direction);
    std::pair<Offset, Offset> deltas;
    const NodeLayout* source = layouts.find(*_arrowSourceNodeId);
    const NodeLayout* target = layouts.find(nodeId);
    // If either node has no place in the layout, the arrow is still created, with
    // default-constructed deltas.
    if (source && target)
        deltas = ArrowUtils::calculateDefaultDeltas(*source, *target);
    ArrowData arrow = ArrowData::create(*_arrowSourceNodeId, nodeId, deltas.first, deltas.second);
    _data.arrows.push_back(std::move(arrow));
    // The mode ends before the event goes out, so a receiver that reads the controller finds the
    // new arrow and no creation in progress.
    _isArrowCreationMode = false;
    _arrowSourceNodeId.reset();
    emitEvent(std::make_shared<const ArrowCreatedEvent>());
    notify();
}

void MindMapController::exitArrowCreationMode() {
    _isArrowCreationMode = false;
    _arrowSourceNodeId.reset();
    notify();
}

void MindMapController::updateArrow(const QString& arrowId, const ArrowData& arrow) {
    // findArrow() is const and yields a const iterator; turning it into an index gives write
    // access to the element.
    const auto index = findArrow(arrowId) - _data.arrows.begin();
    _data.arrows[static_cast<std::size_t>(index)] = arrow;
    notify();
}

void MindMapController::updateArrowControlPoints(const QString& arrowId, Offset delta1, Offset delta2) {
    // Taken by value, because updateArrow() overwrites the very element the iterator points to.
    const ArrowData arrow = *findArrow(arrowId);
    updateArrow(arrowId, arrow.copyWith({.delta1 = delta1, .delta2 = delta2}));
}

void MindMapController::removeArrow(const QString& arrowId) {
    _data.arrows.erase(findArrow(arrowId));
    if (_selectedArrowId == arrowId)
        _selectedArrowId.reset();
    notify();
}

void MindMapController::startSummaryCreationMode() {
    _isSummaryCreationMode = true;
    _summaryNodeIds.clear();
    _selectedSummaryId.reset();
    notify();
}

void MindMapController::toggleSummaryNodeSelection(const QString& nodeId) {
    if (!_isSummaryCreationMode)
        throw StateError(_config.strings().notInSummaryCreationMode);
    requireNode(nodeId);
    // removeOne() reports whether the id was there. An absent id is appended, so each node is held
    // at most once, in the order of picking.
    if (!_summaryNodeIds.removeOne(nodeId))
        _summaryNodeIds.append(nodeId);
    notify();
}

void MindMapController::createSummaryFromSelection() {
    const MindMapStrings& strings = _config.strings();
    if (!_isSummaryCreationMode)
        throw StateError(strings.notInSummaryCreationMode);
    if (_summaryNodeIds.isEmpty())
        throw StateError(strings.noNodesForSummary);
    // The search for the common parent can refuse the selection. Its exception is rethrown as a
    // StateError that carries the original text, and since nothing was changed yet, the mode and
    // the picked nodes remain for another try.
    CommonParent range;
    try {
        range = TreeUtils::findMinimumCommonParent(*_data.nodeData, _summaryNodeIds, strings);
    } catch (const MindMapException& error) {
        throw StateError(strings.errorFailedToCreateSummary(error.toString()));
    }
    _data.summaries.push_back(
        SummaryData::create(range.parentId, range.startIndex, range.endIndex, strings.summaryLabel));
    _isSummaryCreationMode = false;
    _summaryNodeIds.clear();
    emitEvent(std::make_shared<const SummaryCreatedEvent>());
    notify();
}

void MindMapController::exitSummaryCreationMode() {
    _isSummaryCreationMode = false;
    _summaryNodeIds.clear();
    notify();
}

void MindMapController::updateSummary(const QString& summaryId, const SummaryData& summary) {
    const auto index = findSummary(summaryId) - _data.summaries.begin();
    _data.summaries[static_cast<std::size_t>(index)] = summary;
    notify();
}

void MindMapController::removeSummary(const QString& summaryId) {
    _data.summaries.erase(findSummary(summaryId));
    if (_selectedSummaryId == summaryId)
        _selectedSummaryId.reset();
    notify();
}

// ---- Focus mode ----

void MindMapController::focusNode(const QString& nodeId) {
    // Throws for an unknown node before focus mode is entered.
    requireNode(nodeId);
    _isFocusMode = true;
    _focusedNodeId = nodeId;
    _selectionManager.clearSelection();
    notify();
}

void MindMapController::exitFocusMode() {
    _isFocusMode = false;
    _focusedNodeId.reset();
    notify();
}

// ---- Export and disposal ----

QCoro::Task<QByteArray> MindMapController::exportToPng() const {
    // encode copies its inputs into its own frame, so nothing here must outlive this call.
    return MindMapImageExporter::encode(getPersistableData(), _exportImageCache, _config.strings());
}

// The flag is set first, so whatever still runs during the teardown sees a disposed controller. A
// second call does nothing.
void MindMapController::dispose() {
    if (_isDisposed)
        return;
    _isDisposed = true;
    cancelViewAnimation();
    // Cut before the managers are disposed, so that nothing the zoom manager emits while closing
    // comes back here.
    disconnect(&_zoomPanManager, nullptr, this, nullptr);
    _selectionManager.dispose();
    _zoomPanManager.dispose();
    _streamClosed = true;
    disconnect(this, &MindMapController::changed, nullptr, nullptr);
    disconnect(this, &MindMapController::eventStreamed, nullptr, nullptr);
}

} // namespace mindmap
