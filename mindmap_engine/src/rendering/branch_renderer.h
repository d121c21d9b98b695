#pragma once
// The lines from each laid-out node to its laid-out children, drawn before the nodes.
#include "mindmap_engine/src/layout/layout_engine.h"

#include <QHash>
#include <QRectF>
#include <optional>

class QPainter;

namespace mindmap {

using OpacityMap = QHash<QString, double>;

class BranchRenderer {
public:
    static void drawNodeBranches(QPainter& painter, const NodeData& parent, const LayoutMap& layouts,
                                 const MindMapTheme& theme, int colorIndex, const OpacityMap& opacities,
                                 int depth = 0);
    static void drawBranch(QPainter& painter, const NodeLayout& parent, const NodeLayout& child,
                           const MindMapTheme& theme, int colorIndex, std::optional<Color> branchColor,
                           double containerHeight, double opacity, bool parentAtDepth1, bool parentIsRoot);
    static double containerHeight(const LayoutMap& layouts);
    static QRectF virtualSubParentBounds(const QRectF& rect, double gap);
    // The palette entry of an index, or mainColor when the palette is empty.
    static Color paletteColor(const MindMapTheme& theme, int colorIndex);
};

} // namespace mindmap
