#pragma once
// The interactive canvas of one map: paints the controller's document through the map
// painter under the zoom-pan transform, turns mouse, wheel, touch and trackpad input into the
// gesture handler's and keyboard handler's calls, keeps the viewport and pan limits in step
// with its size, keeps a folded node in place, loads node images and forwards every engine
// event to the host once, in order.
//
// Controller notifications are merged per frame: a burst of changes lays the map out once.
#include "mindmap_engine/src/interaction/drag_manager.h"
#include "mindmap_engine/src/interaction/gesture_handler.h"
#include "mindmap_engine/src/interaction/keyboard_handler.h"
#include "mindmap_engine/src/layout/layout_engine.h"
#include "mindmap_engine/src/rendering/mind_map_painter.h"
#include "mindmap_engine/src/widgets/mind_map_controller.h"
#include "mindmap_engine/src/widgets/mind_map_widget_gestures.h"
#include "mindmap_engine/src/widgets/mind_map_widget_images.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mindmap {

class MindMapWidget : public QWidget {
    Q_OBJECT

public:
    using EventCallback = std::function<void(const MindMapEventPtr&)>;
    enum class CanvasCursor { basic, click };

    MindMapWidget(MindMapData data, MindMapConfig config, EventCallback onEvent, MindMapController* controller,
                  OpacityMap nodeOpacities = {}, QWidget* parent = nullptr);
    ~MindMapWidget() override;

    // New parameters from the host.
    void setData(MindMapData data);
    void setController(MindMapController* controller);
    void setNodeOpacities(OpacityMap opacities);
    // The app's reduced-motion flag; animations stay on until it is passed.
    void setAnimationsDisabled(bool disabled);

    MindMapController* controller() const { return _controller; }
    bool initialViewReady() const { return _initialViewReady; }
    const LayoutMapPtr& nodeLayouts() const { return _nodeLayouts; }
    const QTransform& viewTransform() const { return _transform; }
    const std::optional<QString>& hoveredExpandNodeId() const { return _hoveredExpandNodeId; }
    CanvasCursor canvasCursor() const { return _cursor; }
    const std::optional<QString>& editingNodeId() const { return _editingNodeId; }
    bool multiSelectKeyHeld() const { return _multiSelectKeyHeld; }
    bool spaceHeld() const { return _spaceHeld; }
    const MindMapWidgetImageLoader& imageLoader() const { return *_images; }
    // Full layouts run so far (what the merging per frame saves is measured with it).
    int fullLayoutCount() const { return _fullLayoutCount; }
    // The painter of the current state, for painting and for the accessible children.
    MindMapPainter currentPainter();

    // Accessibility actions of a node's entry.
    void _selectNodeFromSemantics(const QString& nodeId);
    void _editNodeFromSemantics(const QString& nodeId);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct LayoutInputs {
        NodePtr root;
        MindMapTheme theme;
        LayoutDirection direction = LayoutDirection::side;
        bool focusMode = false;
        std::optional<QString> focusedNodeId;
        std::optional<QString> editingNodeId;
        std::optional<double> editingWidth;
    };

    void attach(MindMapController* controller);
    void detach();
    // Runs the callback once after the frame being built, while the view lives.
    void afterNextFrame(std::function<void()> callback);
    void runFrameCallbacks();
    // Applies merged controller notifications before anything reads the layout.
    void flushControllerChanges();

    void _onControllerChanged();
    void _calculateLayout();
    bool _isLayoutStructureDirty() const;
    LayoutInputs currentLayoutInputs() const;
    void createGestureHandler();
    void refreshHandlerContext();
    void _beginEdit(const QString& nodeId, bool emitEvent = true);
    void _finishEdit();
    void _handleTapEmptySpace();
    bool isEditing() const { return _editingNodeId.has_value(); }

    void _handleKey(QKeyEvent* event, bool press);
    void _updateCanvasHoverFeedback(QPointF position);
    void _clearCanvasHoverFeedback();
    std::optional<QString> hoveredIndicatorAt(QPointF position) const;
    CanvasCursor resolveCanvasCursor(QPointF position) const;

    void _scheduleViewportSizeSync();
    void _syncViewportSizeFromLayout(QSizeF size);
    void _applyPanConstraints();
    std::optional<QPointF> _getNodeScreenPosition(const QString& nodeId) const;
    void _compensateViewDrift(const QString& nodeId, QPointF before);

    void _syncNodeImages();
    void _publishExportImageCache();
    void applyAnimationSetting();
    // Engine faults end here, logged, instead of unwinding through Qt's event loop.
    template <typename F> void guarded(const char* where, F&& body);

    MindMapData _data;
    MindMapConfig _config;
    EventCallback _onEvent;
    std::shared_ptr<const OpacityMap> _nodeOpacities;
    std::optional<bool> _animationsDisabled;

    QPointer<MindMapController> _controller;
    std::vector<QMetaObject::Connection> _controllerConnections;
    LayoutEngine _layoutEngine;
    DragManager _dragManager;
    std::unique_ptr<KeyboardHandler> _keyboardHandler;
    LayoutMapPtr _nodeLayouts = std::make_shared<LayoutMap>();
    QTransform _transform;
    std::unique_ptr<GestureHandler> _gestureHandler;
    MindMapGestureRecognizer _recognizer;
    bool _hasLayout = false;
    LayoutInputs _layoutInputs;
    int _fullLayoutCount = 0;

    std::optional<QString> _editingNodeId;
    bool _multiSelectKeyHeld = false;
    bool _spaceHeld = false;
    std::optional<QRectF> _selectionRect;
    bool _rightButtonPanning = false;
    std::optional<QPointF> _lastRightPanPosition;
    std::optional<QString> _hoveredExpandNodeId;
    CanvasCursor _cursor = CanvasCursor::basic;
    std::optional<QSizeF> _viewportSize;
    bool _initialViewReady = false;
    bool _viewportSyncScheduled = false;
    MindMapEventPtr _lastForwardedEvent;
    MindMapWidgetImageLoader* _images = nullptr;
    std::shared_ptr<const ImageMap> _paintedImages;

    bool _changesPending = false;
    bool _finishPending = false;
    bool _frameCallPosted = false;
    std::vector<std::function<void()>> _frameCallbacks;
};

} // namespace mindmap
