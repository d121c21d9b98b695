#pragma once
// Free connectors between two nodes: geometry, areas and drawing, in map coordinates.
#include "mindmap_engine/src/layout/layout_engine.h"

#include <QPointF>
#include <QRectF>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace mindmap {

struct ArrowGeometry {
    QPointF start;
    QPointF end;
    QPointF control1;
    QPointF control2;
};

class ArrowRenderer {
public:
    static std::pair<Offset, Offset> resolveArrowDeltas(const ArrowData& arrow, const NodeLayout& source,
                                                        const NodeLayout& target);
    static std::optional<ArrowGeometry> computeArrowGeometry(const ArrowData& arrow, const LayoutMap& layouts);
    static QPointF calculateEdgePoint(const QRectF& box, QPointF target);
    static void drawAllArrows(QPainter& painter, const std::vector<ArrowData>& arrows, const LayoutMap& layouts,
                              const MindMapTheme& theme, const QString& selectedArrowId);
    static void drawArrow(QPainter& painter, const ArrowData& arrow, const LayoutMap& layouts,
                          const MindMapTheme& theme);
    static void drawSelectedArrowHighlight(QPainter& painter, const ArrowData& arrow, const LayoutMap& layouts,
                                           const MindMapTheme& theme);
    static void drawControlPoints(QPainter& painter, const ArrowData& arrow, const LayoutMap& layouts,
                                  const MindMapTheme& theme);
    static std::optional<QRectF> getArrowBounds(const ArrowData& arrow, const LayoutMap& layouts,
                                                const MindMapTheme& theme);
    static std::optional<QRectF> getArrowLabelBounds(const ArrowData& arrow, const LayoutMap& layouts,
                                                     const MindMapTheme& theme,
                                                     const std::optional<QString>& overrideLabel = std::nullopt);
    // The stroke colour in use: the style's colour (or accentColor) with its alpha replaced
    // by the style's opacity.
    static QColor strokeColor(const ArrowData& arrow, const MindMapTheme& theme);
    static std::vector<double> dashPattern(const ArrowData& arrow);
    // The two wing ends of an open arrowhead at tip, or none for a zero-length direction.
    static std::optional<std::pair<QPointF, QPointF>> wingPoints(QPointF from, QPointF tip);
};

} // namespace mindmap
