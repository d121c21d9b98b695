/*
 * Shows the controller's map and turns mouse, touch, wheel and key input into calls on the
 * controller, the recognizer and the handlers. Controller changes only mark work as pending;
 * flushControllerChanges() lays out later, before a paint, an input event or a frame callback uses
 * the result. paintEvent() then shows a prepared frame, a scaled preview, a scrolled picture or a
 * fresh painting. Until a first usable size has fitted the map, only the background is painted and
 * pointer input is dropped. Painting, hit testing and the callbacks lent to the controller share
 * _nodeLayouts and _transform, which must be renewed together.
 */
#include "mindmap_engine/src/widgets/mind_map_widget.h"

#include "mindmap_engine/src/interaction/input_log.h"
#include "mindmap_engine/src/rendering/map_bounds.h"
#include "mindmap_engine/src/rendering/node_renderer.h"
#include "mindmap_engine/src/rendering/stroke_tiles.h"
#include "mindmap_engine/src/utils/tree_utils.h"
#include "mindmap_engine/src/widgets/mind_map_widget_accessible.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <algorithm>
#include <cmath>
#include <exception>

namespace mindmap {

namespace {

// In logical pixels. Smaller changes of the viewport or of the editing width are taken as none,
// which spares a new layout for rounding noise.
constexpr double mmViewSizeTolerance = 0.5;
// Canvas units, since it is added after the pointer was mapped to the canvas; on screen the reach
// grows with the zoom.
constexpr double mmHoverReach = 8;
// Screen pixels: a node that moved no further than this is left where it is.
constexpr double mmDriftTolerance = 1;

// Two absent widths are equal and an absent one differs from any number; 300.0 and 300.4 count as
// the same width.
bool mmSameWidth(const std::optional<double>& a, const std::optional<double>& b) {
    if (!a || !b)
        return a.has_value() == b.has_value();
    return std::abs(*a - *b) < mmViewSizeTolerance;
}

} // namespace

void MindMapWidget::logFailure(const char* where, const char* what) {
    if (what)
        qCWarning(mindMapInputLog) << "mind-map view:" << where << "failed:" << what;
    else
        qCWarning(mindMapInputLog) << "mind-map view:" << where << "failed";
}

MindMapWidget::MindMapWidget(MindMapData data, MindMapConfig config, EventCallback onEvent,
                             MindMapController* controller, OpacityMap nodeOpacities, QWidget* parent)
    : QWidget(parent), _data(std::move(data)), _config(config), _onEvent(std::move(onEvent)),
      _nodeOpacities(std::make_shared<const OpacityMap>(std::move(nodeOpacities))),
      _recognizer(MindMapGestureRecognizer::Sink{
          .tapDown = [this](const TapDetails& d) { if (_gestureHandler) _gestureHandler->handleTapDown(d); },
          .tapUp =
              [this](const TapDetails& d) {
                  // The handler is null before the first layout and is replaced by each full one,
                  // so these callbacks look it up when they run instead of holding on to it.
                  if (_gestureHandler)
                      _gestureHandler->handleTapUp(d, _multiSelectKeyHeld, isEditing());
              },
          .secondaryTapUp =
              [this](const TapDetails& d) {
                  if (_gestureHandler)
                      _gestureHandler->handleSecondaryTapUp(d, isEditing());
              },
          .longPressStart =
              [this](const LongPressDetails& d) {
                  if (_gestureHandler)
                      _gestureHandler->handleLongPressStart(d, isEditing());
              },
          .longPressMoveUpdate =
              [this](const LongPressDetails& d) {
                  if (_gestureHandler)
                      _gestureHandler->handleLongPressMoveUpdate(d);
              },
          .longPressEnd =
              [this](const LongPressDetails& d) {
                  if (_gestureHandler)
                      _gestureHandler->handleLongPressEnd(d);
              },
          .scaleStart =
              [this](const ScaleStartDetails& d) {
                  if (_gestureHandler)
                      _gestureHandler->handleScaleStart(d, isEditing(), _rightButtonPanning, _spaceHeld);
              },
          .scaleUpdate =
              [this](const ScaleUpdateDetails& d) {
                  if (_gestureHandler) {
                      // Marks the next paint as a zoom step made by hand, the only kind
                      // paintZoomPreview() answers with a scaled picture.
                      _zoomByHand = true;
                      _gestureHandler->handleScaleUpdate(d, _rightButtonPanning, _spaceHeld);
                  }
              },
          .scaleEnd = [this](const ScaleEndDetails& d) { if (_gestureHandler) _gestureHandler->handleScaleEnd(d); },
      }),
      _images(new MindMapWidgetImageLoader(this)) {
    MindMapWidgetAccessible::install();
    setFocusPolicy(Qt::StrongFocus);
    // Hover feedback needs move events while no button is down.
    setMouseTracking(true);
    setAttribute(Qt::WA_AcceptTouchEvents);
    // Qt need not clear the widget first, because paintEvent() fills the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&_dragManager, &DragManager::changed, this, qOverload<>(&QWidget::update));
    connect(_images, &MindMapWidgetImageLoader::changed, this, [this] {
        // A new map object each time: frames being painted on the pool keep the one they were
        // given.
        _paintedImages = std::make_shared<const ImageMap>(_images->images());
        _publishExportImageCache();
        update();
    });
    // The editors come first, since signals of the attached controller lead to
    // _buildEditOverlays(), and the layout needs the controller.
    createEditors();
    attach(controller);
    _calculateLayout();
    // Left to the first turn of the event loop, when the caller has had the chance to size and
    // show the widget.
    afterNextFrame([this] {
        if (width() > 0 && height() > 0)
            _syncViewportSizeFromLayout(QSizeF(size()));
        _syncNodeImages();
        if (isVisible())
            setFocus(Qt::OtherFocusReason);
    });
}

MindMapWidget::~MindMapWidget() {
    // The fields lose focus as they go: nothing of that may reach this half-gone view.
    for (QObject* field : {static_cast<QObject*>(_topicField), static_cast<QObject*>(_summaryBox),
                           static_cast<QObject*>(_arrowBox)})
        field->blockSignals(true);
    // The gesture handler was built on references to the controller and the drag manager, so it
    // goes before either is let go.
    _contextMenu.reset();
    _images->clearPending();
    _gestureHandler.reset();
    detach();
    _dragManager.dispose();
}

// Connects this view to a controller and lends it callbacks into the view; null leaves the view
// without one. Whatever is lent here has to be taken back in detach().
void MindMapWidget::attach(MindMapController* controller) {
    _controller = controller;
    if (!controller)
        return;
    // The callbacks stay with the controller, which may live longer than the view, so they check a
    // guarded pointer. The connections need none: Qt cuts them when their context object is
    // destroyed.
    QPointer<MindMapWidget> self(this);
    _controllerConnections.push_back(
        connect(controller, &MindMapController::changed, this, [this] { guarded("change", [&] { _onControllerChanged(); }); }));
    _controllerConnections.push_back(connect(&controller->zoomPanManager(), &ZoomPanManager::changed, this, [this] {
        _transform = _controller->zoomPanManager().transform();
        // Panning and zooming leave the layout alone, so the new transform goes to the handler
        // directly instead of through a flush.
        if (_gestureHandler)
            _gestureHandler->updateContext(_nodeLayouts, _transform);
        if (_editingNodeId) {
            // The editing width follows the zoom: the next frame lays out again when it moved.
            _changesPending = true;
            afterNextFrame([] {});
        }
        _buildEditOverlays();
        update();
    }));
    controller->setNodeScreenPositionCallback([self](const QString& id) -> std::optional<QPointF> {
        return self ? self->_getNodeScreenPosition(id) : std::nullopt;
    });
    controller->setViewDriftCallback([self](const QString& id, QPointF before) {
        if (self)
            self->_compensateViewDrift(id, before);
    });
    // Spares viewBounds() a layout of its own. Null is returned whenever the held layout is not
    // what a fresh one would be, and the controller then calculates it.
    controller->setViewLayoutCallback([self]() -> LayoutMapPtr {
        // An edit's width limit makes the layout differ from a fresh one.
        if (!self || !self->_hasLayout || self->_layoutInputs.editingWidth || self->_isLayoutStructureDirty())
            return nullptr;
        return self->_nodeLayouts;
    });
    _keyboardHandler = std::make_unique<KeyboardHandler>(
        *controller, [this] { _controller->centerView(); },
        [this] {
            const QStringList selected = _controller->getSelectedNodeIds();
            if (!selected.isEmpty())
                _beginEdit(selected.first());
        },
        [this] {
            // A key can arrive before the frame that follows a change. Flushing first gives the
            // handler the layouts of the current tree.
            flushControllerChanges();
            return _nodeLayouts;
        });
    // Announced a frame later, when the selected node has been laid out and can be found by the
    // accessible interface.
    _controllerConnections.push_back(connect(&controller->selectionManager(), &SelectionManager::changed, this,
                                             [this] { afterNextFrame([this] { announceSelection(); }); }));
    _publishExportImageCache();
    applyAnimationSetting();
}

// Takes back what attach() lent. _controller itself stays set; attach() replaces it when the view
// moves on to another controller.
void MindMapWidget::detach() {
    for (const auto& connection : _controllerConnections)
        disconnect(connection);
    _controllerConnections.clear();
    _keyboardHandler.reset();
    if (!_controller)
        return;
    // The controller outlives the view: nothing of this view may stay reachable from it.
    _controller->setNodeScreenPositionCallback({});
    _controller->setViewDriftCallback({});
    _controller->setViewLayoutCallback({});
    _controller->setExportImageCache(std::nullopt);
    // A running animation was aimed at this view's viewport.
    _controller->cancelViewAnimation();
}

// Gestures and edits are ended while the old controller is still attached, because cancelling a
// topic edit must reach the controller that holds it. Only then are the connections moved and the
// view state reset.
void MindMapWidget::setController(MindMapController* controller) {
    if (controller == _controller)
        return;
    _recognizer.reset();
    _gestureHandler.reset();
    _dragManager.cancelDrag();
    if (_editingNodeId && _controller) {
        const QString id = *_editingNodeId;
        guarded("cancel", [&] { _controller->cancelNodeTopicEdit(id); });
    }
    endTopicEditState();
    _cancelSummaryEdit();
    _cancelArrowEdit();
    _contextMenuNodeId.reset();
    _contextMenuPosition.reset();
    _contextMenu.reset();
    _rightButtonPanning = false;
    _lastRightPanPosition.reset();
    // Belongs to the old controller and must not be compared with events of the new one.
    _lastForwardedEvent.reset();
    detach();
    attach(controller);
    // With the size and the ready flag cleared, the next size sync counts as a first view and fits
    // the new map. Until then the map is not painted.
    _viewportSize.reset();
    _initialViewReady = false;
    // Makes _calculateLayout() work even if the layout inputs happen to match the old ones.
    _hasLayout = false;
    _changesPending = false;
    _calculateLayout();
    _syncNodeImages();
    _scheduleViewportSizeSync();
    update();
}

void MindMapWidget::setData(MindMapData data) {
    if (data == _data)
        return;
    // A missing root on either side counts as a difference, which also keeps the comparisons after
    // it from reading a null tree.
    const bool relayout = !data.nodeData || !_data.nodeData || data.nodeData->id() != _data.nodeData->id() ||
                          data.nodeData->children().size() != _data.nodeData->children().size();
    _data = std::move(data);
    if (relayout) {
        // The empty callback is there only for the flush that runs before the callbacks.
        _changesPending = true;
        afterNextFrame([] {});
    }
}

void MindMapWidget::setNodeOpacities(OpacityMap opacities) {
    if (opacities == *_nodeOpacities)
        return; // the same map keeps its identity, which the painters compare
    _nodeOpacities = std::make_shared<const OpacityMap>(std::move(opacities));
    update();
}

void MindMapWidget::setAnimationsDisabled(bool disabled) {
    _animationsDisabled = disabled;
    applyAnimationSetting();
}

// An unset choice leaves animations on.
void MindMapWidget::applyAnimationSetting() {
    if (_controller)
        _controller->setViewAnimationsEnabled(!_animationsDisabled.value_or(false));
}

// --- frames -------------------------------------------------------------------------------

void MindMapWidget::afterNextFrame(std::function<void()> callback) {
    // Callbacks gathered before the posted call runs share that one call, so many changes in a row
    // cost one flush. Passing an empty callback is a way to ask for the flush alone.
    _frameCallbacks.push_back(std::move(callback));
    update();
    if (_frameCallPosted)
        return;
    _frameCallPosted = true;
    // Posted after the update request, so it runs once the frame was painted.
    QMetaObject::invokeMethod(this, [this] { runFrameCallbacks(); }, Qt::QueuedConnection);
}

void MindMapWidget::runFrameCallbacks() {
    // Cleared before anything runs, so a callback that asks for a further frame posts a new call.
    _frameCallPosted = false;
    // The flush comes first: the callbacks rely on layouts and a transform that match the
    // controller.
    guarded("frame", [&] { flushControllerChanges(); });
    // The list is moved out before the loop, because callbacks may add to it. What they add runs
    // in the next round.
    auto callbacks = std::exchange(_frameCallbacks, {});
    for (auto& callback : callbacks)
        guarded("frame", [&] { callback(); });
}

// Brings layout, transform and overlays up to date with the controller. It is cheap when nothing
// is pending, so painting and input handlers call it freely before they read _nodeLayouts.
void MindMapWidget::flushControllerChanges() {
    if (!_changesPending || !_controller)
        return;
    // Cleared before the work, so a nested call returns at once and a change made meanwhile is not
    // lost.
    _changesPending = false;
    const bool finished = std::exchange(_finishPending, false);
    _transform = _controller->zoomPanManager().transform();
    // The end of an edit takes the layout path as well; _calculateLayout() still returns early
    // when none of its inputs changed.
    if (finished || _isLayoutStructureDirty() || !_hasLayout) {
        _calculateLayout();
        _syncNodeImages();
    } else {
        refreshHandlerContext();
    }
    _buildEditOverlays();
    // The frame being painted shows what was just flushed; asking for another would paint
    // the whole map a second time.
    if (!_painting)
        update();
}

// --- controller changes and layout ---------------------------------------------------------

void MindMapWidget::_onControllerChanged() {
    // This can be null, or an event already handled, since not each change brings a new one.
    // Comparing the pointer with _lastForwardedEvent tells a new event from an old one.
    const MindMapEventPtr event = _controller->lastEvent();
    if (const auto* finish = dynamic_cast<const FinishEditEvent*>(event.get());
        finish && event != _lastForwardedEvent && _editingNodeId == finish->nodeId) {
        // The controller ended the edit itself: no second commit.
        endTopicEditState();
    }
    const NodeData& root = *_controller->data().nodeData;
    if (_editingNodeId && !TreeUtils::_findNode(root, *_editingNodeId))
        _cancelEdit(); // the node went away (undo, sync): closed without a write
    // Arrow and summary edits are closed in the same way once their record is gone.
    if (_editingArrowId && !_controller->getArrow(*_editingArrowId))
        _cancelArrowEdit();
    if (_editingSummaryId && !_controller->getSummary(*_editingSummaryId))
        _cancelSummaryEdit();
    if (const auto* begin = dynamic_cast<const BeginEditEvent*>(event.get());
        begin && event != _lastForwardedEvent && _editingNodeId != begin->nodeId) {
        // Waits a frame, so that a node added by the same change has a layout when its editor
        // opens.
        afterNextFrame([this, id = begin->nodeId] {
            // Another path may have opened this editor in the meantime. The false keeps the edit
            // from being announced a second time.
            if (_editingNodeId != id)
                _beginEdit(id, false);
        });
    }
    _changesPending = true;
    afterNextFrame([] {});
    _scheduleEditingCaretVisibility();
    if (event && event != _lastForwardedEvent) {
        // Remembered before the host is called: if the host changes the controller from inside the
        // callback, the same event is not forwarded twice.
        _lastForwardedEvent = event;
        if (_onEvent)
            _onEvent(event);
    }
}

// Collects what a layout is calculated from. A new influence on the layout has to be added here
// and to _isLayoutStructureDirty(), or changes to it will not cause a new layout.
MindMapWidget::LayoutInputs MindMapWidget::currentLayoutInputs() const {
    const MindMapData& data = _controller->data();
    return {data.nodeData,  data.theme, data.direction, _controller->isFocusMode(), _controller->focusedNodeId(),
            _editingNodeId, _resolveEditingMaxNodeWidth()};
}

bool MindMapWidget::_isLayoutStructureDirty() const {
    const LayoutInputs now = currentLayoutInputs();
    const LayoutInputs& was = _layoutInputs;
    // The roots are compared by pointer, not by content. This relies on the tree being immutable:
    // an edited tree has a new root.
    return now.root != was.root || !(now.theme == was.theme) || now.direction != was.direction ||
           now.focusMode != was.focusMode || now.focusedNodeId != was.focusedNodeId ||
           now.editingNodeId != was.editingNodeId || !mmSameWidth(now.editingWidth, was.editingWidth);
}

// Lays out the shown tree, or only renews the handler's context when the held layout is still
// valid.
void MindMapWidget::_calculateLayout() {
    if (!_controller)
        return;
    // An empty layout is not reused, even when the inputs match.
    if (_hasLayout && !_isLayoutStructureDirty() && !_nodeLayouts->empty()) {
        refreshHandlerContext();
        return;
    }
    // In focus mode this is the focused node, so nodes outside its subtree get no layout.
    const NodePtr root = _controller->viewRoot();
    const MindMapData& data = _controller->data();
    QHash<QString, double> widthLimits;
    // The limit applies to the node being edited alone, so _resolveEditingMaxNodeWidth() may give
    // a value only while _editingNodeId is set.
    if (const auto limit = _resolveEditingMaxNodeWidth())
        widthLimits.insert(*_editingNodeId, *limit);
    // Replaced, never changed in place: painters and pool frames may still hold the previous
    // layouts.
    _nodeLayouts = std::make_shared<const LayoutMap>(
        _layoutEngine.calculateLayout(*root, data.theme, data.direction, widthLimits));
    ++_fullLayoutCount;
    // Must follow the new layouts, whose bounds it uses, and precede the gesture handler, which is
    // given the _transform renewed here.
    _applyPanConstraints();
    createGestureHandler();
    _hasLayout = true;
    _layoutInputs = currentLayoutInputs();
}

// Builds a new handler around the current layouts. Between full layouts, refreshHandlerContext()
// hands the existing one a new transform instead.
void MindMapWidget::createGestureHandler() {
    GestureHandler::Callbacks callbacks{
        .beginEdit = [this](const QString& id, bool emit) { _beginEdit(id, emit); },
        .beginSummaryEdit = [this](const QString& id) { _beginSummaryEdit(id); },
        .beginArrowEdit = [this](const QString& id) { _beginArrowEdit(id); },
        .selectionRectChanged =
            [this](std::optional<QRectF> rect) {
                _selectionRect = rect;
                update();
            },
        .showContextMenu = [this](const QString& id, QPointF at) { _showContextMenu(id, at); },
        .tapEmptySpace = [this] { _handleTapEmptySpace(); },
    };
    _gestureHandler = std::make_unique<GestureHandler>(*_controller, _nodeLayouts, _transform, _dragManager,
                                                       std::move(callbacks));
}

void MindMapWidget::refreshHandlerContext() {
    if (_gestureHandler)
        _gestureHandler->updateContext(_nodeLayouts, _transform);
}

// What an assistive tool's tap on a node does: the node is selected, and a selected arrow or
// summary gives way to it.
void MindMapWidget::_selectNodeFromSemantics(const QString& nodeId) {
    guarded("semantics tap", [&] {
        _controller->selectionManager().selectNode(nodeId);
        _controller->deselectArrow();
        _controller->deselectSummary();
    });
}

void MindMapWidget::_editNodeFromSemantics(const QString& nodeId) {
    guarded("semantics long press", [&] {
        _controller->selectionManager().selectNode(nodeId);
        _controller->deselectArrow();
        _controller->deselectSummary();
        _beginEdit(nodeId);
    });
}

// --- painting ------------------------------------------------------------------------------

MindMapPainter MindMapWidget::currentPainter() {
    // Flushed first, so that the painter gets layouts that belong to the data read right after.
    flushControllerChanges();
    MindMapPainter::Inputs in{.data = _controller->data(), .nodeLayouts = _nodeLayouts, .transform = _transform};
    const QStringList selected = _controller->getSelectedNodeIds();
    IdSet selectedIds(selected.begin(), selected.end());
    // The same selection keeps its identity, which the painters compare.
    if (!_paintedSelection || *_paintedSelection != selectedIds)
        _paintedSelection = std::make_shared<const IdSet>(std::move(selectedIds));
    in.selectedNodeIds = _paintedSelection;
    in.selectionRect = _selectionRect;
    in.draggedNodeId = _dragManager.draggedNodeId();
    in.dragPosition = _dragManager.dragPosition();
    in.dropTargetNodeId = _dragManager.dropTargetNodeId();
    in.dropInsertType = _dragManager.dropInsertType();
    in.selectedArrowId = _controller->selectedArrowId();
    in.selectedSummaryId = _controller->selectedSummaryId();
    in.arrowSourceNodeId = _controller->arrowSourceNodeId();
    in.isFocusMode = _controller->isFocusMode();
    in.focusedNodeId = _controller->focusedNodeId();
    in.hoveredExpandNodeId = _hoveredExpandNodeId;
    in.editingNodeId = _editingNodeId;
    // While a topic is edited, the painter draws the field's selection and composing text as part
    // of the node.
    if (_editingNodeId) {
        const TopicEditModel& model = _topicField->model();
        in.editingSelection = TextRange{model.selectionStart(), model.selectionEnd()};
        in.editingComposingRange = model.composing;
        in.editingComposingHighlights = model.composingHighlights;
        // The accent colour with its alpha replaced by 32 %: lround(81.6) is 82, or 0x52, so
        // 0xFF3366CC becomes 0x523366CC.
        in.editingSelectionColor = (_controller->data().theme.variables.accentColor & 0x00FFFFFFu) |
                                   (static_cast<Color>(std::lround(0.32 * 255)) << 24);
    }
    in.strings = &_config.strings();
    if (_paintedImages)
        in.images = _paintedImages;
    in.nodeOpacities = _nodeOpacities;
    // These two callbacks hold this view, which is why paintOnPool() removes them from its copy.
    in.onSemanticsTapNode = [this](const QString& id) { _selectNodeFromSemantics(id); };
    in.onSemanticsLongPressNode = [this](const QString& id) { _editNodeFromSemantics(id); };
    return MindMapPainter(std::move(in));
}

namespace {

// A frame is heavy when its strokes cover more than half its pixels: a thick stroke drawn over
// the view many times over costs many plain frames. Counted, not timed, so that what a frame
// shows never depends on the machine's load.
constexpr double heavyCoverage = 0.5;

// The ink strokes lay from its start to the frame's end.
class FrameCost {
public:
    // An 800 x 600 frame has 480000 pixels and is heavy above 240000 pixels of ink. A negative
    // size counts as zero.
    bool heavy(QSize devicePixels) const {
        const double pixels = static_cast<double>(std::max(devicePixels.width(), 0)) * std::max(devicePixels.height(), 0);
        return static_cast<double>(StrokeTiles::inkPixels() - _ink) > heavyCoverage * pixels;
    }

private:
    // The counter keeps running over all frames, so its value is noted here; the object has to be
    // made right before the painting it measures.
    std::uint64_t _ink = StrokeTiles::inkPixels();
};

} // namespace

MindMapWidget::PaintedFrame MindMapWidget::paintFrameImage(const MindMapPainter& frame, QSizeF area, qreal ratio,
                                                           const QColor& background) {
    // Opaque as the window is, so that text is smoothed as it is there.
    QImage image((area * ratio).toSize(),
                 background.alpha() == 255 ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    // The image is sized in device pixels, 1600 x 1200 for an 800 x 600 area at ratio 2. With the
    // ratio set, painting goes on in logical coordinates.
    image.setDevicePixelRatio(ratio);
    image.fill(background);
    const FrameCost cost;
    {
        // The inner block ends the painter before the image is moved out.
        QPainter painter(&image);
        painter.setClipRect(QRectF(QPointF(0, 0), area));
        frame.paint(painter, area);
    }
    const bool heavy = cost.heavy(image.size());
    return {std::move(image), heavy};
}

// Tries the ways to show the map from the cheapest to the dearest: a prepared frame, a scaled
// preview, the scrolled picture of a pan, and last a full painting, which may be kept for later
// frames.
void MindMapWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Color bg = _controller ? _controller->data().theme.variables.bgColor : 0xFFFFFFFF;
    // Filled even when the map stays hidden, because an opaque widget must paint each of its
    // pixels.
    painter.fillRect(rect(), QColor::fromRgba(bg));
    if (!_initialViewReady || !_controller)
        return; // hidden until the first size fitted the map
    ++_mapPaintCount;
    // Keeps the flush inside currentPainter() from requesting another update for the frame being
    // painted.
    _painting = true;
    guarded("paint", [&] {
        const MindMapPainter frame = currentPainter();
        // A prepared frame counts only for the same size and pixel ratio, and only if nothing
        // visible changed since it was painted.
        if (_preparedFrame && _preparedFrame->image.deviceIndependentSize() == QSizeF(size()) &&
            _preparedFrame->image.devicePixelRatio() == devicePixelRatioF() &&
            !frame.shouldRepaint(_preparedFrame->painter)) {
            painter.drawImage(QPointF(0, 0), _preparedFrame->image);
            ++_preparedFramesShown;
            keepIfHeavy(_preparedFrame->painter, _preparedFrame->image, _preparedFrame->heavy);
        } else if (paintZoomPreview(painter, frame)) {
            // the step's own frame comes from the pool
        } else if (!paintScrolled(painter, frame)) {
            const QTransform& was = _lastPaintedTransform;
            const QTransform& now = frame.inputs().transform;
            // True when the map was shifted since the last paint with its scale unchanged, which
            // is how a pan by wheel or by fingers shows itself.
            const bool moved = was.m11() == now.m11() && was.m12() == now.m12() && was.m21() == now.m21() &&
                               was.m22() == now.m22() && (was.dx() != now.dx() || was.dy() != now.dy());
            // Overlays fixed to the screen would be scrolled along with the picture, so a frame
            // that has them is not kept.
            if ((_spaceHeld || _rightButtonPanning || moved) && !frame.hasScreenOverlays()) {
                // A pan is under way: the frame is kept, for the next move to scroll.
                const qreal ratio = devicePixelRatioF();
                QPixmap picture((QSizeF(size()) * ratio).toSize());
                picture.setDevicePixelRatio(ratio);
                picture.fill(QColor::fromRgba(bg));
                QPainter into(&picture);
                into.setClipRect(rect());
                frame.paint(into, QSizeF(size()));
                // The painter has to end before its pixmap is drawn and moved into _panFrame.
                into.end();
                painter.drawPixmap(QPointF(0, 0), picture);
                _panFrame = PanFrame{frame, std::move(picture)};
            } else if (_heavyFrames) {
                // Kept as a picture, for a zoom step to show scaled.
                _panFrame.reset();
                PaintedFrame painted = paintFrameImage(frame, QSizeF(size()), devicePixelRatioF(), QColor::fromRgba(bg));
                painter.drawImage(QPointF(0, 0), painted.image);
                keepIfHeavy(frame, painted.image, painted.heavy);
            } else {
                _panFrame.reset();
                const FrameCost cost;
                painter.setClipRect(rect());
                frame.paint(painter, QSizeF(size()));
                // No picture exists on this path. The null image records only whether the frame
                // was heavy and drops an older sharp picture.
                keepIfHeavy(frame, QImage(), cost.heavy((QSizeF(size()) * devicePixelRatioF()).toSize()));
                // Painted straight onto the window: the picture a zoom step shows is painted
                // on the pool, once, as frames turn heavy.
                if (_heavyFrames)
                    paintSharpFrameOnPool(false);
            }
        }
        // The next paint compares with this to recognise a pan.
        _lastPaintedTransform = frame.inputs().transform;
    });
    _preparedFrame.reset(); // later frames are painted live
    // Used up by this paint, so the next preview needs another zoom step by hand.
    _zoomByHand = false;
    _painting = false;
}

// Sets the flag and the picture together: a light frame drops both, and a heavy one without an
// image keeps only the flag, which leaves paintZoomPreview() nothing to scale.
void MindMapWidget::keepIfHeavy(const MindMapPainter& frame, const QImage& image, bool heavy) {
    _heavyFrames = heavy;
    if (heavy && !image.isNull())
        _sharpFrame = PreparedFrame{frame, image, true};
    else
        _sharpFrame.reset();
}

bool MindMapWidget::paintZoomPreview(QPainter& painter, const MindMapPainter& frame) {
    // Zoom steps of the wheel or the fingers only: a zoom set by a command or an animation, and
    // a picture taken of the view, show the frame itself.
    if (!_zoomByHand || !_heavyFrames || !_sharpFrame)
        return false;
    const QImage& image = _sharpFrame->image;
    const QTransform& was = _sharpFrame->painter.inputs().transform;
    const QTransform& now = frame.inputs().transform;
    // Only a change of zoom: a pan scrolls the kept picture, other changes are painted afresh.
    const bool sameScale = was.m11() == now.m11() && was.m12() == now.m12() && was.m21() == now.m21() &&
                           was.m22() == now.m22();
    // Besides size and ratio, the old transform must be invertible to lead back to the canvas, and
    // nothing but the transform may differ.
    if (sameScale || image.devicePixelRatio() != devicePixelRatioF() ||
        image.deviceIndependentSize() != QSizeF(size()) || frame.hasScreenOverlays() || !was.isInvertible() ||
        !frame.differsOnlyByTransform(_sharpFrame->painter))
        return false;
    painter.save();
    // From the kept picture's screen back to the canvas, then onto this one's.
    painter.setTransform(was.inverted() * now);
    painter.drawImage(QPointF(0, 0), image);
    painter.restore();
    ++_zoomPreviews;
    paintSharpFrameOnPool(true);
    return true;
}

// Paints the current frame on the pool and keeps it as the sharp picture. With show set, the
// result also becomes the prepared frame for the next paint; without it, the window is left as it
// is.
QCoro::Task<> MindMapWidget::paintSharpFrameOnPool(bool show) {
    // One painting at a time. Zoom steps that arrive during it are caught up with after the wait.
    if (_sharpFramePainting || !_controller)
        co_return; // a step's preview after it paints again when it is stale
    _sharpFramePainting = true;
    // The widget can be destroyed during the wait, so no member may be touched before this pointer
    // is checked.
    QPointer<MindMapWidget> self(this);
    MindMapPainter frame = currentPainter();
    QFuture<PaintedFrame> painting = paintOnPool(frame);
    PaintedFrame painted = co_await painting;
    if (!self)
        co_return;
    _sharpFramePainting = false;
    // A null image means that painting on the pool threw.
    if (painted.image.isNull()) {
        _heavyFrames = false; // painted live then, where a fault is logged
        _sharpFrame.reset();
    } else {
        // The newest sharp picture, for the previews of the steps to come.
        keepIfHeavy(frame, painted.image, painted.heavy);
        if (!show)
            co_return; // what the window shows already
        // Read again after the wait, since the view may have moved on while the pool was painting.
        const MindMapPainter due = currentPainter();
        if (due.shouldRepaint(frame)) {
            // Steps came meanwhile and showed their previews: the last one's frame is painted
            // now. Other changes were painted on the window as they came.
            if (due.differsOnlyByTransform(frame))
                paintSharpFrameOnPool(true);
            co_return;
        }
        _preparedFrame = PreparedFrame{std::move(frame), std::move(painted.image), painted.heavy};
    }
    // Reached with a prepared frame to show, or after a failure, when the frame is painted live.
    update();
}

// Reuses the picture of the last pan frame: moves its pixels, paints only the strips that came
// into view and draws the result. A false return leaves the picture as it was.
bool MindMapWidget::paintScrolled(QPainter& painter, const MindMapPainter& frame) {
    if (!_panFrame)
        return false;
    QPixmap& picture = _panFrame->pixmap;
    const qreal ratio = devicePixelRatioF();
    if (picture.devicePixelRatio() != ratio || picture.deviceIndependentSize() != QSizeF(size()) ||
        frame.hasScreenOverlays() || !frame.differsOnlyByTranslation(_panFrame->painter))
        return false;
    const QTransform& was = _panFrame->painter.inputs().transform;
    const QTransform& now = frame.inputs().transform;
    // The pan in device pixels. A move of 10.5 is 21 whole pixels at ratio 2 and is accepted; at
    // ratio 1 it ends half a pixel off and is refused. A shift as large as the picture is refused
    // too, since nothing of it would remain.
    const QPointF shift = QPointF(now.dx() - was.dx(), now.dy() - was.dy()) * ratio;
    const QPoint pixels = shift.toPoint();
    // Only whole device pixels move the picture as painting it afresh would have drawn it.
    if (std::abs(shift.x() - pixels.x()) > 1e-3 || std::abs(shift.y() - pixels.y()) > 1e-3 ||
        std::abs(pixels.x()) >= picture.width() || std::abs(pixels.y()) >= picture.height())
        return false;
    QRegion exposed;
    // The uncovered area comes back as a region; a diagonal pan leaves an L shape of more than one
    // rectangle. The painter is opened only afterwards, because Qt cannot scroll a pixmap that is
    // being painted on.
    picture.scroll(pixels.x(), pixels.y(), picture.rect(), &exposed);
    const QColor background = QColor::fromRgba(_controller->data().theme.variables.bgColor);
    QPainter into(&picture);
    for (const QRect& strip : exposed) {
        // Each strip is painted on a picture of its own size, so that only what lies in it is
        // drawn; its logical place is the device one over the ratio (whole pixels both).
        const QRectF place(QPointF(strip.topLeft()) / ratio, QSizeF(strip.size()) / ratio);
        QImage part(strip.size(), QImage::Format_ARGB32_Premultiplied);
        part.setDevicePixelRatio(ratio);
        part.fill(background);
        QPainter onPart(&part);
        // Shifts the strip's corner to the origin of its image, so the frame can be painted in its
        // usual widget coordinates.
        onPart.translate(-place.topLeft());
        onPart.setClipRect(place);
        frame.paint(onPart, QSizeF(size()));
        onPart.end();
        // The strip replaces the old pixels instead of being blended over them.
        into.setCompositionMode(QPainter::CompositionMode_Source);
        into.drawImage(place.topLeft(), part);
    }
    into.end();
    // The next shift is measured from this frame, so the stored painter has to match the scrolled
    // picture.
    _panFrame->painter = frame;
    painter.drawPixmap(QPointF(0, 0), picture);
    ++_scrolledFrames;
    return true;
}

// Reads size, ratio and background here, on the calling thread, and gives the pool its own copies.
// The returned image is null when painting failed, which callers have to check.
QFuture<MindMapWidget::PaintedFrame> MindMapWidget::paintOnPool(const MindMapPainter& frame) const {
    // The picture is painted over the same immutable tree, layouts and images; the pool calls
    // nothing of the view.
    MindMapPainter::Inputs inputs = frame.inputs();
    inputs.onSemanticsTapNode = {};
    inputs.onSemanticsLongPressNode = {};
    const QSizeF area(size());
    const qreal ratio = devicePixelRatioF();
    const QColor background = QColor::fromRgba(_controller->data().theme.variables.bgColor);
    return QtConcurrent::run([inputs = std::move(inputs), area, ratio, background] {
        try {
            return paintFrameImage(MindMapPainter(inputs), area, ratio, background);
        } catch (...) {
            return PaintedFrame{}; // the frame is painted live then, where a fault is logged
        }
    });
}

// Paints a picture ahead of time and leaves it for the next paintEvent() without asking for a
// repaint. A result that is out of date by then does no harm, as paintEvent() compares it with the
// current frame before using it.
QCoro::Task<> MindMapWidget::prepareFrame() {
    if (!_initialViewReady || !_controller || width() <= 0 || height() <= 0)
        co_return;
    QPointer<MindMapWidget> self(this);
    MindMapPainter frame = currentPainter();
    QFuture<PaintedFrame> painting = paintOnPool(frame);
    PaintedFrame painted = co_await painting;
    if (!self || painted.image.isNull())
        co_return;
    self->_preparedFrame = PreparedFrame{std::move(frame), std::move(painted.image), painted.heavy};
}

// --- viewport ------------------------------------------------------------------------------

void MindMapWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _scheduleViewportSizeSync();
}

void MindMapWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _scheduleViewportSizeSync();
}

// Any number of resize and show events before the next frame lead to a single sync, which uses the
// size valid at that time.
void MindMapWidget::_scheduleViewportSizeSync() {
    if (_viewportSyncScheduled)
        return;
    _viewportSyncScheduled = true;
    afterNextFrame([this] {
        _viewportSyncScheduled = false;
        if (width() > 0 && height() > 0)
            _syncViewportSizeFromLayout(QSizeF(size()));
    });
}

// Takes over a new widget size. The first usable one also fits the map and makes the view ready;
// later ones under the tolerance are ignored.
void MindMapWidget::_syncViewportSizeFromLayout(QSizeF size) {
    if (!_controller || !std::isfinite(size.width()) || !std::isfinite(size.height()) || size.width() <= 0 ||
        size.height() <= 0)
        return;
    const bool changed = !_viewportSize || std::abs(_viewportSize->width() - size.width()) >= mmViewSizeTolerance ||
                         std::abs(_viewportSize->height() - size.height()) >= mmViewSizeTolerance;
    // The first view goes on even if the size did not change, because the fit has not been done
    // yet.
    const bool firstView = !_initialViewReady;
    if (!changed && !firstView)
        return;
    _viewportSize = size;
    // Must come before the fit: without a viewport size, fitToView() only resets the zoom.
    _controller->setViewportSize(size);
    _applyPanConstraints();
    if (firstView) {
        // A duration of 0 fits at once, so the first painted frame already shows the fitted map.
        _controller->fitToView(0);
        _applyPanConstraints();
    }
    _initialViewReady = true;
    _transform = _controller->zoomPanManager().transform();
    if (_editingNodeId)
        _calculateLayout(); // the editing width follows the viewport
    else
        refreshHandlerContext();
    _buildEditOverlays();
    _scheduleEditingCaretVisibility();
    update();
}

