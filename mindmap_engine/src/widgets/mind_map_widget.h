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
#include "mindmap_engine/src/widgets/mind_map_widget_context_menu.h"
#include "mindmap_engine/src/widgets/mind_map_widget_editors.h"
#include "mindmap_engine/src/widgets/mind_map_widget_gestures.h"
#include "mindmap_engine/src/widgets/mind_map_widget_images.h"

#include <QFuture>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <exception>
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
    const std::optional<QString>& editingSummaryId() const { return _editingSummaryId; }
    const std::optional<QString>& editingArrowId() const { return _editingArrowId; }
    // The inline fields and their boxes (shown while their edit is active).
    MindMapTopicEditor* topicEditor() const { return _topicField; }
    QWidget* topicEditOverlay() const { return _topicOverlay; }
    MindMapSummaryLabelEditor* summaryEditor() const { return _summaryBox; }
    MindMapArrowLabelEditor* arrowEditor() const { return _arrowBox; }
    // The open context menu, or none.
    const ContextMenuPopup* contextMenu() const { return _contextMenu.get(); }
    // The width limit of the node being edited, in canvas units; none without a topic edit.
    std::optional<double> _resolveEditingMaxNodeWidth() const;
    // Whether an edited text works in multi-line mode at the width (canvas units).
    static bool _shouldWrapEditText(const TextSpec& style, const QString& text, double width,
                                    double caretReserve = 0);
    // The caret-visibility area in view coordinates, and the caret there.
    std::optional<QRectF> _editingSafeViewport() const;
    std::optional<QRectF> _editingCaretScreenRect() const;
    bool multiSelectKeyHeld() const { return _multiSelectKeyHeld; }
    bool spaceHeld() const { return _spaceHeld; }
    const MindMapWidgetImageLoader& imageLoader() const { return *_images; }
    // Full layouts run so far (what the merging per frame saves is measured with it).
    int fullLayoutCount() const { return _fullLayoutCount; }
    // Frames of the map painted so far (the background alone before the first view is none).
    int mapPaintCount() const { return _mapPaintCount; }
    // Paints the coming frame on the pool (a large map took 8 ms and more on the window's
    // thread): the next paint shows that picture when nothing it shows changed meanwhile.
    // Nothing is prepared before the first view.
    QCoro::Task<> prepareFrame();
    // Frames shown from a prepared picture so far.
    int preparedFramesShown() const { return _preparedFramesShown; }
    // Frames shown as the previous one moved (a pan), with only the uncovered strips painted.
    int scrolledFramesShown() const { return _scrolledFrames; }
    // Wheel and pinch zoom steps shown as the last sharp frame scaled while the step's own frame
    // was painted on the pool (frames whose strokes cover the view many times over).
    int zoomPreviewsShown() const { return _zoomPreviews; }
    // A zoom step's own frame is being painted on the pool.
    bool paintingOnPool() const { return _sharpFramePainting; }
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
    // Tab and Shift+Tab are the map's keys (add a child, and so on), never a focus move to a
    // sibling of the view.
    bool focusNextPrevChild(bool) override { return false; }
    // Tab onto a map without a selection selects the root, so that the keys have a node.
    void focusInEvent(QFocusEvent* event) override;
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
    // Tells a reader the node the keys act on now: its node takes the focus while the canvas
    // has it, and is the selection's change either way. Once the frame is laid out, so that a
    // node just added is there.
    void announceSelection();
    // Applies merged controller notifications before anything reads the layout.
    void flushControllerChanges();

    void _onControllerChanged();
    void _calculateLayout();
    bool _isLayoutStructureDirty() const;
    LayoutInputs currentLayoutInputs() const;
    void createGestureHandler();
    void refreshHandlerContext();
    void _beginEdit(const QString& nodeId, bool emitEvent = true);
    void _onEditChanged(const QString& text);
    void _finishEdit();
    void _cancelEdit();
    // Clears the topic edit state; the controller was told already (or ended it itself).
    void endTopicEditState();
    void _beginSummaryEdit(const QString& summaryId);
    void _finishSummaryEdit();
    void _cancelSummaryEdit();
    void _beginArrowEdit(const QString& arrowId);
    void _finishArrowEdit();
    void _cancelArrowEdit();
    // Clears a label edit's state and hides its box; the view takes the keys back.
    void endLabelEdit(std::optional<QString>& id, QString& original, QWidget* box, QWidget* field);
    // After the frame, while that label is still the one edited.
    void focusLabelFieldAfterFrame(const std::optional<QString>& editing, const QString& id,
                                   std::function<void()> focus);
    // The icon and tag dialogs: the text trimmed, applied when not empty.
    QCoro::Task<> _showTrimmedTextDialog(QString label, QString title,
                                         std::function<void(MindMapController&, const QString&)> apply);
    // A press outside the fields commits every active edit; a press inside the edited node's
    // box (where the topic field is, or is about to be) is the field's.
    void commitEditsOnOutsidePress(std::optional<QPointF> at = std::nullopt);
    void focusViewAfterEdit();
    void createEditors();
    // Places and shows the fields of the active edits over the current layout and transform.
    void _buildEditOverlays();
    void _buildEditOverlay();
    void _buildSummaryEditOverlay();
    void _buildArrowEditOverlay();
    void _scheduleEditingCaretVisibility();
    void _ensureEditingCaretVisible();
    int editingDepth() const;
    void _handleTapEmptySpace();
    bool isEditing() const { return _editingNodeId || _editingSummaryId || _editingArrowId; }

    void _showContextMenu(const QString& nodeId, QPointF position);
    void _buildContextMenu();
    void _dismissContextMenu();
    QCoro::Task<std::optional<QString>> _showSingleInputDialog(QString label, QString title,
                                                               QString initialValue = {});
    QCoro::Task<> _showAddIconDialog(QString nodeId);
    QCoro::Task<> _showAddTagDialog(QString nodeId);
    QCoro::Task<> _showSetHyperlinkDialog(QString nodeId);
    QCoro::Task<> _pickAndSetImage();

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
    template <typename F> void guarded(const char* where, F&& body) {
        try {
            body();
        } catch (const std::exception& error) {
            logFailure(where, error.what());
        } catch (...) {
            logFailure(where, nullptr);
        }
    }
    static void logFailure(const char* where, const char* what);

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
    int _mapPaintCount = 0;
    bool _painting = false;
    struct PreparedFrame {
        MindMapPainter painter; // what it shows, for the comparison with the frame due
        QImage image;
        bool heavy = false; // its strokes covered the picture many times over
    };
    std::optional<PreparedFrame> _preparedFrame;
    // The last sharp frame while frames cost much more than the view has pixels: a zoom step
    // shows it scaled at once and has its own frame painted on the pool, so a step holds the
    // window's thread for about one picture's drawing whatever the map draws.
    std::optional<PreparedFrame> _sharpFrame;
    bool _heavyFrames = false;
    bool _zoomByHand = false; // the frame due follows a wheel or pinch zoom
    bool _sharpFramePainting = false;
    int _zoomPreviews = 0;
    struct PaintedFrame {
        QImage image;
        bool heavy = false;
    };
    // One whole frame onto a picture of the view's device pixels.
    static PaintedFrame paintFrameImage(const MindMapPainter& frame, QSizeF area, qreal ratio, const QColor& background);
    QFuture<PaintedFrame> paintOnPool(const MindMapPainter& frame) const;
    bool paintZoomPreview(QPainter& painter, const MindMapPainter& frame);
    // show: the picture is the step's frame, shown when it comes; else it is only kept.
    QCoro::Task<> paintSharpFrameOnPool(bool show);
    void keepIfHeavy(const MindMapPainter& frame, const QImage& image, bool heavy);
    // The last frame painted while the map was panned: the next frame that only moves it is
    // this picture scrolled, with the strips that came into view painted.
    struct PanFrame {
        MindMapPainter painter;
        QPixmap pixmap;
    };
    std::optional<PanFrame> _panFrame;
    QTransform _lastPaintedTransform;
    int _scrolledFrames = 0;
    bool paintScrolled(QPainter& painter, const MindMapPainter& frame);
    std::shared_ptr<const IdSet> _paintedSelection;
    int _preparedFramesShown = 0;

    std::optional<QString> _editingNodeId;
    QString _editingOriginalTopic;
    int _editingNodeDepth = -1;
    bool _caretVisibilityScheduled = false;
    QWidget* _topicOverlay = nullptr;
    MindMapTopicEditor* _topicField = nullptr;
    std::optional<QString> _editingSummaryId;
    QString _summaryOriginalLabel;
    MindMapSummaryLabelEditor* _summaryBox = nullptr;
    std::optional<QString> _editingArrowId;
    QString _arrowOriginalLabel;
    MindMapArrowLabelEditor* _arrowBox = nullptr;
    std::optional<QString> _contextMenuNodeId;
    std::optional<QPointF> _contextMenuPosition;
    std::unique_ptr<ContextMenuPopup> _contextMenu;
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
