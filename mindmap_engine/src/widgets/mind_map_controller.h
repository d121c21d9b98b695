#pragma once
// The one owner of an open map: its document, node selection, undo history, zoom and pan,
// the inline topic edit, arrows, summaries, focus mode and the view animation. Works without
// a view; the view installs its hooks through the setters.
//
// changed() fires synchronously after every change. Engine events go to lastEvent() (read by
// the view on changed()) and, queued, to eventStreamed() until dispose() closes the stream.
#include "mindmap_engine/src/history/history_manager.h"
#include "mindmap_engine/src/interaction/selection_manager.h"
#include "mindmap_engine/src/interaction/zoom_pan_manager.h"
#include "mindmap_engine/src/layout/layout_engine.h"
#include "mindmap_engine/src/models/mind_map_data.h"
#include "mindmap_engine/src/rendering/mind_map_image_exporter.h"
#include "mindmap_engine/src/utils/engine_clock.h"
#include "mindmap_engine/src/widgets/mind_map_config.h"
#include "mindmap_engine/src/widgets/mind_map_events.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointF>
#include <QRandomGenerator>
#include <QRectF>
#include <QSizeF>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace mindmap {

using MindMapEventPtr = std::shared_ptr<const MindMapEvent>;

class MindMapController : public QObject {
    Q_OBJECT

public:
    static constexpr int defaultViewAnimationMs = 300;
    static constexpr int viewAnimationFrameMs = 16;
    static constexpr int layoutRecenterDelayMs = 50;

    // random colours new main topics; tests pass a seeded one.
    explicit MindMapController(const MindMapData& data, MindMapConfig config = {},
                               QRandomGenerator random = QRandomGenerator::securelySeeded());
    ~MindMapController() override;

    const MindMapData& data() const { return _data; }
    const MindMapConfig& config() const { return _config; }
    const MindMapEventPtr& lastEvent() const { return _lastEvent; }
    SelectionManager& selectionManager() { return _selectionManager; }
    ZoomPanManager& zoomPanManager() { return _zoomPanManager; }
    const HistoryManager& historyManager() const { return _historyManager; }
    bool isDisposed() const { return _isDisposed; }

    void emitEvent(MindMapEventPtr event);

    // Document operations. Failures throw the engine's exceptions before anything changes.
    // The adding operations answer the new node's id.
    QString addChildNode(const QString& parentId, const std::optional<QString>& topic = std::nullopt);
    QString addSiblingNode(const QString& nodeId, const std::optional<QString>& topic = std::nullopt);
    QString addParentNode(const QString& nodeId);
    void removeNode(const QString& nodeId);
    // index is a position in the new parent's list before the node leaves its old place.
    void moveNode(const QString& nodeId, const QString& newParentId,
                  std::optional<std::int64_t> index = std::nullopt);
    void toggleNodeExpanded(const QString& nodeId);
    void updateNode(const QString& nodeId, const NodePtr& node);
    void updateNodeDecorationWithHistory(const QString& nodeId, const std::optional<NodeStyle>& style,
                                         const std::vector<TagData>& tags);
    void addNodeIcon(const QString& nodeId, const QString& icon);
    void addNodeTag(const QString& nodeId, const TagData& tag);
    void setNodeHyperLink(const QString& nodeId, const std::optional<QString>& link);
    void setNodeImage(const QString& nodeId);
    void setTheme(const MindMapTheme& theme);
    void setLayoutDirection(LayoutDirection direction);
    bool undo();
    bool redo();
    // Undoes the newest step and forgets it, so that redo cannot bring it back.
    bool revertLastStep();
    bool canUndo() const { return _historyManager.canUndo(); }
    bool canRedo() const { return _historyManager.canRedo(); }
    QString defaultNewNodeTopic() const { return _config.strings().newNode; }

