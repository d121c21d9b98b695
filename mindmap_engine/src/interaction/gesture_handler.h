#pragma once
// Turns the canvas's pointer gestures into engine actions: taps (selection, double-tap edits,
// folding, links and binding badges, the two creation modes), the rubber band, node drag and
// drop, dragging the selected arrow's control points, panning and pinch zoom. The view turns
// its mouse, touch and trackpad events into the details below and keeps the modifier flags.
// The hit tests map a screen (canvas-local) position to what lies under it.
//
// The view makes a new handler whenever it recomputes the layout, so a gesture in progress
// then continues idle; updateContext is for transform-only or layout-only changes.
#include "mindmap_engine/src/interaction/drag_manager.h"
#include "mindmap_engine/src/layout/layout_engine.h"
#include "mindmap_engine/src/widgets/mind_map_controller.h"

#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace mindmap {

struct TapDetails {
    QPointF localPosition;
};

struct LongPressDetails {
    QPointF localPosition;
};

struct ScaleStartDetails {
    QPointF localFocalPoint;
    int pointerCount = 1;
};

struct ScaleUpdateDetails {
    QPointF localFocalPoint;
    int pointerCount = 1;
    double scale = 1;
};

struct ScaleEndDetails {
    int pointerCount = 0;
};

struct ArrowControlHit {
    QString arrowId;
    int controlIndex = 0;
    bool operator==(const ArrowControlHit&) const = default;
};

class GestureHandler {
public:
    struct Callbacks {
        // Opens the inline topic editor; emitEvent false when BeginEditEvent was emitted already.
        std::function<void(const QString& nodeId, bool emitEvent)> beginEdit;
        std::function<void(const QString& summaryId)> beginSummaryEdit;
        std::function<void(const QString& arrowId)> beginArrowEdit;
        // The rubber band in screen coordinates, or nothing when it went away.
        std::function<void(std::optional<QRectF>)> selectionRectChanged;
        std::function<void(const QString& nodeId, QPointF screenPosition)> showContextMenu;
        std::function<void()> tapEmptySpace;
    };

    enum class Mode { idle, selecting, draggingNode, draggingControlPoint, panning, zooming };

    static constexpr qint64 doubleTapMs = 300;
    static constexpr qint64 selectionScanUs = 16000;

    GestureHandler(MindMapController& controller, LayoutMapPtr layouts, QTransform transform,
                   DragManager& dragManager, Callbacks callbacks);

    void updateContext(LayoutMapPtr layouts, QTransform transform);
    Mode mode() const { return _mode; }

    void handleTapDown(const TapDetails&) {}
    void handleTapUp(const TapDetails& details, bool multiSelectKeyHeld, bool editing);
    void handleSecondaryTapUp(const TapDetails& details, bool editing);
    void handleLongPressStart(const LongPressDetails& details, bool editing);
    void handleLongPress(QPointF position);
    void handleLongPressMoveUpdate(const LongPressDetails&) {}
    void handleLongPressEnd(const LongPressDetails&) {}
    void handleScaleStart(const ScaleStartDetails& details, bool editing, bool rightButtonPanning,
                          bool spaceHeld);
    void handleScaleUpdate(const ScaleUpdateDetails& details, bool rightButtonPanning, bool spaceHeld);
    void handleScaleEnd(const ScaleEndDetails& details);

    std::optional<QString> hitTestNode(QPointF screenPosition) const;
    std::optional<QString> hitTestArrow(QPointF screenPosition) const;
    std::optional<ArrowControlHit> hitTestArrowControlPoint(QPointF screenPosition) const;
    std::optional<QString> hitTestSummary(QPointF screenPosition) const;
    std::optional<QString> hitTestExpandIndicator(QPointF screenPosition) const;
    std::optional<QString> hitTestHyperlinkIndicator(QPointF screenPosition) const;
    std::optional<QString> hitTestBindingBadge(QPointF screenPosition) const;

