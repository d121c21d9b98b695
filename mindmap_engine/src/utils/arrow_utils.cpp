/*
 * Derives an arrow's two default control offsets from the rectangles of its end nodes, and
 * evaluates the cubic curve for a given parameter. Both functions depend on their arguments alone.
 */
#include "mindmap_engine/src/utils/arrow_utils.h"

#include <algorithm>
#include <cmath>

namespace mindmap {

std::pair<Offset, Offset> ArrowUtils::calculateDefaultDeltas(const NodeLayout& source, const NodeLayout& target) {
    const QRectF a = source.bounds();
    const QRectF b = target.bounds();
    const double dx = b.center().x() - a.center().x();
    const double dy = b.center().y() - a.center().y();
    const double d = std::hypot(dx, dy);
    // Three tenths of the centre distance, kept within 50 to 200: a distance of 400 gives 120, one
    // of 1000 gives 200.
    const double c = std::max(std::min(0.3 * d, 200.0), 50.0);
    // Close nodes get two offsets to the same side, so the curve bows outward.
    if (d < 150) {
        const double s = dx >= 0 ? 1 : -1;
        return {{s * 200, 0}, {s * 200, 0}};
    }
    const double sx = dx > 0 ? 1 : -1;
    const double sy = dy > 0 ? 1 : -1;
    // Clearly horizontal: dx 300 against dy 100 passes, as 300 exceeds 150.
    if (std::abs(dx) > 1.5 * std::abs(dy))
        return {{sx * (a.width() / 2 + c), 0}, {-sx * (b.width() / 2 + c), 0}};
    if (std::abs(dy) > 1.5 * std::abs(dx))
        return {{0, sy * (a.height() / 2 + c)}, {0, -sy * (b.height() / 2 + c)}};
    const double angle = std::atan2(dy, dx);
    const double c2 = 0.7 * c;
    return {{a.width() / 2 * std::cos(angle) + sx * c2, a.height() / 2 * std::sin(angle) + sy * c2},
            {-b.width() / 2 * std::cos(angle) - sx * c2, -b.height() / 2 * std::sin(angle) - sy * c2}};
}

QPointF ArrowUtils::calculateBezierPoint(QPointF p0, QPointF p1, QPointF p2, QPointF p3, double t) {
    const double u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

} // namespace mindmap