    // Inline topic edit.
    void requestNodeEdit(const QString& nodeId);
    void beginNodeTopicEdit(const QString& nodeId);
    void previewNodeTopicEdit(const QString& nodeId, const QString& text, bool composing);
    void commitNodeTopicEdit(const QString& nodeId, const QString& topicAtStart, const QString& text);
    void cancelNodeTopicEdit(const QString& nodeId);
    bool checkpointActiveNodeTopicEdit();
    bool commitActiveNodeTopicEdit();
    // The live document with an open edit's node carrying its last checkpoint.
    MindMapData getPersistableData() const;
    const std::optional<QString>& activeTopicEditNodeId() const { return _activeTopicEditNodeId; }
    bool topicEditComposing() const { return _topicEditComposing; }
    QString _normalizeTopic(const QString& text) const;

    // View commands.
    double getZoom() const { return _zoomPanManager.scale(); }
    void setZoom(int durationMs, double scale);
    void fitToView(int durationMs = defaultViewAnimationMs);
    void centerView();
    void cancelViewAnimation();
    void setViewAnimationsEnabled(bool enabled);
    bool viewAnimationsEnabled() const { return _viewAnimationsEnabled; }
    QPointF _screenToCanvas(QPointF screenPoint) const;
    // The node the view lays out as its root: the focused one in focus mode while it exists.
    NodePtr viewRoot() const;

    // Arrows, summaries and focus mode; none of them records history.
    QStringList getSelectedNodeIds() const { return _selectionManager.selectedNodeIds(); }
    void selectArrow(const QString& arrowId);
    void deselectArrow();
    std::optional<ArrowData> getArrow(const QString& arrowId) const;
    void selectSummary(const QString& summaryId);
    void deselectSummary();
    std::optional<SummaryData> getSummary(const QString& summaryId) const;
    void startArrowCreationMode();
    void selectArrowSourceNode(const QString& nodeId);
    void selectArrowTargetNode(const QString& nodeId);
    void exitArrowCreationMode();
    void updateArrow(const QString& arrowId, const ArrowData& arrow);
    void updateArrowControlPoints(const QString& arrowId, Offset delta1, Offset delta2);
    void removeArrow(const QString& arrowId);
    void startSummaryCreationMode();
    void toggleSummaryNodeSelection(const QString& nodeId);
    QStringList summarySelectedNodeIds() const { return _summaryNodeIds; }
    void createSummaryFromSelection();
    void exitSummaryCreationMode();
    void updateSummary(const QString& summaryId, const SummaryData& summary);
    void removeSummary(const QString& summaryId);
    void focusNode(const QString& nodeId);
    void exitFocusMode();

    const std::optional<QString>& selectedArrowId() const { return _selectedArrowId; }
    const std::optional<QString>& selectedSummaryId() const { return _selectedSummaryId; }
    bool isArrowCreationMode() const { return _isArrowCreationMode; }
    const std::optional<QString>& arrowSourceNodeId() const { return _arrowSourceNodeId; }
    bool isSummaryCreationMode() const { return _isSummaryCreationMode; }
    bool isFocusMode() const { return _isFocusMode; }
    const std::optional<QString>& focusedNodeId() const { return _focusedNodeId; }

    // The persistable document as a PNG, with the view's images.
    QCoro::Task<QByteArray> exportToPng() const;

    // Ends the animation and the timers, empties the selection without an event, closes the
    // event stream and releases every listener.
    void dispose();

    // View hooks.
    void setViewportSize(std::optional<QSizeF> size) { _viewportSize = size; }
    const std::optional<QSizeF>& viewportSize() const { return _viewportSize; }
    // None when no view holds images (every image then draws as a placeholder).
    void setExportImageCache(std::optional<ExportImages> images) { _exportImageCache = std::move(images); }
    void setNodeScreenPositionCallback(std::function<std::optional<QPointF>(const QString&)> callback) {
        _nodeScreenPositionCallback = std::move(callback);
    }
    void setViewDriftCallback(std::function<void(const QString&, QPointF)> callback) {
        _viewDriftCallback = std::move(callback);
    }
    // The view's layout of the view root while it is what a fresh layout would give (none
    // otherwise): fitting and centring read it instead of laying a large map out again.
    void setViewLayoutCallback(std::function<LayoutMapPtr()> callback) { _viewLayoutCallback = std::move(callback); }
    // Layouts the controller ran itself for fitting and centring.
    int ownLayoutCount() const { return _ownLayoutCount; }

