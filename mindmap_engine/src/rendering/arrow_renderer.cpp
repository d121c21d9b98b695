/*
 * Turns arrows between laid-out nodes into cubic curves with heads and labels, paints them and
 * reports their bounds. Drawing and bounds both begin with computeArrowGeometry, which finds the
 * two layouts, places the control points and cuts the ends at the node borders; without both
 * layouts they draw or return nothing. Label boxes come from one helper, so painted and reported
 * positions agree. drawAllArrows leaves the selected arrow until last, while the control handles
 * are drawn by a separate call.
 */
#include "mindmap_engine/src/rendering/arrow_renderer.h"

#include "mindmap_engine/src/rendering/paint_utils.h"
#include "mindmap_engine/src/utils/arrow_utils.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace mindmap {

namespace {

// Used for both measuring and drawing, so the text fits the box computed for it.
const TextSpec labelSpec{12, FontWeight::w500, std::nullopt, std::nullopt};

QPainterPath curve(const ArrowGeometry& g) {
    QPainterPath path(g.start);
    path.cubicTo(g.control1, g.control2, g.end);
    return path;
}

// A stored NaN or infinity would spoil the pen and the bounds derived from it, so it falls back to
// the default of 2.
double strokeWidth(const ArrowData& arrow) {
    const double w = arrow.style && arrow.style->strokeWidth ? *arrow.style->strokeWidth : 2.0;
    return std::isfinite(w) ? w : 2.0;
}

QRectF labelBox(const ArrowGeometry& g, const QString& text, double minWidth) {
    // The point of the cubic at t = 0.5, with weights 1/8, 3/8, 3/8, 1/8. For start (0,0),
    // controls (0,40) and (80,40) and end (80,0) it is (40,30).
    const QPointF mid = 0.125 * g.start + 0.375 * g.control1 + 0.375 * g.control2 + 0.125 * g.end;
    const TextMetrics m = textMeasurer().measure(text, labelSpec, std::nullopt);
    // minWidth applies before the padding of 6 on each side, so a minimum of 24 gives a box at
    // least 36 wide. The height gets 3 above and below.
    const double w = std::max(m.width, minWidth) + 12;
    const double h = m.height + 6;
    return {mid.x() - w / 2, mid.y() - h / 2, w, h};
}

// Strokes with the painter's current pen and brush, so the caller sets the pen and turns the brush
// off first; a brush would fill the open V.
void drawHeads(QPainter& painter, const ArrowData& arrow, const ArrowGeometry& g) {
    auto head = [&](QPointF from, QPointF tip) {
        if (auto wings = ArrowRenderer::wingPoints(from, tip)) {
            QPainterPath v(wings->first);
            v.lineTo(tip);
            v.lineTo(wings->second);
            painter.drawPath(v);
        }
    };
    // A cubic arrives at its end along the line from the second control point, so the head follows
    // the curve. The start mirrors this with the first control point.
    head(g.control2, g.end);
    if (arrow.bidirectional)
        head(g.control1, g.start);
}

} // namespace

std::pair<Offset, Offset> ArrowRenderer::resolveArrowDeltas(const ArrowData& arrow, const NodeLayout& source,
                                                            const NodeLayout& target) {
    // Only two zero deltas count as unset. If just one is zero it is used as stored, which puts
    // that control point at the node's centre.
    if (arrow.delta1 == Offset{} && arrow.delta2 == Offset{})
        return ArrowUtils::calculateDefaultDeltas(source, target);
    return {arrow.delta1, arrow.delta2};
}

// Finds where the ray from the box centre towards target crosses the border. For a 100 by 40 box
// centred on (0,0), target (100,20) gives slope -0.2, flatter than 40/100, so the ray leaves by
// the right side at (50,10). Target (20,-40) gives slope 2 and leaves by the top at (10,-20).
QPointF ArrowRenderer::calculateEdgePoint(const QRectF& box, QPointF target) {
    const double cx = box.center().x();
    const double cy = box.center().y();
    const double w = box.width();
    const double h = box.height();
    const double dx = target.x() - cx;
    // A vertical ray would divide by almost zero below. A target on the centre itself yields the
    // top middle.
    if (std::abs(dx) < 0.000001)
        return target.y() <= cy ? QPointF(cx, cy - h / 2) : QPointF(cx, cy + h / 2);
    // y grows downwards on the canvas, so the difference is reversed to make a rising line
    // positive.
    const double slope = (cy - target.y()) / dx;
    // Steeper than the box diagonal means the ray meets the top or bottom edge before a side.
    if (std::abs(slope) > h / w) {
        if (cy - target.y() >= 0)
            return {cx + (h / 2) / slope, cy - h / 2};
        return {cx - (h / 2) / slope, cy + h / 2};
    }
    if (cx - target.x() >= 0)
        return {cx - w / 2, cy + w * slope / 2};
    return {cx + w / 2, cy - w * slope / 2};
}