void MindMapWidget::_applyPanConstraints() {
    ZoomPanManager& zoomPan = _controller->zoomPanManager();
    // Without a size or any node there is nothing to hold the view to, so panning is left free.
    if (!_viewportSize || _nodeLayouts->empty()) {
        zoomPan.clearPanConstraints();
    } else {
        const Insets& padding = _controller->data().theme.variables.mapPadding;
        // The largest padding, kept between 16 and 64: paddings of 10 give 16, 40 stays 40 and 100
        // gives 64.
        const double margin =
            std::clamp(std::max({padding.left, padding.top, padding.right, padding.bottom}), 16.0, 64.0);
        zoomPan.setPanConstraints(calculateMindMapBounds(_controller->data(), *_nodeLayouts), *_viewportSize, margin);
    }
    // Read back afterwards, in case setting the constraints moved the view.
    _transform = zoomPan.transform();
}

// Gives the node's centre in widget coordinates, or nullopt when the node has no layout, as with
// nodes outside the focused subtree.
std::optional<QPointF> MindMapWidget::_getNodeScreenPosition(const QString& nodeId) const {
    const NodeLayout* layout = _nodeLayouts->find(nodeId);
    if (!layout)
        return std::nullopt;
    return _transform.map(layout->bounds().center());
}

// Keeps a node in place on screen across a change of layout. The new position is known only after
// the next flush; a node that went from (200, 100) to (230, 100) shifts the view by (-30, 0).
void MindMapWidget::_compensateViewDrift(const QString& nodeId, QPointF before) {
    afterNextFrame([this, nodeId, before] {
        const auto now = _getNodeScreenPosition(nodeId);
        if (!now || !_controller)
            return;
        const QPointF d = before - *now;
        if (std::abs(d.x()) <= mmDriftTolerance && std::abs(d.y()) <= mmDriftTolerance)
            return;
        ZoomPanManager& zoomPan = _controller->zoomPanManager();
        zoomPan.setTranslation(zoomPan.translation() + d);
        _transform = zoomPan.transform();
        refreshHandlerContext();
        update();
    });
}

