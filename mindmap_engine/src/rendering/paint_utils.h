#pragma once
// Drawing pieces QPainter lacks: opacity layers, blurred glows and dashes in map units.
#include "mindmap_engine/src/models/mind_map_types.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPainterPath>
#include <QPen>
#include <QRectF>
#include <algorithm>
#include <functional>
#include <vector>

class QPainter;

namespace mindmap {

// Decoded node images by URL; owned by the caller.
using ImageMap = QHash<QString, QImage>;

QColor qcolor(Color argb);

// The smallest rectangle holding both; unlike QRectF::united, an empty rectangle still counts.
inline QRectF unite(const QRectF& a, const QRectF& b) {
    return QRectF(QPointF(std::min(a.left(), b.left()), std::min(a.top(), b.top())),
                  QPointF(std::max(a.right(), b.right()), std::max(a.bottom(), b.bottom())));
}
// The colour with its alpha replaced.
QColor withAlpha(Color argb, double alpha);
// The colour with its alpha multiplied.
QColor scaledAlpha(Color argb, double factor);

// The canvas area the painter's device shows under its transform; null without a device.
QRectF visibleCanvasArea(const QPainter& painter);

// The part of path that can show inside area. A curve wider and taller together than
// wholeUpTo is split in halves down to pieces of at most pieceSize, and the pieces whose
// control polygon lies wholly outside area are left out, so a curve far longer than the
// screen is not flattened and rasterised whole. Smaller curves and lines are kept or left
// out whole. A null area keeps everything.
QPainterPath clipPathToArea(const QPainterPath& path, const QRectF& area, double pieceSize, double wholeUpTo);

// Strokes path with the painter's pen, leaving out what cannot show on its device.
void strokeVisible(QPainter& painter, const QPainterPath& path);

// Runs draw into an offscreen layer over area (canvas units) and composes it with the opacity.
void drawInLayer(QPainter& painter, const QRectF& area, double opacity, const std::function<void(QPainter&)>& draw);

// Strokes path with pen into a small layer, blurs it with a gaussian of sigma screen pixels
// and composes it.
void strokeBlurred(QPainter& painter, const QPainterPath& path, const QPen& pen, double sigma);

// Strokes path with dashes measured in map units along its length: pattern entries alternate
// drawn and skipped lengths. A pattern that is empty, or has an entry that is not a positive
// finite number, is drawn solid.
void strokeDashed(QPainter& painter, const QPainterPath& path, const QPen& pen, const std::vector<double>& pattern);

} // namespace mindmap