std::optional<ArrowGeometry> ArrowRenderer::computeArrowGeometry(const ArrowData& arrow, const LayoutMap& layouts) {
    const NodeLayout* source = layouts.find(arrow.fromNodeId);
    const NodeLayout* target = layouts.find(arrow.toNodeId);
    if (!source || !target)
        return std::nullopt;
    const auto [d1, d2] = resolveArrowDeltas(arrow, *source, *target);
    ArrowGeometry g;
    // Control points come first because each end is cut towards its own control point, not towards
    // the other node. The curve therefore leaves the border in the direction it bends.
    g.control1 = source->bounds().center() + QPointF(d1.dx, d1.dy);
    g.control2 = target->bounds().center() + QPointF(d2.dx, d2.dy);
    g.start = calculateEdgePoint(source->bounds(), g.control1);
    g.end = calculateEdgePoint(target->bounds(), g.control2);
    return g;
}

QColor ArrowRenderer::strokeColor(const ArrowData& arrow, const MindMapTheme& theme) {
    const Color base = arrow.style && arrow.style->strokeColor ? *arrow.style->strokeColor : theme.variables.accentColor;
    double opacity = arrow.style && arrow.style->opacity ? *arrow.style->opacity : 1.0;
    if (!std::isfinite(opacity))
        opacity = 1.0;
    return withAlpha(base, opacity);
}

// A stored list is returned as it is, even when empty; the default applies only when none is set.
std::vector<double> ArrowRenderer::dashPattern(const ArrowData& arrow) {
    if (arrow.style && arrow.style->dashPattern)
        return *arrow.style->dashPattern;
    return {6, 4};
}

std::optional<std::pair<QPointF, QPointF>> ArrowRenderer::wingPoints(QPointF from, QPointF tip) {
    // Coinciding points give no direction, so there is no head to draw.
    if (std::abs(tip.x() - from.x()) < 0.000001 && std::abs(tip.y() - from.y()) < 0.000001)
        return std::nullopt;
    // Adding pi turns the direction round to point back from the tip, and the wings open 30
    // degrees to either side. From (0,0) to a tip at (100,0) they end near (89.6, 6) and (89.6,
    // -6).
    const double a = std::atan2(tip.y() - from.y(), tip.x() - from.x()) + std::numbers::pi;
    const double spread = std::numbers::pi / 6;
    return std::pair{tip + 12 * QPointF(std::cos(a - spread), std::sin(a - spread)),
                     tip + 12 * QPointF(std::cos(a + spread), std::sin(a + spread))};
}

void ArrowRenderer::drawArrow(QPainter& painter, const ArrowData& arrow, const LayoutMap& layouts,
                              const MindMapTheme& theme) {
    const auto g = computeArrowGeometry(arrow, layouts);
    if (!g)
        return;
    // Wholly off screen: skip the dash walk.
    const QRectF visible = visibleCanvasArea(painter);
    // A null area skips the test, and the arrow is drawn in any case.
    if (!visible.isNull()) {
        // The margin has to hold both the stroke and the 12-unit head wings. A width of 2 needs 3
        // and gets 14; from a width of 24 upwards the stroke decides, so 30 gives 17.
        const double reach = std::max(strokeWidth(arrow) / 2 + 2, 14.0);
        // The rectangle round the control points contains the whole curve, though it may be
        // larger, so a visible curve is not skipped.
        QRectF area = curve(*g).controlPointRect().adjusted(-reach, -reach, reach, reach);
        // The label box can reach past the curve's margin and keeps the arrow drawn while only the
        // text is in view.
        if (arrow.label && !arrow.label->isEmpty())
            area = unite(area, labelBox(*g, *arrow.label, 0));
        if (!area.intersects(visible))
            return;
    }
    QPen pen(strokeColor(arrow, theme), strokeWidth(arrow));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    // Paired with the restore at the end, so pen, brush and antialiasing do not leak into later
    // drawing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    strokeDashed(painter, curve(*g), pen, dashPattern(arrow));
    // The dash pattern was passed separately and is not part of this pen, so the heads get solid
    // lines.
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    drawHeads(painter, arrow, *g);
    // Drawn after the curve, so the nearly opaque box covers the line behind the text.
    if (arrow.label && !arrow.label->isEmpty()) {
        const ThemeVariables& v = theme.variables;
        const QRectF box = labelBox(*g, *arrow.label, 0);
        QPainterPath rounded;
        rounded.addRoundedRect(box, 4, 4);
        painter.fillPath(rounded, withAlpha(v.bgColor, 0.9));
        painter.strokePath(rounded, QPen(withAlpha(v.mainColor, 0.3), 1));
        const auto text = preparedText(*arrow.label, labelSpec, std::nullopt, true);
        text->draw(painter, QPointF(box.center().x() - text->width() / 2, box.center().y() - text->height() / 2),
                  qcolor(v.mainColor));
    }
    painter.restore();
}

