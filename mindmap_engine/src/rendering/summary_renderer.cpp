/*
 * Draws a bracket beside a run of sibling subtrees, with an optional label beyond it, and reports
 * the areas both take up. The whole-map pass finds each summary's parent and depth in one tree
 * walk, then draws the summaries in list order. Drawing and both bounds queries go through the
 * same geometry step, so they agree on where a bracket lies and on when there is none. Nothing is
 * kept between calls: positions come from the layout map passed in, which must match the node
 * tree.
 */
#include "mindmap_engine/src/rendering/summary_renderer.h"

#include "mindmap_engine/src/rendering/paint_utils.h"

#include <QPainter>
#include <QHash>
#include <QPainterPath>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace mindmap {

namespace {

// Used for both measuring and drawing the label, so the box fits the text put in it.
const TextSpec labelSpec{16, FontWeight::w400, std::nullopt, 1.2};

// Margin around a node's box by depth: none for the root, 10 on each side for its children, and
// deeper down 6 vertically and nodeGapX horizontally. With nodeGapX 30, a 100 by 40 box at depth 2
// becomes 160 by 52.
QRectF wrapperBounds(const QRectF& box, int depth, const ThemeVariables& theme) {
    if (depth <= 0)
        return box;
    if (depth == 1)
        return box.adjusted(-10, -10, 10, 10);
    return box.adjusted(-theme.nodeGapX, -6, theme.nodeGapX, 6);
}

// Explicit stack: the subtree may be a long chain.
std::optional<QRectF> subtreeBounds(const NodeData& node, int depth, const LayoutMap& layouts,
                                    const ThemeVariables& theme) {
    // Without a layout for the starting node there is no area at all, whereas a descendant without
    // one is merely left out together with its subtree.
    const NodeLayout* own = layouts.find(node.id());
    if (!own)
        return std::nullopt;
    QRectF area = wrapperBounds(own->bounds(), depth, theme);
    std::vector<std::pair<const NodeData*, int>> stack{{&node, depth}};
    while (!stack.empty()) {
        // Copied, not referenced: pop_back would leave a reference dangling.
        const auto [current, d] = stack.back();
        stack.pop_back();
        // A collapsed node still counts with its own box, but its children don't widen the area.
        if (!current->expanded())
            continue;
        for (const NodePtr& child : current->children()) {
            if (const NodeLayout* layout = layouts.find(child->id())) {
                area = unite(area, wrapperBounds(layout->bounds(), d + 1, theme));
                stack.emplace_back(child.get(), d + 1);
            }
        }
    }
    return area;
}

// Mirror of labelColour: each falls back to the other's setting before the theme, so a style with
// just one of the two colours both bracket and label.
Color bracketColour(const SummaryData& s, const ThemeVariables& theme) {
    if (s.style && s.style->stroke)
        return *s.style->stroke;
    if (s.style && s.style->labelColor)
        return *s.style->labelColor;
    return theme.color;
}

Color labelColour(const SummaryData& s, const ThemeVariables& theme) {
    if (s.style && s.style->labelColor)
        return *s.style->labelColor;
    if (s.style && s.style->stroke)
        return *s.style->stroke;
    return theme.color;
}

// With rightSide, right 300, top 100 and bottom 200, the path starts at (290, 100), curves to
// (300, 110), runs down to (300, 190) and curves back to (290, 200). A separate tick then runs
// from (300, 150) to (310, 150), towards the label. On the left the same shape is mirrored through
// s.
QPainterPath bracketPath(const SummaryGeometry& g) {
    QPainterPath path;
    const double e = g.rightSide ? g.right : g.left;
    const double s = g.rightSide ? 1 : -1; // outward
    path.moveTo(e - s * 10, g.top);
    path.cubicTo(e - s * 5, g.top, e, g.top + 5, e, g.top + 10);
    path.lineTo(e, g.bottom - 10);
    path.cubicTo(e, g.bottom - 5, e - s * 5, g.bottom, e - s * 10, g.bottom);
    path.moveTo(e, g.middle);
    path.lineTo(e + s * 10, g.middle);
    return path;
}

// The box starts 20 outside the bracket's edge, 10 past the end of its tick, and is centred on the
// middle. Empty text gets a 64 by 19.2 area before padding, the height being labelSpec's 16 times
// 1.2. Text wraps at 200 less the side paddings, floored at zero for very wide padding.
QRectF labelBox(const SummaryGeometry& g, const QString& text, const ThemeVariables& theme) {
    const Insets& pad = theme.topicPadding;
    double w = 64;
    double h = 19.2;
    if (!text.isEmpty()) {
        const TextMetrics m =
            textMeasurer().measure(text, labelSpec, std::max(200 - pad.left - pad.right, 0.0));
        w = m.width;
        h = m.height;
    }
    w += pad.left + pad.right;
    h += pad.top + pad.bottom;
    const double x = g.rightSide ? g.right + 20 : g.left - 20 - w;
    return {x, g.middle - h / 2, w, h};
}

// The summaries' parents with their depths, found in one depth-first pre-order walk that
// stops once each is found; the first node of an id wins.
QHash<QString, std::pair<const NodeData*, int>> findContexts(const NodeData& root,
                                                             const std::vector<SummaryData>& summaries) {
    QHash<QString, std::pair<const NodeData*, int>> found;
    QSet<QString> wanted;
    for (const SummaryData& s : summaries)
        wanted.insert(s.parentNodeId);
    std::vector<std::pair<const NodeData*, int>> stack{{&root, 0}};
    while (!stack.empty() && !wanted.isEmpty()) {
        const auto item = stack.back();
        stack.pop_back();
        // remove succeeds once per id, so a later node with the same id can't replace the first,
        // and several summaries sharing a parent cost one lookup.
        if (wanted.remove(item.first->id()))
            found.insert(item.first->id(), item);
        const auto& children = item.first->children();
        // Pushed last to first so that the first child is popped first, which keeps the walk in
        // pre-order.
        for (std::size_t i = children.size(); i-- > 0;)
            stack.emplace_back(children[i].get(), item.second + 1);
    }
    return found;
}

} // namespace

