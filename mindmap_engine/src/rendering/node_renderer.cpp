/*
 * Draws a single node into the box the layout gave it and computes where the marks in and around
 * that box lie. Drawing goes from the shape and its border through the selection ring to the
 * content, then the binding badge and the expand indicator. The content runs from top to bottom:
 * images, topic, icons, tags, each placed from the measured size of what precedes it. Nothing is
 * kept between calls, so positions agree only if callers pass the same layout, theme, depth and
 * side to the bounds methods as to drawNode.
 */
#include "mindmap_engine/src/rendering/node_renderer.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace mindmap {

namespace {

// Measured in getHyperlinkIndicatorBounds and drawn in drawContent; sharing one string keeps the
// rectangle and the drawn mark the same size.
const QString linkMark = QStringLiteral("🔗");

struct DepthColours {
    Color text;
    Color background;
    double radius;
    std::optional<Color> border;
};

// Chooses colours by depth, then lets the node's own style replace text and background. The border
// is not affected by the style: at depth 1 it is the branch colour, or mainColor if there is none.
// Deeper nodes start with a fully transparent background, which drawNode does not fill, and have
// no border.
DepthColours depthColours(const NodeData& node, const ThemeVariables& theme, int depth) {
    DepthColours c{};
    if (depth <= 0)
        c = {theme.rootColor, theme.rootBgColor, theme.rootRadius, theme.rootBorderColor};
    else if (depth == 1)
        c = {theme.mainColor, theme.mainBgColor, theme.mainRadius, node.branchColor().value_or(theme.mainColor)};
    else
        c = {theme.color, 0x00000000, 3, std::nullopt};
    if (const auto& style = node.style()) {
        if (style->color)
            c.text = *style->color;
        if (style->background)
            c.background = *style->background;
    }
    return c;
}

// The side given by the caller wins over the direction stored in the node, so a node stored as
// left but reported on the right is treated as right.
bool leftSide(const NodeData& node, std::optional<bool> isLeftSide) {
    return isLeftSide.value_or(node.direction() == LayoutDirection::left);
}

// Draws each image into its rectangle from the flow, which is relative to the content's origin. An
// image whose bitmap is absent or null gets a tinted box with a caption instead. Both cases
// receive the same thin frame.
void drawImages(QPainter& painter, const NodeData& node, const ThemeVariables& theme, QPointF origin,
                const ImageFlow& flow, const ImageMap* images) {
    const std::vector<ImageData> list = node.effectiveImages();
    // Stops at the shorter of the two lists, so neither is read past its end.
    for (std::size_t i = 0; i < list.size() && i < flow.rects.size(); ++i) {
        const QRectF rect = flow.rects[i].translated(origin);
        const ImageData& image = list[i];
        const QImage* bitmap = nullptr;
        if (images) {
            auto it = images->constFind(image.url);
            if (it != images->cend() && !it->isNull())
                bitmap = &*it;
        }
        painter.save();
        if (!bitmap) {
            painter.fillRect(rect, withAlpha(theme.bgColor, 0.3));
            const auto text = preparedText(QStringLiteral("IMG"), {12, FontWeight::w500, std::nullopt, std::nullopt},
                                    std::nullopt);
            text->draw(painter,
                      QPointF(rect.center().x() - text->width() / 2, rect.center().y() - text->height() / 2),
                      withAlpha(theme.mainColor, 0.5));
        } else if (rect.width() > 0 && rect.height() > 0) {
            const QSizeF src = bitmap->size();
            // The variable out is the size drawn in the rectangle and in is the part of the bitmap
            // used for it; both are centred below. The cases only change these two sizes.
            QSizeF out = src;
            QSizeF in = src;
            // Both scales are above zero here, because the rectangle was just checked and a
            // non-null bitmap has a size. The divisions by them below rely on that.
            const double sx = rect.width() / src.width();
            const double sy = rect.height() / src.height();
            switch (image.fit) {
            case ImageFit::fill: out = rect.size(); break;
            // The smaller scale shows the whole bitmap: 200 by 100 in a square of 100 has scales
            // 0.5 and 1, so it is drawn 100 by 50 with 25 free above and below.
            case ImageFit::contain: out = src * std::min(sx, sy); break;
            // The larger scale fills the rectangle and crops the rest: 200 by 100 in a square of
            // 100 uses scale 1, so the middle 100 by 100 of the bitmap is taken.
            case ImageFit::cover:
                out = rect.size();
                in = rect.size() / std::max(sx, sy);
                break;
            case ImageFit::fitWidth:
                out = QSizeF(rect.width(), src.height() * sx);
                // Too tall after scaling to the width, so the source is cropped by the same factor
                // and proportions hold: 100 by 400 in a square of 100 keeps its middle 100 rows.
                // The fitHeight case does the same with the axes swapped.
                if (out.height() > rect.height()) {
                    in = QSizeF(src.width(), rect.height() / sx);
                    out.setHeight(rect.height());
                }
                break;
            case ImageFit::fitHeight:
                out = QSizeF(src.width() * sy, rect.height());
                if (out.width() > rect.width()) {
                    in = QSizeF(rect.width() / sy, src.height());
                    out.setWidth(rect.width());
                }
                break;
            // No scaling: source and target have the same size, cut to the rectangle where the
            // bitmap is larger.
            case ImageFit::none:
                in = QSizeF(std::min(src.width(), rect.width()), std::min(src.height(), rect.height()));
                out = in;
                break;
            // Works like contain, but the 1.0 in the minimum keeps a small bitmap from being
            // enlarged.
            case ImageFit::scaleDown: out = src * std::min({sx, sy, 1.0}); break;
            }
            const QRectF source(QPointF((src.width() - in.width()) / 2, (src.height() - in.height()) / 2), in);
            const QRectF target(QPointF(rect.center().x() - out.width() / 2, rect.center().y() - out.height() / 2),
                                out);
            painter.setClipRect(rect, Qt::IntersectClip);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target, *bitmap, source);
        }
        // Ends the clip before the frame is drawn. The pen is centred on the rectangle's edge, so
        // half of its width lies outside and would otherwise be cut off.
        painter.restore();
        painter.save();
        painter.setPen(QPen(withAlpha(theme.mainColor, 0.3), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect);
        painter.restore();
    }
}

// Lays out the inside of the node and draws it in one pass. The topic's metrics decide where the
// icons go, and the icons decide where the tags start, so these steps cannot be reordered.
void drawContent(QPainter& painter, const NodeData& node, const NodeLayout& layout, const ThemeVariables& theme,
                 const NodeRenderer::DrawArgs& args) {
    const DepthStyle base = depthStyle(args.depth, theme);
    const TopicTextStyle style = NodeRenderer::resolveTopicTextStyle(node, theme, args.depth);
    const QRectF bounds = layout.bounds();
    const QPointF origin = bounds.topLeft() + QPointF(base.padding.left, base.padding.top);
    const double c = std::max(bounds.width() - base.padding.left - base.padding.right, 0.0);
    const double right = origin.x() + c;
    // The widest wrap is 35 times the font size less the padding: at size 16 with 10 on each side
    // that is 540. A topic 180 wide at that wrap is drawn as it is in a content width of 200; one
    // 300 wide is wrapped again at 200.
    const double widest = std::max(35 * style.spec.fontSize - base.padding.left - base.padding.right, 0.0);
    // Measuring laid the topic out at its widest wrap. Where each of those lines fits the
    // node, wrapping at the node's width breaks at the same places: the measured layout is
    // drawn, so a node keeps one layout, not two. A fixed width was measured at the node's.
    std::shared_ptr<const PreparedText> text;
    if (!(node.style() && node.style()->width)) {
        text = preparedText(node.topic(), style.spec, widest);
        // The small tolerance keeps rounding in the width calculation from forcing a second layout
        // of text that fits exactly.
        if (text->width() > c + 1e-6)
            text.reset();
    }
    if (!text)
        text = preparedText(node.topic(), style.spec, std::min(widest, c));

    // The flow is computed from the same content width, and its height moves the topic down below
    // the images.
    const ImageFlow flow = flowImages(node.effectiveImages(), c);
    drawImages(painter, node, theme, origin, flow, args.images);
    const QPointF textOrigin(origin.x(), origin.y() + flow.height);
    // Counted in QString's UTF-16 units, the unit in which the ranges below are clamped.
    const int length = static_cast<int>(node.topic().size());

    // Selection and composing backgrounds are filled before the text so that the glyphs stay on
    // top of them.
    if (args.selection && args.selectionColor) {
        if (auto range = NodeRenderer::normalizedTextRange(args.selection, length)) {
            for (const QRectF& box : text->rangeBoxes(range->start, range->end))
                painter.fillRect(box.translated(textOrigin), qcolor(*args.selectionColor));
        }
    }
    // Highlights have ranges of their own but are drawn only while a composing range is set.
    if (args.composingRange) {
        for (const ComposingHighlight& h : args.composingHighlights) {
            if (auto range = NodeRenderer::normalizedTextRange(h.range, length)) {
                for (const QRectF& box : text->rangeBoxes(range->start, range->end))
                    painter.fillRect(box.translated(textOrigin), qcolor(h.color));
            }
        }
    }
    text->draw(painter, textOrigin, qcolor(style.color));
    if (style.decoration != TextDecorationLine::none) {
        // Decorations are drawn as lines over each laid-out line's box.
        painter.save();
        // Line width is 6 percent of the font size but at least 1: size 14 gives 0.84 and is
        // raised to 1, size 32 gives 1.92.
        painter.setPen(QPen(qcolor(style.color), std::max(style.spec.fontSize * 0.06, 1.0)));
        for (const QRectF& box : text->rangeBoxes(0, length)) {
            const QRectF b = box.translated(textOrigin);
            // Underline and overline are drawn 1 inside the box; the remaining decoration goes
            // through its middle.
            const double y = style.decoration == TextDecorationLine::underline ? b.bottom() - 1
                             : style.decoration == TextDecorationLine::overline ? b.top() + 1
                                                                                 : b.center().y();
            painter.drawLine(QPointF(b.left(), y), QPointF(b.right(), y));
        }
        painter.restore();
    }
    // Underlines the text being composed, on top of the glyphs and apart from the node's own
    // decoration. An unset or empty range yields nothing here.
    if (auto range = NodeRenderer::normalizedTextRange(args.composingRange, length)) {
        painter.save();
        painter.setPen(QPen(qcolor(style.color), std::max(style.spec.fontSize * 0.06, 1.0)));
        for (const QRectF& box : text->rangeBoxes(range->start, range->end)) {
            const QRectF b = box.translated(textOrigin);
            painter.drawLine(b.bottomLeft(), b.bottomRight());
        }
        painter.restore();
    }

    const TextMetrics& m = text->metrics();
    // Finds the top of the last line by going back from the bottom: a text 60 high with a last
    // line of 20 gives 40 below its origin. A text without lines uses the origin itself and a
    // width of 0.
    const double lastTop = m.lineCount ? textOrigin.y() + m.height - m.lastLineHeight : textOrigin.y();
    const double lastWidth = m.lineCount ? m.lastLineWidth : 0;
    bool iconsOnNewLine = false;
    if (!node.icons().empty()) {
        QString joined;
        for (const QString& icon : node.icons())
            joined += icon;
        const auto icons = preparedText(joined, style.spec, std::nullopt);
        // Icons follow the last line after a gap of 5. With 180 of content width, a last line of
        // 150 and icons 40 wide would end at 195, so they move to a new line under the text.
        // Without any content width they stay put, since a new line would gain nothing.
        QPointF at(origin.x() + lastWidth + 5, lastTop);
        if (at.x() + icons->width() > right && c > 0) {
            iconsOnNewLine = true;
            at = QPointF(origin.x(), textOrigin.y() + m.height);
        }
        icons->draw(painter, at, qcolor(style.color));
    }
    if (auto link = NodeRenderer::getHyperlinkIndicatorBounds(node, layout, theme, args.depth, args.isLeftSide)) {
        const auto mark = preparedText(linkMark, style.spec, std::nullopt);
        mark->draw(painter, link->topLeft(), qcolor(style.color));
    }
    if (!node.tags().empty()) {
        // When the icons took a line of their own, the tags start one line lower; the height of
        // the topic's last line stands for that line.
        double rowTop = textOrigin.y() + m.height + (iconsOnNewLine ? m.lastLineHeight : 0) + 2;
        double x = origin.x();
        for (const TagData& tag : node.tags()) {
            const auto label = preparedText(tag.text, tagTextSpec(tag), std::nullopt);
            const double chip = label->width() + 8;
            // Starts a new row when the chip would pass the right edge: with 100 available, a chip
            // of 60 puts the next at 64, and one of 50 would end at 114. The first chip of a row
            // is never moved, however wide. A row advances by the chip height of 19.6 plus 2.
            if (x > origin.x() && x + chip > right && c > 0) {
                rowTop += 21.6;
                x = origin.x();
            }
            QPainterPath path;
            path.addRoundedRect(QRectF(x, rowTop, chip, 19.6), 3, 3);
            painter.fillPath(path, qcolor(tag.color.value_or(0xFFD6F0F8)));
            const Color textColour = tag.style && tag.style->color ? *tag.style->color : 0xFF276F86;
            label->draw(painter, QPointF(x + 4, rowTop + (19.6 - label->height()) / 2), qcolor(textColour));
            x += chip + 4;
        }
    }
}

// Fills the badge and writes the binding's label into it, in muted panel colours when the binding
// is unavailable. The binding is read only after the bounds were found, which implies that it
// exists.
void drawBindingBadge(QPainter& painter, const NodeData& node, const NodeLayout& layout, const ThemeVariables& theme,
                      int depth) {
    const auto badge = NodeRenderer::getBindingBadgeBounds(node, layout, theme, depth);
    if (!badge)
        return;
    const bool unavailable = node.binding()->unavailable;
    QPainterPath path;
    path.addRoundedRect(*badge, 4, 4);
    painter.fillPath(path, unavailable ? withAlpha(theme.panelBorderColor, 0.45) : withAlpha(theme.accentColor, 0.1));
    // Takes off the 7 on each side that getBindingBadgeBounds added around the label.
    const auto label = preparedText(node.binding()->displayLabel(), bindingTextSpec(), std::max(badge->width() - 14, 0.0),
                             false, true);
    label->draw(painter, QPointF(badge->left() + 7, badge->center().y() - label->height() / 2),
               unavailable ? withAlpha(theme.panelColor, 0.58) : qcolor(theme.accentColor));
}

// Draws the round mark for a node's children: a horizontal bar when expanded, the number of direct
// children when collapsed. The caller decides whether it is shown at all.
void drawExpandIndicator(QPainter& painter, const NodeData& node, const NodeLayout& layout,
                         const ThemeVariables& theme, int depth, bool left) {
    const QPointF centre = NodeRenderer::expandIndicatorCenter(layout, theme, depth, left);
    painter.save();
    painter.setBrush(QColor(255, 255, 255, 204));
    painter.setPen(QPen(QColor(0, 0, 0, 204), 1.4));
    painter.drawEllipse(centre, 9, 9);
    if (node.expanded()) {
        QPen pen(QColor(0, 0, 0, 204), 1.8);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.drawLine(QPointF(centre.x() - 5.94, centre.y()), QPointF(centre.x() + 5.94, centre.y()));
    } else {
        const std::size_t count = node.children().size();
        // Counts from 100 upwards are shown as 99+, and two or more characters use a smaller font,
        // so the label stays short enough for a circle of radius 9.
        const QString label = count >= 100 ? QStringLiteral("99+") : QString::number(count);
        const auto text = preparedText(label, {count < 10 ? 9.5 : 8.0, FontWeight::w700, std::nullopt, 1.0}, std::nullopt);
        text->draw(painter, QPointF(centre.x() - text->width() / 2, centre.y() - text->height() / 2),
                  QColor(0, 0, 0, 217));
    }
    painter.restore();
}

} // namespace

