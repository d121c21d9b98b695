/*
 * Turns canvas gestures into controller calls, mapping screen positions back to map coordinates
 * through the inverse view transform. A tap enters at handleTapUp, which asks the hit tests in a
 * fixed order and acts on the first that answers. A drag or pinch enters at handleScaleStart,
 * which picks a mode; handleScaleUpdate and handleScaleEnd then act by that mode. The tests for
 * marks, summaries and arrows share one mutable cache, rebuilt when the document root, the focus
 * or the layouts change, while node and control-point tests read the layouts directly.
 */
#include "mindmap_engine/src/interaction/gesture_handler.h"

#include "mindmap_engine/src/interaction/input_log.h"
#include "mindmap_engine/src/rendering/arrow_renderer.h"
#include "mindmap_engine/src/rendering/node_renderer.h"
#include "mindmap_engine/src/rendering/summary_renderer.h"
#include "mindmap_engine/src/utils/arrow_utils.h"
#include "mindmap_engine/src/utils/engine_clock.h"
#include "mindmap_engine/src/utils/tree_utils.h"
#include "mindmap_engine/src/utils/url_opener.h"

#include <QLineF>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace mindmap {
namespace {

// This radius and the minimum hit side below are screen pixels, divided by the view scale where
// they are used; the indicator size after them is in map units.
constexpr double gestureControlPointRadius = 10;
constexpr double gestureIndicatorMinHit = 24;
constexpr double gestureExpandIndicatorSize = 18;

// Half-open: the left and top edges count, the right and bottom ones do not. With boxes 0..10 and
// 10..20 side by side, x = 10 belongs to the second alone.
bool gestureBoxContains(const QRectF& box, QPointF p) {
    return box.left() <= p.x() && p.x() < box.right() && box.top() <= p.y() && p.y() < box.bottom();
}

// Grows a box about its centre and never shrinks it: 10 x 30 with a minimum of 24 becomes 24 x 30.
QRectF gestureHitAround(const QRectF& box, double minSide) {
    const double w = std::max(box.width(), minSide);
    const double h = std::max(box.height(), minSide);
    return {box.center().x() - w / 2, box.center().y() - h / 2, w, h};
}

QPointF gestureOffsetPoint(QPointF p, Offset d) {
    return {p.x() + d.dx, p.y() + d.dy};
}

} // namespace

// The controller and the drag manager are kept by reference, so both must outlive the handler.
GestureHandler::GestureHandler(MindMapController& controller, LayoutMapPtr layouts, QTransform transform,
                               DragManager& dragManager, Callbacks callbacks)
    : _controller(controller), _layouts(std::move(layouts)), _transform(transform), _dragManager(dragManager),
      _callbacks(std::move(callbacks)) {}

// The cache needs no clearing here. hitCache compares the layouts itself, and what it stores is in
// map coordinates, so a new transform leaves it valid.
void GestureHandler::updateContext(LayoutMapPtr layouts, QTransform transform) {
    _layouts = std::move(layouts);
    _transform = transform;
}

qint64 GestureHandler::nowMs() {
    // Microseconds divided by 1000, rounding down: the engine clock already reads whole ms.
    return EngineClock::instance().monotonicMs();
}

// Qt returns the identity for a transform that cannot be inverted, so the position then comes back
// unchanged.
QPointF GestureHandler::toMap(QPointF screenPosition) const {
    return _transform.inverted().map(screenPosition);
}

// Mean of the absolute diagonal entries. Callers divide pixel sizes by it, hence 1.0 in place of
// zero or a non-finite value.
double GestureHandler::arrowScale() const {
    const double s = (std::abs(_transform.m11()) + std::abs(_transform.m22())) / 2;
    return std::isfinite(s) && s > 0 ? s : 1.0;
}

// Takes the lengths of the two axis vectors, so rotation does not change the result, and keeps the
// larger. The floor of 0.01 bounds the division in the callers: 24 pixels become at most 2400 map
// units.
double GestureHandler::indicatorScale() const {
    const double sx = std::hypot(_transform.m11(), _transform.m12());
    const double sy = std::hypot(_transform.m21(), _transform.m22());
    const double s = std::max(sx, sy);
    return std::isfinite(s) ? std::max(s, 0.01) : 1.0;
}