    // Trimmed; a text with a scheme as it parses, else with "https://" in front; nothing when
    // neither parses. Which schemes may open is the opener's decision.
    static std::optional<QString> _normalizeHyperlink(const QString& link);

private:
    struct TapMemory {
        QString id;
        qint64 timeMs = 0;
    };
    struct NodeInfo {
        const NodeData* node = nullptr;
        int depth = 0;
    };
    // A laid-out node with what the hit tests read of it, in layout order.
    struct LaidOutNode {
        const QString* id;
        const NodeLayout* layout;
        const NodeData* node;
        int depth;
        std::optional<bool> left;
    };
    // Built once per layouts and document: a mouse move runs every hit test, and the view
    // asks on every move for its cursor.
    struct HitCache {
        LayoutMapPtr layouts;
        NodePtr documentRoot;
        std::optional<QString> focusedNodeId;
        QHash<QString, NodeInfo> infos;
        std::vector<LaidOutNode> laidOut;
        std::vector<ArrowData> arrows;
        std::vector<std::pair<QRectF, std::vector<QPointF>>> arrowSamples; // per arrow; empty when skipped
        std::vector<SummaryData> summaries;
        MindMapTheme summaryTheme;
        std::vector<std::optional<QRectF>> summaryBounds; // in reverse list order
        bool arrowsReady = false;
        bool summariesReady = false;
    };

    QPointF toMap(QPointF screenPosition) const;
    double arrowScale() const;
    double indicatorScale() const;
    // Node records and depths from the view's root; rebuilt when the layouts or the document
    // change.
    const HitCache& hitCache() const;
    const QHash<QString, NodeInfo>& nodeInfos() const { return hitCache().infos; }
    const HitCache& arrowCache() const;
    const HitCache& summaryCache() const;
    std::optional<double> renderRootCenterX(const QHash<QString, NodeInfo>& infos) const;
    std::optional<double> _distanceToArrow(const std::pair<QRectF, std::vector<QPointF>>& samples,
                                           QPointF mapPoint, double tolerance) const;
    std::pair<QRectF, std::vector<QPointF>> sampleArrow(const ArrowData& arrow) const;
    // The first laid-out node whose mark (nothing: the node has none) is under the point.
    std::optional<QString>
    hitTestNodeMark(QPointF screenPosition,
                    const std::function<std::optional<QRectF>(const LaidOutNode&)>& markOf) const;
    static bool isRecentTap(const std::optional<TapMemory>& memory, const QString& id, qint64 nowMs);
    // A double tap forgets the first; a single tap is remembered.
    static bool isSecondTap(std::optional<TapMemory>& memory, const QString& id, qint64 nowMs);
    static qint64 nowMs();

    void _handleArrowCreationTap(const std::optional<QString>& nodeId);
    void _handleSummaryCreationTap(const std::optional<QString>& nodeId);
    void _handleBindingClick(const QString& nodeId);
    void _handleHyperlinkClick(const QString& nodeId);
    void _handleSingleTap(const QString& nodeId, bool multiSelectKeyHeld, qint64 now);
    void _handleDoubleTap(const QString& nodeId);
    void _scanSelectionIfDue();
    void _selectNodesInRect();
    void _updateArrowControlPoint(QPointF position);
    void _completeNodeDrag();
    void _applyDropOperation(const QString& nodeId, const QString& targetId, const QString& insertType);
    void reportSelectionRect(std::optional<QRectF> rect) const;
    void enterZoom(QPointF focalPoint);

    MindMapController& _controller;
    LayoutMapPtr _layouts;
    QTransform _transform;
    DragManager& _dragManager;
    Callbacks _callbacks;

    std::optional<TapMemory> _lastNodeTap;
    std::optional<TapMemory> _lastSummaryTap;
    std::optional<TapMemory> _lastArrowTap;

    std::optional<QPointF> _selectionStart;
    std::optional<QPointF> _selectionCurrent;
    std::optional<qint64> _lastSelectionScanUs;

    Mode _mode = Mode::idle;
    std::optional<ArrowControlHit> _draggedControl;
    QPointF _lastControlPosition;
    QPointF _lastFocalPoint;

    mutable HitCache _hitCache;
};

} // namespace mindmap
