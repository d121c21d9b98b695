#pragma once
// Default control offsets of an arrow and points of its cubic curve.
#include "mindmap_engine/src/layout/layout_engine.h"
#include "mindmap_engine/src/models/mind_map_types.h"

#include <QPointF>
#include <utility>

namespace mindmap {

class ArrowUtils {
public:
    static std::pair<Offset, Offset> calculateDefaultDeltas(const NodeLayout& source, const NodeLayout& target);
    static QPointF calculateBezierPoint(QPointF p0, QPointF p1, QPointF p2, QPointF p3, double t);
};

} // namespace mindmap