// Returns a reference to the one _hitCache member, which a later rebuild overwrites in place, so
// don't hold entries across a change of the document, focus or layouts.
const GestureHandler::HitCache& GestureHandler::hitCache() const {
    // Keyed on the document and the focus rather than the view's root, which focus mode
    // would search the tree for on every test.
    const NodePtr& documentRoot = _controller.data().nodeData;
    const std::optional<QString> focus =
        _controller.isFocusMode() ? _controller.focusedNodeId() : std::nullopt;
    HitCache& cache = _hitCache;
    if (documentRoot == cache.documentRoot && focus == cache.focusedNodeId && _layouts == cache.layouts)
        return cache;
    // The full reset also clears arrowsReady and summariesReady, so samples and bounds taken from
    // the old layouts cannot survive. The keys are stored before the early return below, so an
    // empty result is cached too.
    cache = HitCache{};
    cache.documentRoot = documentRoot;
    cache.focusedNodeId = focus;
    cache.layouts = _layouts;
    const NodePtr root = _controller.viewRoot();
    if (!root || !_layouts)
        return cache;
    // Walks the tree with an explicit stack, so a deep map does not deepen the call stack. Depth
    // counts from the view's root, which has depth 0 even when it is a focused subtree.
    std::vector<NodeInfo> stack{{root.get(), 0}};
    while (!stack.empty()) {
        const NodeInfo info = stack.back();
        stack.pop_back();
        cache.infos.insert(info.node->id(), info);
        for (const NodePtr& child : info.node->children())
            stack.push_back({child.get(), info.depth + 1});
    }
    const std::optional<double> centreX = renderRootCenterX(cache.infos);
    cache.laidOut.reserve(_layouts->size());
    for (const auto& [id, layout] : *_layouts) {
        // Layout entries for nodes outside the view's tree have no record here and are left out of
        // the mark tests.
        const auto info = cache.infos.constFind(id);
        if (info == cache.infos.constEnd())
            continue;
        // Stays empty when no root centre is known. A node centred exactly on the root's centre
        // counts as not left.
        std::optional<bool> left;
        if (centreX)
            left = layout.bounds().center().x() < *centreX;
        // The entry holds addresses inside the layout map and the node tree, which is why the
        // cache keeps the layouts and the document root beside it.
        cache.laidOut.push_back({&id, &layout, info->node, info->depth, left});
    }
    return cache;
}

const GestureHandler::HitCache& GestureHandler::arrowCache() const {
    // Must come first, since it may reset the whole cache. The reference aliases _hitCache, so the
    // writes below show through it.
    const HitCache& cache = hitCache();
    const auto& arrows = _controller.data().arrows;
    // The arrows are compared by value, so an edited arrow is resampled even if the document root
    // stayed the same.
    if (cache.arrowsReady && cache.arrows == arrows)
        return cache;
    _hitCache.arrows = arrows;
    _hitCache.arrowSamples.clear();
    // A skipped arrow still gets an empty entry, which keeps arrowSamples[i] matched to arrows[i].
    for (const ArrowData& arrow : arrows)
        _hitCache.arrowSamples.push_back(sampleArrow(arrow));
    _hitCache.arrowsReady = true;
    return cache;
}

const GestureHandler::HitCache& GestureHandler::summaryCache() const {
    const HitCache& cache = hitCache();
    const MindMapData& data = _controller.data();
    // The theme is part of the key because it goes into the bounds computed below.
    if (cache.summariesReady && cache.summaries == data.summaries && cache.summaryTheme == data.theme)
        return cache;
    _hitCache.summaries = data.summaries;
    _hitCache.summaryTheme = data.theme;
    _hitCache.summaryBounds.clear();
    // Walks backwards so that the last summary in the list is tested first and wins where two
    // overlap.
    for (auto it = data.summaries.rbegin(); it != data.summaries.rend(); ++it) {
        const auto parent = cache.infos.constFind(it->parentNodeId);
        if (parent == cache.infos.constEnd() || !_layouts) {
            // An empty place keeps the positions aligned, since hitTestSummary works out the
            // summary from the index.
            _hitCache.summaryBounds.emplace_back();
            continue;
        }
        _hitCache.summaryBounds.push_back(SummaryRenderer::getSummaryBounds(
            *it, *parent->node, *_layouts, parent->depth, parent->depth > 0, data.theme));
    }
    _hitCache.summariesReady = true;
    return cache;
}

std::optional<double> GestureHandler::renderRootCenterX(const QHash<QString, NodeInfo>& infos) const {
    if (!_layouts)
        return std::nullopt;
    // The document's own root is preferred whenever it is laid out, even if the view shows only a
    // part of the tree.
    const NodePtr root = _controller.data().nodeData;
    if (root) {
        if (const NodeLayout* layout = _layouts->find(root->id()))
            return layout->bounds().center().x();
    }
    // Focus mode lays out a subtree: its shallowest laid-out node stands in for the root.
    std::optional<double> best;
    // Starts at the largest int so that the first laid-out node with a record is taken. The strict
    // comparison below keeps the earlier one among equal depths.
    int bestDepth = std::numeric_limits<int>::max();
    for (const auto& [id, layout] : *_layouts) {
        const auto it = infos.constFind(id);
        if (it != infos.constEnd() && it->depth < bestDepth) {
            bestDepth = it->depth;
            best = layout.bounds().center().x();
        }
    }
    return best;
}