void ArrowRenderer::drawSelectedArrowHighlight(QPainter& painter, const ArrowData& arrow, const LayoutMap& layouts,
                                               const MindMapTheme& theme) {
    const auto g = computeArrowGeometry(arrow, layouts);
    if (!g)
        return;
    // Wide and translucent, so it shows as a halo once the arrow itself is drawn over it.
    QPen pen(withAlpha(theme.variables.selectedColor, 0.45), 6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    strokeVisible(painter, curve(*g));
    drawHeads(painter, arrow, *g);
    painter.restore();
}

void ArrowRenderer::drawControlPoints(QPainter& painter, const ArrowData& arrow, const LayoutMap& layouts,
                                      const MindMapTheme& theme) {
    const auto g = computeArrowGeometry(arrow, layouts);
    if (!g)
        return;
    const ThemeVariables& v = theme.variables;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(withAlpha(v.mainColor, 0.3), 1));
    // The guide lines come before the handles, so the filled circles cover their ends.
    painter.drawLine(g->start, g->control1);
    painter.drawLine(g->end, g->control2);
    for (QPointF c : {g->control1, g->control2}) {
        painter.setBrush(qcolor(v.accentColor));
        painter.setPen(QPen(qcolor(v.mainColor), 2));
        painter.drawEllipse(c, 6, 6);
    }
    painter.restore();
}

void ArrowRenderer::drawAllArrows(QPainter& painter, const std::vector<ArrowData>& arrows, const LayoutMap& layouts,
                                  const MindMapTheme& theme, const QString& selectedArrowId) {
    const ArrowData* selected = nullptr;
    for (const ArrowData& arrow : arrows) {
        // An empty selectedArrowId means no selection, even if some arrow has an empty id.
        if (!selectedArrowId.isEmpty() && arrow.id == selectedArrowId) {
            selected = &arrow;
            continue;
        }
        drawArrow(painter, arrow, layouts, theme);
    }
    // Drawn after all the others so none of them crosses it, with the highlight first so that it
    // lies underneath.
    if (selected) {
        drawSelectedArrowHighlight(painter, *selected, layouts, theme);
        drawArrow(painter, *selected, layouts, theme);
    }
}

std::optional<QRectF> ArrowRenderer::getArrowBounds(const ArrowData& arrow, const LayoutMap& layouts,
                                                    const MindMapTheme& theme) {
    const auto g = computeArrowGeometry(arrow, layouts);
    if (!g)
        return std::nullopt;
    // Same margin as the visibility test in drawArrow; change the two together, or the reported
    // bounds and the culling will disagree.
    const double grow = std::max(strokeWidth(arrow) / 2 + 2, 14.0);
    QRectF area = curve(*g).controlPointRect().adjusted(-grow, -grow, grow, grow);
    if (arrow.label && !arrow.label->isEmpty())
        area = unite(area, labelBox(*g, *arrow.label, 0).adjusted(-2, -2, 2, 2));
    (void)theme;
    return area;
}

std::optional<QRectF> ArrowRenderer::getArrowLabelBounds(const ArrowData& arrow, const LayoutMap& layouts,
                                                         const MindMapTheme& theme,
                                                         const std::optional<QString>& overrideLabel) {
    (void)theme;
    const auto g = computeArrowGeometry(arrow, layouts);
    if (!g)
        return std::nullopt;
    // A given override wins even when it is empty; the stored label is used only when there is
    // none.
    const QString text = overrideLabel ? *overrideLabel : arrow.label.value_or(QString());
    // Without text the box of a single space, at least 36 wide with padding, still marks a usable
    // area at the middle of the curve.
    if (text.isEmpty())
        return labelBox(*g, QStringLiteral(" "), 24);
    return labelBox(*g, text, 0);
}

} // namespace mindmap
