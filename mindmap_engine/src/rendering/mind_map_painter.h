#pragma once
// Paints one frame of a map: branches, nodes, arrows and summaries under the view transform,
// then the overlays in screen coordinates; and one accessibility entry per visible node.
#include "mindmap_engine/src/i18n/mind_map_strings.h"
#include "mindmap_engine/src/layout/layout_engine.h"
#include "mindmap_engine/src/models/mind_map_data.h"
#include "mindmap_engine/src/rendering/branch_renderer.h"
#include "mindmap_engine/src/rendering/node_renderer.h"
#include "mindmap_engine/src/rendering/paint_utils.h"

#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QTransform>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace mindmap {

using IdSet = QSet<QString>;

struct SemanticsEntry {
    QString key;
    QRectF rect;
    QString label;
    bool leftToRight = true;
    bool selected = false;
    bool enabled = false;
    bool button = false;
    std::function<void()> onTap{};
    std::function<void()> onLongPress{};
};

class MindMapPainter {
public:
    // Shared empty defaults, so that painters built without them compare as unchanged.
    static const std::shared_ptr<const IdSet>& noIds();
    static const std::shared_ptr<const ImageMap>& noImages();
    static const std::shared_ptr<const OpacityMap>& noOpacities();
    static const LayoutMapPtr& noLayouts();

    // The shared inputs are compared by identity in shouldRepaint: the view hands in fresh
    // copies when they change.
    struct Inputs {
        MindMapData data;
        LayoutMapPtr nodeLayouts;
        std::shared_ptr<const IdSet> selectedNodeIds = noIds();
        QTransform transform;
        std::optional<QRectF> selectionRect{};
        std::optional<QString> draggedNodeId{};
        std::optional<QPointF> dragPosition{};
        std::optional<QString> dropTargetNodeId{};
        std::optional<QString> dropInsertType{};
        std::optional<QString> selectedArrowId{};
        std::optional<QString> selectedSummaryId{};
        std::optional<QString> arrowSourceNodeId{};
        bool isFocusMode = false;
        std::optional<QString> focusedNodeId{};
        std::optional<QString> hoveredExpandNodeId{};
        std::optional<QString> editingNodeId{};
        std::optional<TextRange> editingSelection{};
        std::optional<TextRange> editingComposingRange{};
        QList<ComposingHighlight> editingComposingHighlights{};
        std::optional<Color> editingSelectionColor{};
        const MindMapStrings* strings = &MindMapStrings::zh();
        std::shared_ptr<const ImageMap> images = noImages();
        std::shared_ptr<const OpacityMap> nodeOpacities = noOpacities();
        bool showExpandIndicators = true;
        std::function<void(const QString&)> onSemanticsTapNode{};
        std::function<void(const QString&)> onSemanticsLongPressNode{};
    };

    explicit MindMapPainter(Inputs inputs);
    const Inputs& inputs() const { return _in; }

    void paint(QPainter& painter, QSizeF size) const;
    bool shouldRepaint(const MindMapPainter& previous) const;
    // The same frame moved on the screen: only the transform's translation differs.
    bool differsOnlyByTranslation(const MindMapPainter& previous) const;
    // The same map under another view transform, perhaps (zoomed or moved).
    bool differsOnlyByTransform(const MindMapPainter& previous) const { return sameContent(previous); }
    // Marks drawn in screen coordinates over the map (they stay put while the map moves).
    bool hasScreenOverlays() const;
    bool shouldRebuildSemantics(const MindMapPainter& previous) const;
    std::vector<SemanticsEntry> semanticsBuilder(QSizeF size) const;

private:
    bool sameContent(const MindMapPainter& previous) const;
    const NodeData* drawingRoot() const;
    void drawNodes(QPainter& painter, const NodeData& root) const;
    void drawArrowCreationFeedback(QPainter& painter) const;
    void drawDropTargetHighlight(QPainter& painter) const;
    void drawFocusModeIndicator(QPainter& painter, QSizeF size) const;
    void drawSelectionRect(QPainter& painter) const;
    void drawDragPreview(QPainter& painter) const;

    Inputs _in;
};

// Depth-first, a node before its children.
const NodeData* findNode(const NodeData& root, const QString& id);

} // namespace mindmap