std::optional<QString> GestureHandler::hitTestNode(QPointF screenPosition) const {
    if (!_layouts)
        return std::nullopt;
    const QPointF p = toMap(screenPosition);
    // Where boxes overlap, the first in layout order wins.
    for (const auto& [id, layout] : *_layouts) {
        if (gestureBoxContains(layout.bounds(), p))
            return id;
    }
    return std::nullopt;
}

// Samples the cubic curve between the two node centres, each control point being an offset from
// its own end. The result is empty when either node is not laid out, and _distanceToArrow reads
// that as no arrow.
std::pair<QRectF, std::vector<QPointF>> GestureHandler::sampleArrow(const ArrowData& arrow) const {
    const NodeLayout* source = _layouts ? _layouts->find(arrow.fromNodeId) : nullptr;
    const NodeLayout* target = _layouts ? _layouts->find(arrow.toNodeId) : nullptr;
    if (!source || !target)
        return {};
    const auto [delta1, delta2] = ArrowRenderer::resolveArrowDeltas(arrow, *source, *target);
    const QPointF p0 = source->bounds().center();
    const QPointF p1 = gestureOffsetPoint(p0, delta1);
    const QPointF p3 = target->bounds().center();
    const QPointF p2 = gestureOffsetPoint(p3, delta2);
    const double length = QLineF(p0, p1).length() + QLineF(p1, p2).length() + QLineF(p2, p3).length();
    // About one segment per 10 map units of the control polygon: a length of 1000 gives 100
    // segments and 101 samples, while 100 would give 10 and is raised to 32. The upper limit
    // bounds the work for very long arrows.
    const int n = std::clamp(static_cast<int>(std::lround(length / 10)), 32, 180);
    std::vector<QPointF> samples;
    samples.reserve(static_cast<std::size_t>(n) + 1);
    double left = p0.x(), right = p0.x(), top = p0.y(), bottom = p0.y();
    // Runs through i = n, so both ends of the curve are sampled and the box covers them.
    for (int i = 0; i <= n; ++i) {
        const QPointF sample = ArrowUtils::calculateBezierPoint(p0, p1, p2, p3, static_cast<double>(i) / n);
        samples.push_back(sample);
        left = std::min(left, sample.x());
        right = std::max(right, sample.x());
        top = std::min(top, sample.y());
        bottom = std::max(bottom, sample.y());
    }
    return {QRectF(QPointF(left, top), QPointF(right, bottom)), std::move(samples)};
}

// Nothing means the arrow has no samples; infinity means the point is outside the widened box.
// Otherwise the result is the distance to the nearest sample, not to the segments between samples.
std::optional<double> GestureHandler::_distanceToArrow(const std::pair<QRectF, std::vector<QPointF>>& samples,
                                                       QPointF p, double tolerance) const {
    const auto& [box, points] = samples;
    if (points.empty())
        return std::nullopt;
    // No sample can lie within the tolerance when the point is that far from all of them.
    if (p.x() < box.left() - tolerance || p.x() > box.right() + tolerance || p.y() < box.top() - tolerance ||
        p.y() > box.bottom() + tolerance)
        return std::numeric_limits<double>::infinity();
    double best = std::numeric_limits<double>::infinity();
    for (const QPointF& sample : points)
        best = std::min(best, QLineF(p, sample).length());
    return best;
}

std::optional<QString> GestureHandler::hitTestArrow(QPointF screenPosition) const {
    if (!_layouts)
        return std::nullopt;
    const QPointF p = toMap(screenPosition);
    const double s = arrowScale();
    const HitCache& cache = arrowCache();
    std::optional<QString> hit;
    double hitDistance = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < cache.arrows.size(); ++i) {
        const ArrowData& arrow = cache.arrows[i];
        // An arrow without a stroke width of its own is tested as if it were 2 wide.
        const double width = arrow.style && arrow.style->strokeWidth ? *arrow.style->strokeWidth : 2.0;
        // In screen pixels until the division: width 2 gives 2 * 1.8 + 8 = 11.6, width 1 gives 9.8
        // and is raised to 10, width 7 gives 20.6 and is cut to 20. At scale 2 the 11.6 becomes
        // 5.8 map units.
        const double tolerance = std::clamp(width * 1.8 + 8, 10.0, 20.0) / s;
        const auto distance = _distanceToArrow(cache.arrowSamples[i], p, tolerance);
        // The closest arrow wins, and the strict comparison leaves a tie with the one earlier in
        // the list.
        if (distance && *distance <= tolerance && *distance < hitDistance) {
            hitDistance = *distance;
            hit = arrow.id;
        }
    }
    return hit;
}