// Takes the font from the same topicTextSpec call that sizes the link mark, and the colour from
// depthColours, so a colour in the node's style carries over to topic, icons and mark.
TopicTextStyle NodeRenderer::resolveTopicTextStyle(const NodeData& node, const ThemeVariables& theme, int depth) {
    TopicTextStyle style;
    style.spec = topicTextSpec(node, theme, depth);
    style.color = depthColours(node, theme, depth).text;
    if (node.style() && node.style()->textDecoration)
        style.decoration = *node.style()->textDecoration;
    return style;
}

// Turns a range from the editor into one that can be drawn, or none. Negative, empty and reversed
// ranges are dropped and the rest is cut to the text: for length 5, 3 to 9 becomes 3 to 5, while 7
// to 9 collapses to nothing.
std::optional<TextRange> NodeRenderer::normalizedTextRange(std::optional<TextRange> range, int length) {
    if (!range || range->start < 0 || range->end < 0 || range->start == range->end)
        return std::nullopt;
    const int start = std::clamp(range->start, 0, length);
    const int end = std::clamp(range->end, 0, length);
    if (start >= end)
        return std::nullopt;
    return TextRange{start, end};
}

// At depth 1 the centre sits 1 outside the side edge at mid height. At other depths it lies out in
// the gap and 6 below the bottom: with nodeGapX 30, a right edge at 200 and a bottom at 80 it is
// (216, 86). The painter's culling margins depend on these offsets.
QPointF NodeRenderer::expandIndicatorCenter(const NodeLayout& layout, const ThemeVariables& theme, int depth,
                                            bool left) {
    const QRectF b = layout.bounds();
    if (depth == 1)
        return {left ? b.left() - 1 : b.right() + 1, b.center().y()};
    return {left ? b.left() - theme.nodeGapX + 14 : b.right() + theme.nodeGapX - 14, b.bottom() + 6};
}