// --- images --------------------------------------------------------------------------------

void MindMapWidget::_syncNodeImages() {
    if (_controller && _images->sync(_controller->data().nodeData)) {
        _paintedImages = std::make_shared<const ImageMap>(_images->images());
        _publishExportImageCache();
    }
}

void MindMapWidget::_publishExportImageCache() {
    if (_controller)
        _controller->setExportImageCache(_images->exportImages());
}

// --- input ---------------------------------------------------------------------------------

bool MindMapWidget::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        // Taken without effect: there is no fitted map yet to hit.
        if (!_initialViewReady)
            return true;
        guarded("touch", [&] {
            // Only the first contact can end an edit; the updates of the same touch must not.
            if (const auto* touch = static_cast<QTouchEvent*>(event);
                event->type() == QEvent::TouchBegin && !touch->points().isEmpty())
                commitEditsOnOutsidePress(touch->points().first().position());
            // Ending an edit may have changed the tree, so the layout is renewed before the
            // recognizer leads to a hit test.
            flushControllerChanges();
            if (event->type() == QEvent::TouchBegin && _controller)
                _controller->cancelViewAnimation();
            _recognizer.touchEvent(*static_cast<QTouchEvent*>(event));
        });
        // Qt delivers the rest of a touch sequence only if its beginning was accepted.
        event->accept();
        return true;
    case QEvent::NativeGesture:
        if (_initialViewReady)
            guarded("gesture", [&] {
                flushControllerChanges();
                _recognizer.nativeGestureEvent(*static_cast<QNativeGestureEvent*>(event));
            });
        return true;
    default:
        return QWidget::event(event);
    }
}

