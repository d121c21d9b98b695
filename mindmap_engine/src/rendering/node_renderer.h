/*
 * Paints one node and answers geometry questions about it without keeping state: the methods are
 * static, so what varies between calls arrives as the node, its layout, the theme and the
 * arguments. The bounds queries need no painter and can run apart from drawing. They take depth
 * separately from DrawArgs, so a caller should pass both the same value for the answers to agree
 * with what was drawn.
 */
#pragma once
// Draws one node inside its laid-out rectangle and answers where its outside marks lie.
#include "mindmap_engine/src/layout/layout_engine.h"
#include "mindmap_engine/src/rendering/paint_utils.h"

#include <QList>
#include <QRectF>
#include <optional>

class QPainter;

namespace mindmap {

// Equality compares the ends as stored: {2, 5} and {5, 2} differ.
struct TextRange {
    int start = 0;
    int end = 0;
    bool operator==(const TextRange&) const = default;
};

// A part of an input method's composition that it highlights (its active segment), in the
// colour it gave.
struct ComposingHighlight {
    TextRange range;
    // ARGB with zero alpha, so fully transparent until set.
    Color color = 0;
    bool operator==(const ComposingHighlight&) const = default;
};

struct TopicTextStyle {
    TextSpec spec;
    Color color = 0xFF000000;
    TextDecorationLine decoration = TextDecorationLine::none;
};

class NodeRenderer {
public:
    struct DrawArgs {
        bool selected = false;
        int depth = 0;
        double opacity = 1;
        // Borrowed from the caller, so the map must outlive the draw call.
        const ImageMap* images = nullptr;
        // Unset is a third state, distinct from false.
        std::optional<bool> isLeftSide{};
        bool expandIndicatorHovered = false;
        bool showExpandIndicators = true;
        std::optional<TextRange> composingRange{};
        QList<ComposingHighlight> composingHighlights{};
        std::optional<TextRange> selection{};
        std::optional<Color> selectionColor{};
    };
    static void drawNode(QPainter& painter, const NodeData& node, const NodeLayout& layout,
                         const ThemeVariables& theme, const DrawArgs& args);
    static TopicTextStyle resolveTopicTextStyle(const NodeData& node, const ThemeVariables& theme, int depth);
    static std::optional<QRectF> getExpandIndicatorBounds(const NodeData& node, const NodeLayout& layout,
                                                          const ThemeVariables& theme, int depth,
                                                          std::optional<bool> isLeftSide);
    static std::optional<QRectF> getHyperlinkIndicatorBounds(const NodeData& node, const NodeLayout& layout,
                                                             const ThemeVariables& theme, int depth,
                                                             std::optional<bool> isLeftSide);
    static std::optional<QRectF> getBindingBadgeBounds(const NodeData& node, const NodeLayout& layout,
                                                       const ThemeVariables& theme, int depth);
    // The side must be settled first: unlike the bounds queries, this takes no unset side and
    // cannot answer with none.
    static QPointF expandIndicatorCenter(const NodeLayout& layout, const ThemeVariables& theme, int depth, bool left);
    static std::optional<TextRange> normalizedTextRange(std::optional<TextRange> range, int length);
};

} // namespace mindmap