// Start and end are inclusive child indices. Gives nothing for a range outside the children, a
// missing layout, or a bracket without height.
std::optional<SummaryGeometry> SummaryRenderer::resolveGeometry(const SummaryData& summary, const NodeData& parent,
                                                                const LayoutMap& layouts, int parentDepth,
                                                                bool parentIsNotRoot, const ThemeVariables& theme) {
    const auto count = static_cast<std::int64_t>(parent.children().size());
    if (summary.startIndex < 0 || summary.endIndex >= count || summary.endIndex < summary.startIndex)
        return std::nullopt;
    const NodeLayout* parentLayout = layouts.find(parent.id());
    if (!parentLayout)
        return std::nullopt;
    // Taken off the margined area at top and bottom. A lone leaf under the root spanning 100 to
    // 140 has the area 90 to 150, so its bracket spans 100 to 140 again; over several children the
    // bracket is drawn in further.
    const double inset = summary.startIndex == summary.endIndex ? 10 : 20;
    SummaryGeometry g;
    std::optional<QRectF> united;
    std::optional<QRectF> first;
    std::optional<QRectF> last;
    for (std::int64_t i = summary.startIndex; i <= summary.endIndex; ++i) {
        const auto area = subtreeBounds(*parent.children()[static_cast<std::size_t>(i)], parentDepth + 1, layouts, theme);
        if (!area)
            return std::nullopt;
        if (!first)
            first = area;
        last = area;
        united = united ? unite(*united, *area) : *area;
    }
    // Height comes from the first and last subtrees, while the sides come from the union, so a
    // wide subtree in the middle still pushes the bracket outwards.
    g.top = first->top() + inset;
    g.bottom = last->bottom() - inset;
    g.left = united->left();
    g.right = united->right();
    if (!std::isfinite(g.left) || !std::isfinite(g.right))
        return std::nullopt;
    if (parentIsNotRoot) {
        g.top += 10;
        g.bottom += 10;
    }
    // Negated so that NaN is rejected too.
    if (!(g.bottom > g.top))
        return std::nullopt;
    // Below the root the parent's own direction decides. For the root, or any other direction, the
    // bracket goes to the side on which the subtrees' centre lies from the parent's centre, and to
    // the left on a tie.
    if (parentIsNotRoot && parent.direction() == LayoutDirection::left)
        g.rightSide = false;
    else if (parentIsNotRoot && parent.direction() == LayoutDirection::right)
        g.rightSide = true;
    else
        g.rightSide = (g.left + g.right) / 2 > parentLayout->bounds().center().x();
    // Taken after the shift above, so tick and label stay centred on the final bracket.
    g.middle = (g.top + g.bottom) / 2;
    return g;
}