    static NodePtr _initializeNodeDirections(const NodePtr& node, LayoutDirection direction,
                                             bool isRoot = true);

Q_SIGNALS:
    void changed();
    // Delivered from the event loop, after the operation that raised it returned.
    void eventStreamed(mindmap::MindMapEventPtr event);

private:
    bool applyUndo(const std::optional<HistoryEntry>& entry);
    struct ViewAnimation {
        std::uint64_t generation = 0;
        qint64 startMs = 0;
        qint64 durationMs = 0;
        double startScale = 1;
        double targetScale = 1;
        QPointF startTranslation;
        QPointF targetTranslation;
        std::optional<QPointF> focalPoint;
    };

    void notify();
    void store(NodePtr root);
    void _recordOperation(std::shared_ptr<const Operation> operation,
                          std::optional<QStringList> selectionBefore = std::nullopt,
                          std::optional<QStringList> selectionAfter = std::nullopt);
    void restoreSelection(const QStringList& ids);
    [[noreturn]] void throwInvalidNode(const QString& id) const;
    const NodeData& requireNode(const QString& id) const;
    std::optional<Color> _resolveBranchColor(const QString& nodeId) const;
    Color _generateRandomRootBranchColor();
    QString insertNewNode(const QString& parentId, const std::optional<std::int64_t>& index, NodePtr node,
                          const std::optional<QString>& topic);
    void closeTopicEdit();
    // The bounds of the view's root as the view lays it out.
    QRectF viewBounds() const;
    void _animateViewTransition(int durationMs, QPointF targetCentre, double targetScale,
                                std::optional<QPointF> focalPoint = std::nullopt);
    void applyAnimationEnd(const ViewAnimation& animation);
    void stepViewAnimation();
    std::vector<ArrowData>::const_iterator findArrow(const QString& arrowId) const;
    std::vector<SummaryData>::const_iterator findSummary(const QString& summaryId) const;

    MindMapData _data;
    MindMapConfig _config;
    MindMapEventPtr _lastEvent;
    SelectionManager _selectionManager;
    HistoryManager _historyManager;
    ZoomPanManager _zoomPanManager;
    bool _streamClosed = false;
    std::optional<QSizeF> _viewportSize;
    std::optional<ExportImages> _exportImageCache;
    QRandomGenerator _random;
    bool _isArrowCreationMode = false;
    std::optional<QString> _arrowSourceNodeId;
    std::optional<QString> _selectedArrowId;
    bool _isSummaryCreationMode = false;
    QStringList _summaryNodeIds;
    std::optional<QString> _selectedSummaryId;
    bool _isFocusMode = false;
    std::optional<QString> _focusedNodeId;
    std::optional<QString> _activeTopicEditNodeId;
    std::optional<QString> _topicEditStart;
    std::optional<QString> _topicEditCheckpoint;
    bool _topicEditComposing = false;
    std::uint64_t _viewAnimationGeneration = 0;
    ViewAnimation _animation;
    std::unique_ptr<EngineTimer> _viewAnimationTimer;
    std::unique_ptr<EngineTimer> _layoutRecenterTimer;
    bool _viewAnimationsEnabled = true;
    bool _isDisposed = false;
    std::function<std::optional<QPointF>(const QString&)> _nodeScreenPositionCallback;
    std::function<void(const QString&, QPointF)> _viewDriftCallback;
    std::function<LayoutMapPtr()> _viewLayoutCallback;
    mutable int _ownLayoutCount = 0;
    mutable LayoutEngine _layoutEngine; // keeps its measured sizes between fresh layouts
};

} // namespace mindmap

Q_DECLARE_METATYPE(mindmap::MindMapEventPtr)
