/*
 * Works out where ruled lines fall under rows of text and draws them. A sample text is measured
 * first, its line box becomes a spacing and a first-line offset, and a painter filled with those
 * two values turns them into y positions for the visible area and strokes each one. Thickness,
 * snapping and culling all work from the same device pixel ratio, held at 1 or more, so they agree
 * on what one device pixel is. The painter's methods are const and keep nothing between passes.
 */
#include "pages/book/widgets/grid_line_painter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

// Gives no geometry for empty text, an invalid line or text without ink, so callers need a
// fallback of their own.
std::optional<TextRunGeometry> TextRunGeometry::measure(const QString& text, const QFont& font,
                                                        double lineHeightFactor) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid() || line.height() <= 0) {
        return std::nullopt;
    }
    const QRectF tight = QFontMetricsF(font).tightBoundingRect(text);
    if (tight.isEmpty()) {
        return std::nullopt;
    }
    // The body's layout keeps the glyphs at the top of a taller row: the extra height of the
    // line factor lies below them.
    TextRunGeometry g;
    g.lineHeight = line.height() * std::max(lineHeightFactor, 0.0);
    g.top = 0;
    // tight.bottom() counts from the baseline with y pointing down, so adding the ascent makes it
    // count from the top of the line: ascent 15 and bottom 2 give 17.
    g.textBottom = line.ascent() + tight.bottom();
    return g;
}

GridLineMetrics GridLineMetrics::resolve(bool alignToTextBottom, std::optional<double> measuredLineHeight,
                                         const QFont& font, double lineHeightFactor) {
    const std::optional<TextRunGeometry> geometry =
        TextRunGeometry::measure(QStringLiteral("行高"), font, lineHeightFactor);
    GridLineMetrics m;
    if (!geometry) {
        m.spacing = std::max(1.0, measuredLineHeight.value_or(1.0));
        m.offset = m.spacing + firstRowOffset;
        return m;
    }
    const double base = std::max(1.0, geometry->lineHeight);
    m.spacing = std::max(1.0, measuredLineHeight.value_or(base));
    // A measured pitch that differs from the estimate moves the text bottom by half the
    // difference. With base 24, pitch 30 and text bottom 18 the result is 18 + 3 = 21, and the
    // offset becomes 24. The minimum keeps the line from falling below its own row.
    const double textBottom = std::min(m.spacing, geometry->textBottom + (m.spacing - base) / 2);
    m.offset = (alignToTextBottom ? textBottom : m.spacing) + firstRowOffset;
    return m;
}

int GridLinePainter::devicePixels() const {
    const double dpr = std::max(1.0, devicePixelRatio);
    // Rounds to whole device pixels but never to none: width 1 at ratio 1.5 gives 2, and width 0.2
    // at ratio 1 still gives 1.
    return std::max(1, int(std::lround(strokeWidth * dpr)));
}

double GridLinePainter::snap(double y) const {
    const double dpr = std::max(1.0, devicePixelRatio);
    if (devicePixels() % 2 == 1) {
        // An odd thickness is centred on a pixel so that both edges land on pixel borders: at
        // ratio 1 and thickness 1, y 27 becomes 27.5 and covers 27 to 28.
        return (std::floor(y * dpr) + 0.5) / dpr;
    }
    return std::round(y * dpr) / dpr;
}

QList<double> GridLinePainter::lineYs(const QSizeF& size, const QRectF& clip) const {
    QList<double> out;
    if (!enabled || !(spacing > 0) || size.width() <= 0 || size.height() <= 0) {
        return out;
    }
    QRectF visible = clip.intersected(QRectF(QPointF(0, 0), size));
    if (visibleBoundsResolver) {
        if (const std::optional<QRectF> bounds = visibleBoundsResolver(size)) {
            visible = visible.intersected(*bounds);
        }
    }
    if (visible.left() >= visible.right() || visible.top() >= visible.bottom()) {
        return out;
    }
    const double dpr = std::max(1.0, devicePixelRatio);
    // Half the thickness plus half a device pixel, the furthest that snap() can move a line, so a
    // line whose edge only just reaches into the visible part is kept.
    const double half = devicePixels() / dpr / 2 + 0.5 / dpr;
    // Jumps straight to the first line that can show. With top 100, half 1, offset 27 and spacing
    // 24, k is 72 / 24 = 3 and the first y is 99. The lower bound of 0 prevents lines above the
    // offset.
    const double k = std::max(0.0, std::ceil((visible.top() - half - offset) / spacing));
    for (double y = offset + k * spacing; y < visible.bottom() + half && y < size.height(); y += spacing) {
        out.append(snap(y));
    }
    return out;
}

void GridLinePainter::paint(QPainter& painter, const QSizeF& size) const {
    const QRectF clip = painter.hasClipping() ? painter.clipBoundingRect() : QRectF(QPointF(0, 0), size);
    const QList<double> ys = lineYs(size, clip);
    if (ys.isEmpty()) {
        return;
    }
    // paintLine() changes pen and brush, so the caller's painter state is put back after the last
    // line.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (double y : ys) {
        paintLine(painter, y, size.width());
    }
    painter.restore();
}

void GridLinePainter::paintLine(QPainter& painter, double y, double width) const {
    const double dpr = std::max(1.0, devicePixelRatio);
    const double stroke = devicePixels() / dpr;
    QPen pen(color, stroke);
    auto dashes = [&](double on, double off) {
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Round caps reach half a stroke beyond both ends, so a gap looks one stroke shorter than
        // off. The last dash is cut at the width.
        for (double x = 0; x < width; x += on + off) {
            painter.drawLine(QPointF(x, y), QPointF(std::min(x + on, width), y));
        }
    };
    switch (pattern) {
    case GridLinePattern::solid:
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.drawLine(QPointF(0, y), QPointF(width, y));
        break;
    case GridLinePattern::longDash:
        dashes(8, 5);
        break;
    case GridLinePattern::shortDash:
        dashes(4, 3);
        break;
    case GridLinePattern::dotted: {
        const double radius = stroke / 2;
        // Dots are three strokes apart but at least 4: stroke 1 gives 4, stroke 2 gives 6. The
        // loop bounds keep whole dots inside the width.
        const double step = std::max(3 * stroke, 4.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        for (double x = radius; x <= width - radius; x += step) {
            painter.drawEllipse(QPointF(x, y), radius, radius);
        }
        break;
    }
    }
}

// visibleBoundsResolver takes no part, as std::function objects can't be compared with each other;
// a change of the resolver alone returns false.
bool GridLinePainter::shouldRepaint(const GridLinePainter& old) const {
    return enabled != old.enabled || spacing != old.spacing || offset != old.offset || color != old.color ||
           strokeWidth != old.strokeWidth || pattern != old.pattern ||
           devicePixelRatio != old.devicePixelRatio;
}