// Gives the 18 by 18 square around the circle that drawExpandIndicator draws, so the 9 here must
// match the radius there. There is none for a node without children or at depth 0.
std::optional<QRectF> NodeRenderer::getExpandIndicatorBounds(const NodeData& node, const NodeLayout& layout,
                                                             const ThemeVariables& theme, int depth,
                                                             std::optional<bool> isLeftSide) {
    if (node.children().empty() || depth == 0)
        return std::nullopt;
    const QPointF c = expandIndicatorCenter(layout, theme, depth, leftSide(node, isLeftSide));
    return QRectF(c.x() - 9, c.y() - 9, 18, 18);
}

// Places the mark outside the node, 4 from its edge and centred in height. On the left its width
// is subtracted too: an edge at 100 and a mark 16 wide give x 80. A missing or empty link has no
// mark.
std::optional<QRectF> NodeRenderer::getHyperlinkIndicatorBounds(const NodeData& node, const NodeLayout& layout,
                                                                const ThemeVariables& theme, int depth,
                                                                std::optional<bool> isLeftSide) {
    if (!node.hyperLink() || node.hyperLink()->isEmpty())
        return std::nullopt;
    const TextMetrics m = textMeasurer().measure(linkMark, topicTextSpec(node, theme, depth), std::nullopt);
    const QRectF b = layout.bounds();
    const double x = leftSide(node, isLeftSide) ? b.left() - 4 - m.width : b.right() + 4;
    return QRectF(x, b.center().y() - m.height / 2, m.width, m.height);
}

