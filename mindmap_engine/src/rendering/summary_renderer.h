/*
 * Declares drawing and measuring of summary brackets as static functions without state: the tree
 * node, the layouts and the theme come in with each call, so nothing is remembered between paints.
 * Bounds and geometry are returned as optionals, so callers must cope with a summary that yields
 * none.
 */
#pragma once
// Curly brackets beside a run of consecutive children, with an optional label.
#include "mindmap_engine/src/layout/layout_engine.h"

#include <QRectF>
#include <optional>
#include <vector>

class QPainter;

namespace mindmap {

// All fields are plain numbers that start at zero, so a default value describes an empty bracket
// on the right side.
struct SummaryGeometry {
    double left = 0;
    double right = 0;
    double top = 0;
    double bottom = 0;
    double middle = 0;
    bool rightSide = true;
};

class SummaryRenderer {
public:
    // Takes the root only, whereas the calls for a single summary expect their caller to supply
    // the parent node, its depth and whether it differs from the root.
    static void drawAllSummaries(QPainter& painter, const std::vector<SummaryData>& summaries, const NodeData& root,
                                 const LayoutMap& layouts, const MindMapTheme& theme,
                                 const QString& selectedSummaryId);
    static void drawSummary(QPainter& painter, const SummaryData& summary, const NodeData& parent,
                            const LayoutMap& layouts, const MindMapTheme& theme, bool selected, int parentDepth,
                            bool parentIsNotRoot);
    static std::optional<QRectF> getSummaryBounds(const SummaryData& summary, const NodeData& parent,
                                                  const LayoutMap& layouts, int parentDepth, bool parentIsNotRoot,
                                                  const MindMapTheme& theme);
    static std::optional<QRectF> getSummaryLabelBounds(const SummaryData& summary, const NodeData& parent,
                                                       const LayoutMap& layouts, const MindMapTheme& theme,
                                                       const QString& text, int parentDepth, bool parentIsNotRoot);
    static std::optional<SummaryGeometry> resolveGeometry(const SummaryData& summary, const NodeData& parent,
                                                          const LayoutMap& layouts, int parentDepth,
                                                          bool parentIsNotRoot, const ThemeVariables& theme);
};

} // namespace mindmap