void SummaryRenderer::drawSummary(QPainter& painter, const SummaryData& summary, const NodeData& parent,
                                  const LayoutMap& layouts, const MindMapTheme& theme, bool selected, int parentDepth,
                                  bool parentIsNotRoot) {
    const ThemeVariables& v = theme.variables;
    const auto g = resolveGeometry(summary, parent, layouts, parentDepth, parentIsNotRoot, v);
    if (!g)
        return;
    const QPainterPath path = bracketPath(*g);
    // Off screen: no stroke, no text layout.
    if (const QRectF visible = visibleCanvasArea(painter); !visible.isNull()) {
        // controlPointRect encloses the curves and is cheaper than their exact bounds.
        QRectF area = path.controlPointRect().adjusted(-5, -5, 5, 5); // the glow's half width and antialiasing
        // The label lies outside the bracket's rectangle and may be on screen when the bracket
        // isn't.
        if (summary.label && !summary.label->isEmpty())
            area = unite(area, labelBox(*g, *summary.label, v).adjusted(-2, -2, 2, 2));
        if (!area.intersects(visible))
            return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    if (selected) {
        // Stroked before the bracket, which leaves 2 of its 6 units showing on either side of the
        // 2-wide line.
        QPen glow(withAlpha(v.selectedColor, 0.45), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.strokePath(path, glow);
    }
    painter.strokePath(path, QPen(qcolor(bracketColour(summary, v)), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (summary.label && !summary.label->isEmpty()) {
        const QRectF box = labelBox(*g, *summary.label, v);
        if (selected) {
            QPainterPath rounded;
            rounded.addRoundedRect(box, 4, 4);
            painter.fillPath(rounded, withAlpha(v.selectedColor, 0.12));
            painter.strokePath(rounded, QPen(withAlpha(v.selectedColor, 0.9), 1.5));
        }
        // The wrap width must equal the one in labelBox, or the lines could break differently from
        // the box measured for them.
        const auto text = preparedText(*summary.label, labelSpec,
                                std::max(200 - v.topicPadding.left - v.topicPadding.right, 0.0));
        text->draw(painter, box.topLeft() + QPointF(v.topicPadding.left, v.topicPadding.top),
                  qcolor(labelColour(summary, v)));
    }
    painter.restore();
}

void SummaryRenderer::drawAllSummaries(QPainter& painter, const std::vector<SummaryData>& summaries,
                                       const NodeData& root, const LayoutMap& layouts, const MindMapTheme& theme,
                                       const QString& selectedSummaryId) {
    if (summaries.empty())
        return;
    // Holds pointers into the tree under root, which must stay unchanged until the loop ends.
    const auto contexts = findContexts(root, summaries);
    for (const SummaryData& summary : summaries) {
        const auto context = contexts.constFind(summary.parentNodeId);
        if (context == contexts.cend())
            continue;
        // An empty selection id means nothing is selected, even if a summary's own id is empty.
        drawSummary(painter, summary, *context->first, layouts, theme,
                    !selectedSummaryId.isEmpty() && summary.id == selectedSummaryId, context->second,
                    context->second > 0);
    }
}

// Reaches 12 inwards, past the bracket's 10-wide arms, and 220 outwards for the label's gap of 20
// plus its 200 wrap limit. The height is the bracket's alone; the label isn't measured.
std::optional<QRectF> SummaryRenderer::getSummaryBounds(const SummaryData& summary, const NodeData& parent,
                                                        const LayoutMap& layouts, int parentDepth,
                                                        bool parentIsNotRoot, const MindMapTheme& theme) {
    const auto g = resolveGeometry(summary, parent, layouts, parentDepth, parentIsNotRoot, theme.variables);
    if (!g)
        return std::nullopt;
    if (g->rightSide)
        return QRectF(QPointF(g->right - 12, g->top), QPointF(g->right + 220, g->bottom));
    return QRectF(QPointF(g->left - 220, g->top), QPointF(g->left + 12, g->bottom));
}

// Measures the text passed in, not summary.label, so an empty string still yields a box of the
// default size.
std::optional<QRectF> SummaryRenderer::getSummaryLabelBounds(const SummaryData& summary, const NodeData& parent,
                                                             const LayoutMap& layouts, const MindMapTheme& theme,
                                                             const QString& text, int parentDepth,
                                                             bool parentIsNotRoot) {
    const auto g = resolveGeometry(summary, parent, layouts, parentDepth, parentIsNotRoot, theme.variables);
    if (!g)
        return std::nullopt;
    return labelBox(*g, text, theme.variables);
}

} // namespace mindmap