std::optional<ArrowControlHit> GestureHandler::hitTestArrowControlPoint(QPointF screenPosition) const {
    // Control points answer only for the selected arrow, so others cannot be reshaped until they
    // are selected.
    const auto& selected = _controller.selectedArrowId();
    if (!selected || !_layouts)
        return std::nullopt;
    const auto arrow = _controller.getArrow(*selected);
    if (!arrow)
        return std::nullopt;
    const auto geometry = ArrowRenderer::computeArrowGeometry(*arrow, *_layouts);
    if (!geometry)
        return std::nullopt;
    const QPointF p = toMap(screenPosition);
    const double radius = gestureControlPointRadius / arrowScale();
    // When both control points are in reach the first one wins. The index tells
    // _updateArrowControlPoint which offset to move: 0 the source's, 1 the target's.
    if (QLineF(p, geometry->control1).length() < radius)
        return ArrowControlHit{arrow->id, 0};
    if (QLineF(p, geometry->control2).length() < radius)
        return ArrowControlHit{arrow->id, 1};
    return std::nullopt;
}

std::optional<QString> GestureHandler::hitTestSummary(QPointF screenPosition) const {
    if (!_layouts)
        return std::nullopt;
    const QPointF p = toMap(screenPosition);
    const HitCache& cache = summaryCache();
    for (std::size_t i = 0; i < cache.summaryBounds.size(); ++i) {
        const auto& bounds = cache.summaryBounds[i];
        // Bounds are stored in reverse, so the index is turned back: with three summaries, bounds
        // 0 belongs to summary 2.
        if (bounds && gestureBoxContains(*bounds, p))
            return cache.summaries[cache.summaries.size() - 1 - i].id;
    }
    return std::nullopt;
}

std::optional<QString> GestureHandler::hitTestExpandIndicator(QPointF screenPosition) const {
    if (!_layouts)
        return std::nullopt;
    const QPointF p = toMap(screenPosition);
    const ThemeVariables& theme = _controller.data().theme.variables;
    // At least 18 map units and at least 24 screen pixels: scale 1 gives 24, scale 2 gives max(18,
    // 12) = 18, and scale 0.5 gives 48 map units.
    const double side = std::max(gestureExpandIndicatorSize, gestureIndicatorMinHit / indicatorScale());
    for (const LaidOutNode& laid : hitCache().laidOut) {
        // The view's root and nodes without children cannot be folded from here.
        if (laid.depth == 0 || laid.node->children().empty())
            continue;
        // A node whose side is unknown is treated as lying to the right.
        const QPointF centre =
            NodeRenderer::expandIndicatorCenter(*laid.layout, theme, laid.depth, laid.left.value_or(false));
        const QRectF square(centre.x() - side / 2, centre.y() - side / 2, side, side);
        if (gestureBoxContains(square, p))
            return *laid.id;
    }
    return std::nullopt;
}

std::optional<QString> GestureHandler::hitTestNodeMark(
    QPointF screenPosition, const std::function<std::optional<QRectF>(const LaidOutNode&)>& markOf) const {
    if (!_layouts)
        return std::nullopt;
    const QPointF p = toMap(screenPosition);
    // Small marks get a hit area of at least 24 screen pixels.
    const double minSide = gestureIndicatorMinHit / indicatorScale();
    for (const LaidOutNode& laid : hitCache().laidOut) {
        const auto box = markOf(laid);
        if (box && gestureBoxContains(gestureHitAround(*box, minSide), p))
            return *laid.id;
    }
    return std::nullopt;
}

std::optional<QString> GestureHandler::hitTestHyperlinkIndicator(QPointF screenPosition) const {
    const ThemeVariables& theme = _controller.data().theme.variables;
    return hitTestNodeMark(screenPosition, [&](const LaidOutNode& laid) -> std::optional<QRectF> {
        if (!laid.node->hyperLink())
            return std::nullopt;
        return NodeRenderer::getHyperlinkIndicatorBounds(*laid.node, *laid.layout, theme, laid.depth,
                                                         laid.left);
    });
}