void MindMapWidget::mousePressEvent(QMouseEvent* event) {
    if (!_initialViewReady || !_controller)
        return;
    guarded("press", [&] {
        // A press outside the inline fields ends their edits first.
        commitEditsOnOutsidePress(event->position());
        // Ending the edits may have changed the map; hit tests need the layout that includes it.
        flushControllerChanges();
        _controller->cancelViewAnimation();
        if (!isEditing())
            setFocus(Qt::MouseFocusReason);
        // buttons() holds every button that is down, so a left press during a right-button pan
        // comes through here as well.
        if (event->buttons() & Qt::RightButton) {
            _clearCanvasHoverFeedback();
            _rightButtonPanning = true;
            _lastRightPanPosition = event->position();
            _controller->zoomPanManager().handlePanStart();
        }
        // The recognizer sees right presses too, because a right click without a drag is a
        // secondary tap.
        _recognizer.mouseEvent(*event);
    });
}

void MindMapWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    // A plain press: the gesture handler keeps its own double-tap rule.
    mousePressEvent(event);
}

void MindMapWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!_initialViewReady || !_controller)
        return;
    guarded("move", [&] {
        flushControllerChanges();
        if (_rightButtonPanning && _lastRightPanPosition) {
            // The pan is fed with the distance since the last event, so the stored position has to
            // be renewed after each step.
            _controller->zoomPanManager().handlePanUpdate(event->position() - *_lastRightPanPosition);
            _lastRightPanPosition = event->position();
        }
        // Hover feedback is for an idle pointer; during a pan, a node drag or a rubber-band
        // selection it would flicker over what passes below.
        if (event->buttons() == Qt::NoButton && !_rightButtonPanning && !_dragManager.isDragging() &&
            !_selectionRect)
            _updateCanvasHoverFeedback(event->position());
        _recognizer.mouseEvent(*event);
    });
}

void MindMapWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (!_initialViewReady || !_controller)
        return;
    guarded("release", [&] {
        flushControllerChanges();
        // Looks at the buttons still held: releasing the left one during a right-button pan does
        // not end the pan.
        if (_rightButtonPanning && !(event->buttons() & Qt::RightButton)) {
            _rightButtonPanning = false;
            _lastRightPanPosition.reset();
            _controller->zoomPanManager().handlePanEnd();
        }
        _recognizer.mouseEvent(*event);
    });
}

void MindMapWidget::wheelEvent(QWheelEvent* event) {
    event->accept();
    if (!_initialViewReady || !_controller)
        return;
    guarded("wheel", [&] {
        // The scheduled size sync may still be waiting, and zooming and panning work with the
        // controller's viewport size.
        _controller->setViewportSize(QSizeF(size()));
        _controller->cancelViewAnimation();
        // One notch (120) is a delta of 100; touchpad pixels count as given.
        const QPointF delta = !event->pixelDelta().isNull()
                                  ? -QPointF(event->pixelDelta())
                                  : -QPointF(event->angleDelta()) * 100.0 / 120.0;
        // With Ctrl or Meta the wheel zooms about the pointer; without them it pans.
        if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
            _zoomByHand = true;
            _controller->zoomPanManager().handleMouseWheel(delta, event->position());
        } else {
            // Turns the sign back: an angle of 120 is a delta of -100 here and moves the map by
            // +100.
            _controller->zoomPanManager().handlePanUpdate(-delta);
        }
    });
}

