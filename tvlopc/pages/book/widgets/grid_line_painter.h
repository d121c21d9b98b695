#pragma once
// Ruled lines under text rows, like lined paper: where the lines fall (GridLineMetrics, from a
// measured row pitch or an estimate from the font) and how one pass paints them
// (GridLinePainter), snapped to whole device pixels and limited to the visible rows. Used by
// the body's grid surface and by the grid-line preview of the settings.
#include "pages/book/utils/grid_line_config.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <functional>
#include <optional>

class QPainter;

// The line box of a one-line run of text: its height, the highest box top and the y of the
// glyphs' bottom, for a font and a line-height factor.
struct TextRunGeometry {
    double lineHeight = 0;
    double top = 0;
    double textBottom = 0;

    static std::optional<TextRunGeometry> measure(const QString& text, const QFont& font,
                                                  double lineHeightFactor);
};

struct GridLineMetrics {
    double spacing = 0; // distance between lines
    double offset = 0;  // y of the first line

    // The estimate when the live layout gave no row position: from the sample "行高" in the
    // body font, with the measured row pitch when there is one.
    static GridLineMetrics resolve(bool alignToTextBottom, std::optional<double> measuredLineHeight,
                                   const QFont& font, double lineHeightFactor);
    // The inner space at the top of the body field that the estimate adds.
    static constexpr double firstRowOffset = 3;
};

struct GridLinePainter {
    bool enabled = false;
    double spacing = 0;
    double offset = 0;
    QColor color;
    double strokeWidth = 1;
    GridLinePattern pattern = GridLinePattern::solid;
    double devicePixelRatio = 1;
    // The part of the paint area inside the enclosing viewport; none paints the whole clip.
    std::function<std::optional<QRectF>(const QSizeF&)> visibleBoundsResolver;

    // The line thickness in device pixels.
    int devicePixels() const;
    // The y a line at y is drawn at: whole device pixels, or their centres for odd thicknesses.
    double snap(double y) const;
    // The snapped y of every line crossing the visible part of a paint area.
    QList<double> lineYs(const QSizeF& size, const QRectF& clip) const;
    void paint(QPainter& painter, const QSizeF& size) const;
    // One line across the width at a snapped y, in the pattern.
    void paintLine(QPainter& painter, double y, double width) const;
    bool shouldRepaint(const GridLinePainter& old) const;
};