std::optional<QString> GestureHandler::hitTestBindingBadge(QPointF screenPosition) const {
    const ThemeVariables& theme = _controller.data().theme.variables;
    return hitTestNodeMark(screenPosition, [&](const LaidOutNode& laid) -> std::optional<QRectF> {
        if (!laid.node->binding())
            return std::nullopt;
        return NodeRenderer::getBindingBadgeBounds(*laid.node, *laid.layout, theme, laid.depth);
    });
}

std::optional<QString> GestureHandler::_normalizeHyperlink(const QString& link) {
    const QString text = link.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    static const QRegularExpression schemePattern(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*:"));
    // A text that looks as if it has a scheme but does not parse falls through to the second
    // attempt below.
    if (schemePattern.match(text).hasMatch()) {
        const QUrl url(text, QUrl::StrictMode);
        if (url.isValid())
            return url.toString(QUrl::FullyEncoded);
    }
    const QUrl web(QStringLiteral("https://") + text, QUrl::StrictMode);
    // The host check matters for a text that starts with a slash: the prefixed form then has no
    // host and the result is nothing.
    if (web.isValid() && !web.host().isEmpty())
        return web.toString(QUrl::FullyEncoded);
    return std::nullopt;
}

// The limit is exclusive: a tap 299 ms after the first is recent, one after 300 ms is not.
bool GestureHandler::isRecentTap(const std::optional<TapMemory>& memory, const QString& id, qint64 now) {
    return memory && memory->id == id && now - memory->timeMs < doubleTapMs;
}

bool GestureHandler::isSecondTap(std::optional<TapMemory>& memory, const QString& id, qint64 now) {
    if (isRecentTap(memory, id, now)) {
        // Forgetting the pair makes a quick third tap count as a first one again.
        memory.reset();
        return true;
    }
    memory = TapMemory{id, now};
    return false;
}

void GestureHandler::handleTapUp(const TapDetails& details, bool multiSelectKeyHeld, bool editing) {
    if (editing)
        return;
    const QPointF position = details.localPosition;
    // Creation modes take the tap whatever it lands on, including a miss, which both handlers use
    // to leave the mode.
    if (_controller.isArrowCreationMode()) {
        _handleArrowCreationTap(hitTestNode(position));
        return;
    }
    if (_controller.isSummaryCreationMode()) {
        _handleSummaryCreationTap(hitTestNode(position));
        return;
    }
    // Badges and links come before everything else. Where such a mark overlaps a node or a
    // summary, testing those first would turn the click into a selection.
    if (const auto badge = hitTestBindingBadge(position)) {
        _handleBindingClick(*badge);
        return;
    }
    if (const auto link = hitTestHyperlinkIndicator(position)) {
        _handleHyperlinkClick(*link);
        return;
    }
    const qint64 now = nowMs();
    if (const auto summary = hitTestSummary(position)) {
        _controller.selectSummary(*summary);
        _controller.selectionManager().clearSelection();
        _controller.deselectArrow();
        // The summary is already selected by the first tap, and the second one adds the editor.
        // Nodes, summaries and arrows each have their own memory, so equal ids of different kinds
        // do not pair up.
        if (isSecondTap(_lastSummaryTap, *summary, now)) {
            _controller.selectSummary(*summary);
            if (_callbacks.beginSummaryEdit)
                _callbacks.beginSummaryEdit(*summary);
        }
        return;
    }
    if (const auto indicator = hitTestExpandIndicator(position)) {
        _controller.toggleNodeExpanded(*indicator);
        return;
    }
    if (const auto node = hitTestNode(position)) {
        // Uses isRecentTap because the two handlers below write and clear the memory themselves.
        // It is checked before the modifier, so a quick second tap edits even with the
        // multi-select key held.
        if (isRecentTap(_lastNodeTap, *node, now))
            _handleDoubleTap(*node);
        else
            _handleSingleTap(*node, multiSelectKeyHeld, now);
        return;
    }
    if (const auto arrow = hitTestArrow(position)) {
        _controller.selectArrow(*arrow);
        _controller.selectionManager().clearSelection();
        _controller.deselectSummary();
        if (isSecondTap(_lastArrowTap, *arrow, now)) {
            _controller.selectArrow(*arrow);
            if (_callbacks.beginArrowEdit)
                _callbacks.beginArrowEdit(*arrow);
        }
        return;
    }
    // With the key held, a tap that misses keeps the selection being built up, but the callback
    // below still runs.
    if (!multiSelectKeyHeld) {
        _controller.selectionManager().clearSelection();
        _controller.deselectArrow();
        _controller.deselectSummary();
    }
    if (_callbacks.tapEmptySpace)
        _callbacks.tapEmptySpace();
}

// The first tapped node becomes the source and a different one the target. Tapping the source
// again or empty space cancels.
void GestureHandler::_handleArrowCreationTap(const std::optional<QString>& nodeId) {
    if (!nodeId) {
        _controller.exitArrowCreationMode();
        return;
    }
    const auto& source = _controller.arrowSourceNodeId();
    if (!source || source->isEmpty())
        _controller.selectArrowSourceNode(*nodeId);
    else if (*source == *nodeId)
        _controller.exitArrowCreationMode();
    else
        _controller.selectArrowTargetNode(*nodeId);
}

// Node taps toggle membership and keep the mode on. A tap elsewhere finishes: it creates the
// summary if nodes were chosen, then leaves the mode.
void GestureHandler::_handleSummaryCreationTap(const std::optional<QString>& nodeId) {
    if (nodeId) {
        _controller.toggleSummaryNodeSelection(*nodeId);
        return;
    }
    if (!_controller.summarySelectedNodeIds().isEmpty()) {
        try {
            _controller.createSummaryFromSelection();
        } catch (const std::exception& error) {
            qCWarning(mindMapInputLog).noquote()
                << "Failed to create summary: " + QString::fromUtf8(error.what());
        }
    }
    // Reached after a failed creation too, since the exception is caught above, so the mode cannot
    // stay on.
    _controller.exitSummaryCreationMode();
}

void GestureHandler::_handleBindingClick(const QString& nodeId) {
    const auto info = nodeInfos().constFind(nodeId);
    if (info == nodeInfos().constEnd() || !info->node->binding())
        return;
    _controller.emitEvent(std::make_shared<const NodeBindingClickEvent>(*info->node->binding()));
}

void GestureHandler::_handleHyperlinkClick(const QString& nodeId) {
    // Searches from the document's root, which must exist here. A missing node or an empty link
    // ends without an event.
    const NodeData* node = TreeUtils::_findNode(*_controller.data().nodeData, nodeId);
    if (!node || !node->hyperLink() || node->hyperLink()->isEmpty())
        return;
    // The answer is not used: a refused or failed opening still counts as the click.
    if (const auto link = _normalizeHyperlink(*node->hyperLink()))
        openExternalUrl(*link);
    _controller.emitEvent(std::make_shared<const HyperlinkClickEvent>());
    qCInfo(mindMapInputLog) << "Hyperlink clicked";
}

void GestureHandler::_handleSingleTap(const QString& nodeId, bool multiSelectKeyHeld, qint64 now) {
    if (multiSelectKeyHeld)
        _controller.selectionManager().toggleSelection(nodeId);
    else
        _controller.selectionManager().selectNode(nodeId);
    _controller.deselectArrow();
    _controller.deselectSummary();
    // Remembered for toggling taps as well, so the next quick tap on this node is a double tap.
    _lastNodeTap = TapMemory{nodeId, now};
}

void GestureHandler::_handleDoubleTap(const QString& nodeId) {
    _controller.deselectSummary();
    _controller.requestNodeEdit(nodeId);
    // Passes false because the edit was already requested from the controller just above.
    if (_callbacks.beginEdit)
        _callbacks.beginEdit(nodeId, false);
    _lastNodeTap.reset();
}

void GestureHandler::handleSecondaryTapUp(const TapDetails& details, bool editing) {
    if (editing)
        return;
    handleLongPress(details.localPosition);
}

void GestureHandler::handleLongPressStart(const LongPressDetails& details, bool editing) {
    if (!editing)
        handleLongPress(details.localPosition);
}

// Shared by long press and secondary tap. The menu gets the position in screen coordinates, and a
// miss does nothing.
void GestureHandler::handleLongPress(QPointF position) {
    const auto node = hitTestNode(position);
    if (node && _callbacks.showContextMenu)
        _callbacks.showContextMenu(*node, position);
}

void GestureHandler::reportSelectionRect(std::optional<QRectF> rect) const {
    if (_callbacks.selectionRectChanged)
        _callbacks.selectionRectChanged(rect);
}

void GestureHandler::handleScaleStart(const ScaleStartDetails& details, bool editing, bool rightButtonPanning,
                                      bool spaceHeld) {
    if (editing)
        return;
    // A running view animation would otherwise go on changing the view under the gesture.
    _controller.cancelViewAnimation();
    _mode = Mode::idle;
    // Seeds the first movement in handleScaleUpdate; without it the first pan step would jump from
    // the previous gesture's point.
    _lastFocalPoint = details.localFocalPoint;
    // The mode stays idle here, and handleScaleUpdate ignores updates while the same flag is set.
    if (rightButtonPanning)
        return;
    if (spaceHeld) {
        _mode = Mode::panning;
        _controller.zoomPanManager().handlePanStart();
        return;
    }
    if (details.pointerCount >= 2) {
        _mode = Mode::zooming;
        _controller.zoomPanManager().handleScaleStart(details.localFocalPoint);
        return;
    }
    const QPointF position = details.localFocalPoint;
    // Tested before nodes, so a control point that lies over a node can still be grabbed.
    if (const auto control = hitTestArrowControlPoint(position)) {
        _mode = Mode::draggingControlPoint;
        _draggedControl = control;
        _lastControlPosition = position;
        return;
    }
    // Stays idle, so pressing the indicator and moving slightly starts neither a node drag nor a
    // rubber band.
    if (hitTestExpandIndicator(position))
        return;
    if (const auto node = hitTestNode(position)) {
        _mode = Mode::draggingNode;
        _dragManager.startDrag(*node, position);
        return;
    }
    _mode = Mode::selecting;
    _selectionStart = position;
    _selectionCurrent = position;
    // An empty scan time makes the first update of this band scan at once.
    _lastSelectionScanUs.reset();
    reportSelectionRect(QRectF(position, position));
}

// Entered when a second pointer arrives mid-gesture. It closes the running mode before replacing
// it: a node drag is cancelled rather than dropped, and a rubber band vanishes with the selection
// of its last scan left in place.
void GestureHandler::enterZoom(QPointF focalPoint) {
    if (_mode == Mode::draggingNode)
        _dragManager.cancelDrag();
    if (_mode == Mode::panning)
        _controller.zoomPanManager().handlePanEnd();
    if (_mode == Mode::selecting) {
        _selectionStart.reset();
        _selectionCurrent.reset();
        reportSelectionRect(std::nullopt);
    }
    _draggedControl.reset();
    _controller.cancelViewAnimation();
    _mode = Mode::zooming;
    // The zoom starts from the present focal point, not from where the first pointer went down.
    _controller.zoomPanManager().handleScaleStart(focalPoint);
}

void GestureHandler::handleScaleUpdate(const ScaleUpdateDetails& details, bool rightButtonPanning,
                                       bool spaceHeld) {
    if (rightButtonPanning)
        return;
    const QPointF focal = details.localFocalPoint;
    const QPointF movement = focal - _lastFocalPoint;
    // Advanced for every mode, so the movement is one step only: from x = 100 to 104 it is 4,
    // whatever came before.
    _lastFocalPoint = focal;
    if (details.pointerCount >= 2) {
        if (_mode != Mode::zooming)
            enterZoom(focal);
        else
            _controller.zoomPanManager().handleScaleUpdate(details.scale, focal);
        return;
    }
    // After a pinch, a single remaining pointer does nothing until the gesture ends, which avoids
    // a jump into panning.
    if (_mode == Mode::zooming)
        return;
    // Checked ahead of the space key, so space does not interrupt this drag. A rubber band or node
    // drag pans instead while space is held and then resumes, as the mode is unchanged.
    if (_mode == Mode::draggingControlPoint) {
        _updateArrowControlPoint(focal);
    } else if (_mode == Mode::panning || spaceHeld) {
        _controller.zoomPanManager().handlePanUpdate(movement);
    } else if (_mode == Mode::selecting) {
        _selectionCurrent = focal;
        // Normalized because the pointer may be above or left of the start. The start is set
        // whenever the mode is selecting.
        reportSelectionRect(QRectF(*_selectionStart, focal).normalized());
        _scanSelectionIfDue();
    } else if (_mode == Mode::draggingNode) {
        _dragManager.updateDrag(focal, _layouts, _transform, *_controller.data().nodeData);
    }
}

void GestureHandler::handleScaleEnd(const ScaleEndDetails&) {
    const Mode mode = _mode;
    // Cleared before the cases run, so callbacks fired from them already see an idle handler.
    _mode = Mode::idle;
    switch (mode) {
    case Mode::zooming:
        _controller.zoomPanManager().handleScaleEnd();
        break;
    case Mode::draggingControlPoint:
        // Nothing to commit: each update has already passed the new offsets to the controller.
        _draggedControl.reset();
        break;
    case Mode::panning:
        _controller.zoomPanManager().handlePanEnd();
        break;
    case Mode::selecting:
        // Scans once more without the time limit, so the last movement counts. It has to run
        // before the resets, because it returns early without both corners.
        _selectNodesInRect();
        _selectionStart.reset();
        _selectionCurrent.reset();
        reportSelectionRect(std::nullopt);
        break;
    case Mode::draggingNode:
        _completeNodeDrag();
        break;
    case Mode::idle:
        break;
    }
}

// Limits scans to one per 16 ms, counted in microseconds. After a scan at 5000 ms, an update at
// 5015 is skipped (15000 < 16000) and one at 5016 scans.
void GestureHandler::_scanSelectionIfDue() {
    const qint64 now = EngineClock::instance().monotonicMs() * 1000;
    if (_lastSelectionScanUs && now - *_lastSelectionScanUs < selectionScanUs)
        return;
    _lastSelectionScanUs = now;
    _selectNodesInRect();
}

void GestureHandler::_selectNodesInRect() {
    if (!_selectionStart || !_selectionCurrent || !_layouts)
        return;
    const QTransform inverse = _transform.inverted();
    const QPointF a = inverse.map(*_selectionStart);
    const QPointF b = inverse.map(*_selectionCurrent);
    const QRectF rect = QRectF(a, b).normalized();
    QStringList ids;
    for (const auto& [id, layout] : *_layouts) {
        const QRectF box = layout.bounds();
        // Partial overlap is enough, but boxes that merely touch the band's edge are left out.
        if (rect.left() < box.right() && rect.right() > box.left() && rect.top() < box.bottom() &&
            rect.bottom() > box.top())
            ids << id;
    }
    // The full list is handed over on each scan, even when empty, so it no longer names nodes the
    // band has left.
    _controller.selectionManager().selectNodes(ids);
}

void GestureHandler::_updateArrowControlPoint(QPointF position) {
    if (!_draggedControl || !_layouts)
        return;
    const auto arrow = _controller.getArrow(_draggedControl->arrowId);
    if (!arrow)
        return;
    const NodeLayout* source = _layouts->find(arrow->fromNodeId);
    const NodeLayout* target = _layouts->find(arrow->toNodeId);
    if (!source || !target)
        return;
    // The difference of two mapped points cancels the translation: at scale 2, a move of 10 pixels
    // is 5 map units.
    const QPointF movement = toMap(position) - toMap(_lastControlPosition);
    auto [delta1, delta2] = ArrowRenderer::resolveArrowDeltas(*arrow, *source, *target);
    // A reference into the local pair, so only one offset changes while both are handed to the
    // controller.
    Offset& moved = _draggedControl->controlIndex == 0 ? delta1 : delta2;
    moved.dx += movement.x();
    moved.dy += movement.y();
    _controller.updateArrowControlPoints(arrow->id, delta1, delta2);
    // Advanced only after an update was applied. A step lost to an early return above is made up
    // by the next one.
    _lastControlPosition = position;
}

void GestureHandler::_completeNodeDrag() {
    // Resolved before the reads below, so the drop follows the present layouts and transform.
    _dragManager.resolveDropTargetNow(_layouts, _transform, *_controller.data().nodeData);
    const auto dragged = _dragManager.draggedNodeId();
    const auto target = _dragManager.dropTargetNodeId();
    if (dragged && target) {
        try {
            // Without an insert type the node goes in as a child of the target.
            _applyDropOperation(*dragged, *target,
                                _dragManager.dropInsertType().value_or(DragManager::insertIn));
        } catch (const std::exception& error) {
            qCWarning(mindMapInputLog).noquote() << "Failed to move node: " + QString::fromUtf8(error.what());
        }
    }
    // Outside the try block, so the drag also ends when the move threw.
    _dragManager.endDrag();
}

void GestureHandler::_applyDropOperation(const QString& nodeId, const QString& targetId,
                                         const QString& insertType) {
    if (insertType == DragManager::insertBefore || insertType == DragManager::insertAfter) {
        const NodeData& root = *_controller.data().nodeData;
        // The root has no parent, so a drop before or after it falls through to the plain move at
        // the end.
        if (const NodeData* parent = TreeUtils::_findParent(root, targetId)) {
            const auto& children = parent->children();
            const auto at = std::find_if(children.begin(), children.end(),
                                         [&](const NodePtr& child) { return child->id() == targetId; });
            if (at != children.end()) {
                // The position is counted before the move, with the dragged node still in the list
                // if it is a sibling. For a target at 2, before passes 2 and after passes 3.
                const auto index = static_cast<std::int64_t>(at - children.begin());
                // A copy: the move replaces the tree the parent lives in.
                const QString parentId = parent->id();
                _controller.moveNode(nodeId, parentId,
                                     insertType == DragManager::insertBefore ? index : index + 1);
                return;
            }
        }
    }
    // Used for insertIn, and for a before or after drop whose target has no parent.
    _controller.moveNode(nodeId, targetId);
}

} // namespace mindmap