void MindMapWidget::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (!isEditing() && (key == Qt::Key_Tab || key == Qt::Key_Backtab)) {
        // The canvas keeps a plain Tab (a new child of the selection); Shift+Tab and
        // Ctrl+(Shift+)Tab, and Tab without a selection, leave it.
        const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
        // The mask above removes the keypad flag, so it does not count as a modifier here.
        const bool plainTab = key == Qt::Key_Tab && modifiers == Qt::NoModifier;
        if (!plainTab || !_controller || _controller->getSelectedNodeIds().isEmpty()) {
            // Backtab means backwards even if the Shift flag is not reported with it.
            const bool back = key == Qt::Key_Backtab || (modifiers & Qt::ShiftModifier);
            QWidget::focusNextPrevChild(!back);
            event->accept();
            return;
        }
    }
    guarded("key", [&] { _handleKey(event, true); });
}

void MindMapWidget::keyReleaseEvent(QKeyEvent* event) {
    guarded("key", [&] { _handleKey(event, false); });
}

// Handles press and release alike, so that the held state of the modifier keys follows the
// keyboard.
void MindMapWidget::_handleKey(QKeyEvent* event, bool press) {
    if (isEditing() || !_keyboardHandler)
        return; // the edit field has the keys
    flushControllerChanges();
    const int key = event->key();
    if (key == Qt::Key_Control || key == Qt::Key_Meta) {
        // Read when a tap ends, to decide whether the node joins the selection.
        _multiSelectKeyHeld = press;
        update();
    } else if (key == Qt::Key_Space) {
        // Turns a drag into a pan; it also lets paintEvent() keep pictures for scrolling.
        _spaceHeld = press;
        update();
    }
    _keyboardHandler->handleKeyEvent(*event);
}

