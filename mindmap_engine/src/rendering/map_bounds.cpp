/*
 * Finds the area a document's drawing can take by uniting boxes: first those of the laid-out
 * nodes, then those of their link and expand marks, the arrows and the summaries, as the renderer
 * classes report them. The tree is walked once beforehand, so that an id leads to its node and
 * depth. The result has a small border, or is empty when there is no root node or no layout.
 */
#include "mindmap_engine/src/rendering/map_bounds.h"

#include "mindmap_engine/src/rendering/arrow_renderer.h"
#include "mindmap_engine/src/rendering/node_renderer.h"
#include "mindmap_engine/src/rendering/paint_utils.h"
#include "mindmap_engine/src/rendering/summary_renderer.h"

#include <QHash>

namespace mindmap {

namespace {

QRectF grown(const QRectF& r, double by) { return r.adjusted(-by, -by, by, by); }

} // namespace

QRectF calculateMindMapBounds(const MindMapData& data, const LayoutMap& layouts, bool showExpandIndicators) {
    if (layouts.empty() || !data.nodeData)
        return {};
    // Every node of the document with its depth, collapsed subtrees included.
    QHash<QString, std::pair<const NodeData*, int>> nodes;
    std::vector<std::pair<const NodeData*, int>> stack{{data.nodeData.get(), 0}};
    while (!stack.empty()) {
        const auto item = stack.back();
        stack.pop_back();
        nodes.insert(item.first->id(), item);
        for (const NodePtr& child : item.first->children())
            stack.emplace_back(child.get(), item.second + 1);
    }
    // Starts from a laid-out box, not a default rectangle at the origin; front() relies on the
    // check above that layouts is not empty.
    QRectF rect = layouts.entries().front().second.bounds();
    for (const auto& [id, layout] : layouts)
        rect = unite(rect, layout.bounds());
    const NodeLayout* rootLayout = layouts.find(data.nodeData->id());
    const ThemeVariables& theme = data.theme.variables;
    for (const auto& [id, layout] : layouts) {
        auto it = nodes.constFind(id);
        // A layout whose id is not in the document still counts with its box, but has no marks to
        // add.
        if (it == nodes.cend())
            continue;
        const NodeData& node = *it->first;
        const int depth = it->second;
        // The side follows from the centres; the node's own direction decides only when the root
        // has no layout.
        const bool left = rootLayout ? layout.bounds().center().x() < rootLayout->bounds().center().x()
                                     : node.direction() == LayoutDirection::left;
        if (showExpandIndicators) {
            if (auto square = NodeRenderer::getExpandIndicatorBounds(node, layout, theme, depth, left))
                rect = unite(rect, grown(*square, 2));
        }
        if (auto link = NodeRenderer::getHyperlinkIndicatorBounds(node, layout, theme, depth, left))
            rect = unite(rect, grown(*link, 2));
    }
    for (const ArrowData& arrow : data.arrows) {
        if (auto area = ArrowRenderer::getArrowBounds(arrow, layouts, data.theme))
            rect = unite(rect, grown(*area, 2));
    }
    for (const SummaryData& summary : data.summaries) {
        auto it = nodes.constFind(summary.parentNodeId);
        if (it == nodes.cend())
            continue;
        if (auto area = SummaryRenderer::getSummaryBounds(summary, *it->first, layouts, it->second, it->second > 0,
                                                          data.theme))
            rect = unite(rect, grown(*area, 2));
    }
    // A mark ending at x = 105 was already grown to 107 and now gives 109, while a node box ending
    // there gives 107.
    return grown(rect, 2);
}

} // namespace mindmap