// Places the badge inside the node, 20 high and resting on the bottom padding: a bottom at 100
// with padding 8 gives a top of 72. It is as wide as the label plus 14, but not wider than the
// content: a label of 50 gives 64, or 40 if only 40 is available.
std::optional<QRectF> NodeRenderer::getBindingBadgeBounds(const NodeData& node, const NodeLayout& layout,
                                                          const ThemeVariables& theme, int depth) {
    if (!node.binding())
        return std::nullopt;
    const Insets pad = depthStyle(depth, theme).padding;
    const QRectF b = layout.bounds();
    const double label = textMeasurer().measure(node.binding()->displayLabel(), bindingTextSpec(), std::nullopt).width;
    const double width = std::min(std::max(b.width() - pad.left - pad.right, 0.0), label + 14);
    return QRectF(b.left() + pad.left, b.bottom() - pad.bottom - 20, width, 20);
}

void NodeRenderer::drawNode(QPainter& painter, const NodeData& node, const NodeLayout& layout,
                            const ThemeVariables& theme, const DrawArgs& args) {
    // The finite test comes first because clamp would pass a NaN through; such a value counts as
    // fully opaque.
    const double opacity = std::isfinite(args.opacity) ? std::clamp(args.opacity, 0.0, 1.0) : 1.0;
    // Takes the painter as a parameter so that the same steps serve for drawing directly and
    // through drawInLayer.
    auto draw = [&](QPainter& p) {
        const QRectF bounds = layout.bounds();
        const DepthColours colours = depthColours(node, theme, args.depth);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(bounds, colours.radius, colours.radius);
        if (qAlpha(colours.background) != 0)
            p.fillPath(shape, qcolor(colours.background));
        if (args.depth <= 1 && colours.border)
            p.strokePath(shape, QPen(qcolor(*colours.border), 2));
        if (args.selected) {
            QPainterPath ring;
            // The ring lies 4 outside the box, and its corner radius is mainRadius grown by the
            // same 4.
            ring.addRoundedRect(bounds.adjusted(-4, -4, 4, 4), theme.mainRadius + 4, theme.mainRadius + 4);
            p.strokePath(ring, QPen(qcolor(theme.selectedColor), 2));
        }
        drawContent(p, node, layout, theme, args);
        drawBindingBadge(p, node, layout, theme, args.depth);
        // An expanded node shows its indicator only while hovered, a collapsed one whenever
        // indicators are enabled, since it carries the count of hidden children. Depth is not
        // tested here; the flags passed in keep it off the drawing root.
        if (!node.children().empty() &&
            ((node.expanded() && args.expandIndicatorHovered) || (!node.expanded() && args.showExpandIndicators)))
            drawExpandIndicator(p, node, layout, theme, args.depth, leftSide(node, args.isLeftSide));
        p.restore();
    };
    // A translucent node is drawn as one layer, so that its overlapping parts do not show through
    // each other. The layer extends 32 beyond the box to take in what is drawn outside it, such as
    // the selection ring.
    if (opacity < 1)
        drawInLayer(painter, layout.bounds().adjusted(-32, -32, 32, 32), opacity, draw);
    else
        draw(painter);
}

} // namespace mindmap
