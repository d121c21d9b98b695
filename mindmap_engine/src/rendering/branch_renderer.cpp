#include "mindmap_engine/src/rendering/branch_renderer.h"

#include "mindmap_engine/src/rendering/paint_utils.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <limits>

namespace mindmap {

double BranchRenderer::containerHeight(const LayoutMap& layouts) {
    if (layouts.empty())
        return 1;
    double top = std::numeric_limits<double>::infinity();
    double bottom = -std::numeric_limits<double>::infinity();
    for (const auto& [id, layout] : layouts) {
        top = std::min(top, layout.bounds().top());
        bottom = std::max(bottom, layout.bounds().bottom());
    }
    const double height = bottom - top;
    return height > 0 ? height : 1;
}

QRectF BranchRenderer::virtualSubParentBounds(const QRectF& rect, double gap) {
    return QRectF(QPointF(rect.left() - gap, rect.top() - 6), QPointF(rect.right() + gap, rect.bottom() + 6));
}

Color BranchRenderer::paletteColor(const MindMapTheme& theme, int colorIndex) {
    if (theme.palette.empty())
        return theme.variables.mainColor;
    const auto n = static_cast<int>(theme.palette.size());
    return theme.palette[static_cast<std::size_t>(((colorIndex % n) + n) % n)];
}

void BranchRenderer::drawNodeBranches(QPainter& painter, const NodeData& parent, const LayoutMap& layouts,
                                      const MindMapTheme& theme, int colorIndex, const OpacityMap& opacities,
                                      int depth) {
    const NodeLayout* parentLayout = layouts.find(parent.id());
    if (!parentLayout)
        return;
    const double height = containerHeight(layouts);
    // Explicit stack, in the order of the recursive walk (a branch, then its subtree, then the
    // next sibling), so deep chains cannot exhaust the call stack.
    struct Pending {
        const NodeData* child;
        const NodeLayout* parentLayout;
        int index;
        int parentDepth;
    };
    std::vector<Pending> stack;
    auto pushChildren = [&](const NodeData& node, const NodeLayout* layout, int index, int nodeDepth) {
        const auto& children = node.children();
        for (std::size_t j = children.size(); j-- > 0;)
            stack.push_back({children[j].get(), layout, index + static_cast<int>(j), nodeDepth});
    };
    pushChildren(parent, parentLayout, colorIndex, depth);
    const QRectF visible = visibleCanvasArea(painter);
    const double gap = theme.variables.nodeGapX;
    while (!stack.empty()) {
        const Pending item = stack.back();
        stack.pop_back();
        const LayoutMap::Found found = layouts.findWithSubtree(item.child->id());
        if (!found.layout)
            continue;
        drawBranch(painter, *item.parentLayout, *found.layout, theme, item.index, item.child->branchColor(), height,
                   opacities.value(item.child->id(), 1.0), item.parentDepth == 1, item.parentDepth == 0);
        // The branches inside a subtree keep to its area, widened by the pen and by how far a
        // curve's second control point swings behind its parent: a 300th of the rise, in gaps.
        if (found.subtree && !visible.isNull()) {
            const double side = gap * (1 + (found.subtree->height() + 12) / 300) + 4;
            if (!found.subtree->adjusted(-side, -10, side, 10).intersects(visible))
                continue;
        }
        pushChildren(*item.child, found.layout, item.index, item.parentDepth + 1);
    }
}

void BranchRenderer::drawBranch(QPainter& painter, const NodeLayout& parent, const NodeLayout& child,
                                const MindMapTheme& theme, int colorIndex, std::optional<Color> branchColor,
                                double containerHeight, double opacity, bool parentAtDepth1, bool parentIsRoot) {
    const QRectF pb = parent.bounds();
    const QRectF cb = child.bounds();
    const bool right = cb.center().x() > pb.center().x();
    // The curve's points first: most branches of a large map are off screen, and those are
    // left before a path or pen is made.
    QPointF from;
    QPointF control1;
    QPointF control2;
    QPointF to;
    std::optional<QPointF> lineEnd;
    if (parentIsRoot) {
        const double h = containerHeight > 0 ? containerHeight : 1;
        const double startY = pb.center().y();
        const double endY = cb.center().y();
        const double dy = std::abs(endY - startY);
        const double w = pb.width();
        const double o = w / 10 + (1 - dy / h) * 0.25 * (w / 2);
        const double startX = pb.center().x() + (right ? o : -o);
        from = QPointF(startX, startY);
        control1 = QPointF(startX, endY); // the quadratic curve's one control point
        to = QPointF(right ? cb.left() : cb.right(), endY);
    } else {
        const double g = theme.variables.nodeGapX;
        const QRectF p = parentAtDepth1 ? pb : virtualSubParentBounds(pb, g);
        const QRectF c = virtualSubParentBounds(cb, g);
        const double startY = parentAtDepth1 ? p.center().y() : p.bottom();
        const double endY = c.bottom();
        const double dy = std::abs(startY - endY);
        const double s = right ? p.right() : p.left();
        const double out = right ? 1 : -1;
        from = QPointF(s - out * g, startY);
        control1 = QPointF(s, startY);
        control2 = QPointF(s - out * dy / 300 * g, endY);
        to = QPointF(s + out * g, endY);
        lineEnd = QPointF(right ? c.right() - g : c.left() + g, endY);
    }
    const QRectF visible = visibleCanvasArea(painter);
    if (!visible.isNull()) {
        // The control points hold the curve, the line ends at its last point.
        QRectF box = unite(QRectF(from, from), QRectF(control1, control1));
        box = unite(box, QRectF(to, to));
        if (!parentIsRoot)
            box = unite(unite(box, QRectF(control2, control2)), QRectF(*lineEnd, *lineEnd));
        if (!box.adjusted(-2, -2, 2, 2).intersects(visible))
            return;
    }
    QPainterPath path(from);
    if (parentIsRoot) {
        path.quadTo(control1, to);
    } else {
        path.cubicTo(control1, control2, to);
        path.lineTo(*lineEnd);
    }
    const Color colour = branchColor.value_or(paletteColor(theme, colorIndex));
    QPen pen(scaledAlpha(colour, std::isfinite(opacity) ? opacity : 1.0), 2);
    pen.setCapStyle(Qt::RoundCap);
    // The curve meets its line along one tangent: the join never shows, and round joins let
    // the engine's own rasteriser take the stroke.
    pen.setJoinStyle(Qt::RoundJoin);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(pen);
    strokeVisible(painter, path);
    painter.restore();
}

} // namespace mindmap