void MindMapWidget::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (!_controller || isEditing())
        return;
    const bool byKeys = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    // Entering by keyboard with nothing selected picks the shown root, so that the arrow keys have
    // a place to start from. That selection is announced through the selection signal; an existing
    // one is announced below.
    if (byKeys && _controller->getSelectedNodeIds().isEmpty())
        guarded("focus", [&] { _controller->selectionManager().selectNode(KeyboardHandler::shownRootId(*_controller)); });
    else
        afterNextFrame([this] { announceSelection(); });
}

void MindMapWidget::announceSelection() {
    // Spares the lookup when no assistive tool is listening.
    if (!QAccessible::isActive() || !_controller)
        return;
    const QStringList selected = _controller->getSelectedNodeIds();
    if (selected.isEmpty())
        return;
    auto* canvas = dynamic_cast<MindMapWidgetAccessible*>(QAccessible::queryAccessibleInterface(this));
    const int index = canvas ? canvas->indexOfNode(selected.first()) : -1;
    // Without the canvas interface, or for a node it does not list, there is no child to point at.
    if (index < 0)
        return;
    // The focus event is sent only while the widget has the focus; the selection event is sent
    // either way.
    if (hasFocus()) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(index);
        QAccessible::updateAccessibility(&focus);
    }
    QAccessibleEvent selection(this, QAccessible::Selection);
    selection.setChild(index);
    QAccessible::updateAccessibility(&selection);
}

void MindMapWidget::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // The release may never reach us: no pan or multi-select mode may stick.
    if (_multiSelectKeyHeld || _spaceHeld) {
        _multiSelectKeyHeld = false;
        _spaceHeld = false;
        update();
    }
}

void MindMapWidget::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    _clearCanvasHoverFeedback();
}

// --- hover ---------------------------------------------------------------------------------

std::optional<QString> MindMapWidget::hoveredIndicatorAt(QPointF position) const {
    const MindMapData& data = _controller->data();
    // Layouts are in canvas coordinates, so the pointer is mapped back before it is compared.
    const QPointF point = _transform.inverted().map(position);
    const NodeLayout* reference = nullptr;
    // The node whose centre divides left from right: a node with a smaller centre x counts as
    // lying on the left.
    if (_controller->isFocusMode() && _controller->focusedNodeId())
        reference = _nodeLayouts->find(*_controller->focusedNodeId());
    else
        reference = _nodeLayouts->find(data.nodeData->id());
    std::vector<std::pair<const NodeData*, int>> stack{{data.nodeData.get(), 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        const NodeLayout* layout = _nodeLayouts->find(node->id());
        if (node->children().empty() || !layout)
            continue;
        std::optional<bool> left;
        if (reference)
            left = layout->bounds().center().x() < reference->bounds().center().x();
        if (const auto indicator =
                NodeRenderer::getExpandIndicatorBounds(*node, *layout, data.theme.variables, depth, left)) {
            // Covers the node, its indicator and the gap between them, so the hover does not end
            // on the way across. A node from 0 to 100 with an indicator from 104 to 116 reacts
            // from -8 to 124.
            const QRectF area = layout->bounds().united(*indicator).adjusted(-mmHoverReach, -mmHoverReach,
                                                                             mmHoverReach, mmHoverReach);
            if (area.contains(point))
                return node->id();
        }
        const auto& children = node->children();
        // Pushed from last to first, so that the stack yields the children in their own order and
        // the first match in that order wins.
        for (std::size_t i = children.size(); i-- > 0;)
            stack.emplace_back(children[i].get(), depth + 1);
    }
    return std::nullopt;
}

MindMapWidget::CanvasCursor MindMapWidget::resolveCanvasCursor(QPointF p) const {
    if (!_hasLayout || isEditing() || !_gestureHandler)
        return CanvasCursor::basic;
    const GestureHandler& h = *_gestureHandler;
    // Only whether something is hit matters here, not what, so the order has no effect on the
    // cursor.
    const bool hit = h.hitTestBindingBadge(p) || h.hitTestHyperlinkIndicator(p) || h.hitTestExpandIndicator(p) ||
                     h.hitTestSummary(p) || h.hitTestArrowControlPoint(p) || h.hitTestArrow(p) || h.hitTestNode(p);
    return hit ? CanvasCursor::click : CanvasCursor::basic;
}

void MindMapWidget::_updateCanvasHoverFeedback(QPointF position) {
    const auto hovered = hoveredIndicatorAt(position);
    // Runs for each idle mouse move, so a repaint is requested only when the hovered node changed,
    // and the cursor is set only when its shape did.
    if (hovered != _hoveredExpandNodeId) {
        _hoveredExpandNodeId = hovered;
        update();
    }
    const CanvasCursor cursor = resolveCanvasCursor(position);
    if (cursor != _cursor) {
        _cursor = cursor;
        setCursor(cursor == CanvasCursor::click ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
}

void MindMapWidget::_clearCanvasHoverFeedback() {
    // With nothing to clear, leaving the widget costs no repaint.
    if (!_hoveredExpandNodeId && _cursor == CanvasCursor::basic)
        return;
    _hoveredExpandNodeId.reset();
    _cursor = CanvasCursor::basic;
    setCursor(Qt::ArrowCursor);
    update();
}

} // namespace mindmap
