/*
 * Draws relation lines around the node boxes and finds room for their labels. ObstacleRouter
 * builds a grid from the edges and centres of all grown boxes, marks the segments inside them as
 * blocked, and route() tries a straight line before it searches that grid with MinQueue.
 * placeLabels() works on the finished routes, so these must be set first: it samples points along
 * each path and takes the first spot that collides with nothing. Both stages rest on
 * characterGraphSegmentIntersectsRect(), for which touching an edge is not a hit.
 */
#include "pages/book/characters/utils/character_graph_router.h"

#include <QLineF>
#include <algorithm>
#include <cmath>
#include <limits>

namespace CharacterGraphRouting {

// Binary heap insert: larger parents move down into the free slot until the entry fits, and the
// entry is written once at the end. On equal priority the parent stays above.
void MinQueue::add(int index, double priority, double cost) {
    const Entry entry{index, priority, cost};
    std::size_t f = _entries.size();
    _entries.push_back(entry);
    while (f > 0) {
        const std::size_t parent = (f - 1) / 2;
        if (!(entry.priority < _entries[parent].priority)) {
            break;
        }
        _entries[f] = _entries[parent];
        f = parent;
    }
    _entries[f] = entry;
}

// Needs a non-empty queue. The last entry fills the gap at the root: the smaller child moves up
// while it is below that entry's priority.
MinQueue::Entry MinQueue::removeFirst() {
    const Entry root = _entries.front();
    const Entry last = _entries.back();
    _entries.pop_back();
    if (_entries.empty()) {
        return root;
    }
    std::size_t a = 0;
    const std::size_t n = _entries.size();
    while (true) {
        std::size_t child = 2 * a + 1;
        if (child >= n) {
            break;
        }
        if (child + 1 < n && _entries[child + 1].priority < _entries[child].priority) {
            ++child;
        }
        if (_entries[child].priority >= last.priority) {
            break;
        }
        _entries[a] = _entries[child];
        a = child;
    }
    _entries[a] = last;
    return root;
}

// The constructor and ports() both take their lines from here, so the same rectangle gives
// bit-identical coordinates; index() depends on that, as it looks them up exactly.
ObstacleRouter::Lines ObstacleRouter::grownLines(const QRectF& rect) {
    const double left = rect.left() - clearance;
    const double right = rect.right() + clearance;
    const double top = rect.top() - clearance;
    const double bottom = rect.bottom() + clearance;
    return {left, (left + right) / 2, right, top, (top + bottom) / 2, bottom};
}

ObstacleRouter::ObstacleRouter(const QList<CharacterGraphNodeRef>& nodes, const QSizeF& canvasSize)
    : _nodes(nodes) {
    std::vector<Lines> obstacles;
    obstacles.reserve(nodes.size());
    // The canvas borders are grid lines too, which gives routes a way around the outermost boxes.
    _xs = {0.0, canvasSize.width()};
    _ys = {0.0, canvasSize.height()};
    for (const CharacterGraphNodeRef& node : nodes) {
        const Lines l = grownLines(node->rect);
        obstacles.push_back(l);
        _xs.insert(_xs.end(), {l.left, l.centerX, l.right});
        _ys.insert(_ys.end(), {l.top, l.centerY, l.bottom});
    }
    // Sorting and removing repeats must come before the index maps: neighbours in the grid have to
    // be neighbours in space, and each coordinate needs one index.
    for (std::vector<double>* axis : {&_xs, &_ys}) {
        std::sort(axis->begin(), axis->end());
        axis->erase(std::unique(axis->begin(), axis->end()), axis->end());
    }
    for (int i = 0; i < int(_xs.size()); ++i) {
        _xIndex.insert(_xs[i], i);
    }
    for (int i = 0; i < int(_ys.size()); ++i) {
        _yIndex.insert(_ys[i], i);
    }
    const int columns = int(_xs.size());
    // A cell stands for the segment that starts at its grid point: to the right neighbour in
    // _horizontal, to the one below in _vertical. 1 means usable.
    _horizontal.assign(_xs.size() * _ys.size(), 1);
    _vertical.assign(_xs.size() * _ys.size(), 1);
    // Segments strictly inside a grown box are blocked; its outline stays usable.
    for (const Lines& o : obstacles) {
        const int c0 = _xIndex.value(o.left);
        const int c1 = _xIndex.value(o.right);
        const int r0 = _yIndex.value(o.top);
        const int r1 = _yIndex.value(o.bottom);
        for (int r = r0; r <= r1; ++r) {
            for (int c = c0; c <= c1; ++c) {
                const int i = r * columns + c;
                // For a box on columns 1 to 3 and rows 1 to 3 this blocks the horizontal segments
                // of row 2 from columns 1 and 2, and below it the vertical ones of column 2 from
                // rows 1 and 2. The ports on the outline stay reachable from outside.
                if (r0 < r && r < r1 && c < c1) {
                    _horizontal[i] = 0;
                }
                if (c0 < c && c < c1 && r < r1) {
                    _vertical[i] = 0;
                }
            }
        }
    }
}

int ObstacleRouter::index(double x, double y) const {
    // QMap::value gives 0 for an unknown key, so a coordinate that is no grid line would silently
    // land on the first row or column.
    return _yIndex.value(y) * int(_xs.size()) + _xIndex.value(x);
}

QPointF ObstacleRouter::point(int i) const {
    const int columns = int(_xs.size());
    return {_xs[i % columns], _ys[i / columns]};
}

QList<int> ObstacleRouter::ports(const QRectF& rect) const {
    // The rectangle must be that of a node given to the constructor, or its lines are not in the
    // grid. The ports are the middles of the grown box's four sides.
    const Lines l = grownLines(rect);
    return {index(l.left, l.centerY), index(l.centerX, l.top), index(l.right, l.centerY),
            index(l.centerX, l.bottom)};
}

QPointF ObstacleRouter::exitPoint(const QRectF& rect, const QPointF& target) {
    const QPointF c = rect.center();
    const QPointF v = target - c;
    // With the target on the centre there is no direction to follow, so the middle of the right
    // side is used.
    if (std::hypot(v.x(), v.y()) < 0.001) {
        return {rect.right(), c.y()};
    }
    const double inf = std::numeric_limits<double>::infinity();
    const double tx = std::abs(v.x()) >= 0.001 ? (rect.width() / 2) / std::abs(v.x()) : inf;
    const double ty = std::abs(v.y()) >= 0.001 ? (rect.height() / 2) / std::abs(v.y()) : inf;
    // The side reached first wins. For a 100 by 40 box centred on (0, 0) and the target (200, 40),
    // tx is 0.25 and ty is 0.5, so the line leaves at (50, 10).
    return c + v * std::min(tx, ty);
}

namespace {

double routeCross(const QPointF& a, const QPointF& b) {
    return a.x() * b.y() - a.y() * b.x();
}

// Keeps only the corners, the start and the end of an orthogonal path.
QList<QPointF> routeSimplifyRoute(const QList<QPointF>& points) {
    QList<QPointF> out;
    for (const QPointF& p : points) {
        // Near-identical points are dropped first, since a step of no length has no direction for
        // the test below.
        if (!out.isEmpty() && std::hypot(p.x() - out.last().x(), p.y() - out.last().y()) < 0.01) {
            continue;
        }
        while (out.size() >= 2) {
            const QPointF last = out[out.size() - 1];
            const QPointF before = out[out.size() - 2];
            const QPointF a = last - before;
            const QPointF b = p - last;
            // Stops at a real corner or where the path turns back on itself; otherwise the middle
            // point is redundant. (0,0), (10,0), (20,0), (20,5) becomes (0,0), (20,0), (20,5).
            if (std::abs(routeCross(a, b)) > 0.01 || QPointF::dotProduct(a, b) < 0) {
                break;
            }
            out.removeLast();
        }
        out.append(p);
    }
    return out;
}

} // namespace

QList<QPointF> ObstacleRouter::route(const CharacterGraphNode& from, const CharacterGraphNode& to) const {
    // Nodes are told apart by address, here and in the loop below, so callers must pass the
    // router's own node objects and not copies. A node related to itself gets a fixed loop from
    // its right side over the corner to its top.
    if (&from == &to) {
        const QRectF r = from.rect;
        const QPointF centreRight(r.right(), r.center().y());
        const QPointF topCentre(r.center().x(), r.top());
        return {centreRight, centreRight + QPointF(loopSize, 0),
                QPointF(r.right() + loopSize, r.top() - loopSize), topCentre + QPointF(0, -loopSize),
                topCentre};
    }
    const QPointF start = exitPoint(from.rect, to.rect.center());
    const QPointF end = exitPoint(to.rect, from.rect.center());
    bool clear = true;
    for (const CharacterGraphNodeRef& node : _nodes) {
        // The line starts and ends on these two boxes, so they would always count as obstacles.
        if (node.get() == &from || node.get() == &to) {
            continue;
        }
        const QRectF grown =
            node->rect.adjusted(-straightClearance, -straightClearance, straightClearance, straightClearance);
        if (characterGraphSegmentIntersectsRect(start, end, grown)) {
            clear = false;
            break;
        }
    }
    if (clear) {
        return {start, end};
    }

    // A* over the grid, cost = path length, estimate = Manhattan distance to a target port.
    QList<int> sources;
    for (int p : ports(from.rect)) {
        if (!sources.contains(p)) {
            sources.append(p);
        }
    }
    const QList<int> targetList = ports(to.rect);
    std::vector<QPointF> targetPoints;
    for (int t : targetList) {
        targetPoints.push_back(point(t));
    }
    // On a grid no path is shorter than the Manhattan distance, so the estimate never exceeds the
    // true remaining cost and the first target taken from the queue has a shortest path.
    auto estimate = [&](int i) {
        const QPointF p = point(i);
        double best = std::numeric_limits<double>::infinity();
        for (const QPointF& t : targetPoints) {
            best = std::min(best, std::abs(p.x() - t.x()) + std::abs(p.y() - t.y()));
        }
        return best;
    };
    const int columns = int(_xs.size());
    const int rows = int(_ys.size());
    std::vector<double> cost(_horizontal.size(), std::numeric_limits<double>::infinity());
    std::vector<int> previous(_horizontal.size(), -1);
    MinQueue queue;
    // All ports start at cost 0, so the search itself picks the side of the box to leave from.
    for (int s : sources) {
        cost[s] = 0;
        queue.add(s, estimate(s), 0);
    }
    int reached = -1;
    while (!queue.isEmpty()) {
        const MinQueue::Entry e = queue.removeFirst();
        // A point that gets cheaper is queued again while its old entry stays. The old entry's
        // cost no longer matches, and it is skipped here.
        if (e.cost != cost[e.index]) {
            continue;
        }
        if (targetList.contains(e.index)) {
            reached = e.index;
            break;
        }
        const int c = e.index % columns;
        const int r = e.index / columns;
        auto visit = [&](int next, double length) {
            const double newCost = cost[e.index] + length;
            // Strictly less, so among equal paths the first one found stays and a point is not
            // queued again for nothing.
            if (newCost < cost[next]) {
                cost[next] = newCost;
                previous[next] = e.index;
                queue.add(next, estimate(next) + newCost, newCost);
            }
        };
        // A segment is stored at its left or upper end, so moving left or up reads the neighbour's
        // cell, while moving right or down reads the current one. The border test comes first and
        // keeps the index in range.
        if (c > 0 && _horizontal[e.index - 1]) {
            visit(e.index - 1, _xs[c] - _xs[c - 1]);
        }
        if (c + 1 < columns && _horizontal[e.index]) {
            visit(e.index + 1, _xs[c + 1] - _xs[c]);
        }
        if (r > 0 && _vertical[e.index - columns]) {
            visit(e.index - columns, _ys[r] - _ys[r - 1]);
        }
        if (r + 1 < rows && _vertical[e.index]) {
            visit(e.index + columns, _ys[r + 1] - _ys[r]);
        }
    }
    // No way through gives an empty path; placeLabels() skips edges with fewer than two points.
    if (reached < 0) {
        return {};
    }
    QList<QPointF> grid;
    // Sources keep previous at -1, which ends the walk back.
    for (int i = reached; i >= 0; i = previous[i]) {
        grid.prepend(point(i));
    }
    QList<QPointF> path;
    path.reserve(grid.size() + 2);
    // The grid path runs between ports outside the boxes. A port lies on a centre line, so these
    // two points extend it straight to the box's real side.
    path.append(exitPoint(from.rect, grid.first()));
    path.append(grid);
    path.append(exitPoint(to.rect, grid.last()));
    return routeSimplifyRoute(path);
}

PathSample samplePath(const QList<QPointF>& points, double fraction) {
    double total = 0;
    for (int i = 1; i < points.size(); ++i) {
        total += QLineF(points[i - 1], points[i]).length();
    }
    // The fraction is measured along the whole length. For (0,0), (10,0), (10,10) and 0.75, s
    // starts at 15, the first segment uses up 10, and the result is (10, 5) with direction (0, 1).
    double s = total * fraction;
    for (int i = 1; i < points.size(); ++i) {
        const QPointF a = points[i - 1];
        const QPointF b = points[i];
        const double c = QLineF(a, b).length();
        if (s <= c && c > 0) {
            return {a + (b - a) * (s / c), (b - a) / c};
        }
        s -= c;
    }
    // Only rounding gets here.
    if (points.size() >= 2) {
        const QPointF a = points[points.size() - 2];
        const QPointF b = points.last();
        const double c = QLineF(a, b).length();
        if (c > 0) {
            return {b, (b - a) / c};
        }
    }
    // Without a usable last segment the direction is a fixed unit vector, so callers can still
    // derive a normal from it.
    return {points.isEmpty() ? QPointF() : points.last(), QPointF(1, 0)};
}

namespace {

// Tried in this order, so the middle of the line is only the third choice.
constexpr double routeLabelFractions[] = {0.72, 0.62, 0.5, 0.82};
constexpr double routeLabelGap = 7;

// Strict on both axes: rectangles that only touch do not overlap.
bool routeOverlaps(const QRectF& a, const QRectF& b) {
    return a.right() > b.left() && b.right() > a.left() && a.bottom() > b.top() && b.bottom() > a.top();
}

bool routeContainsHalfOpen(const QRectF& r, const QPointF& p) {
    return r.left() <= p.x() && p.x() < r.right() && r.top() <= p.y() && p.y() < r.bottom();
}

QRectF routeGrownBy(const QRectF& r, double d) {
    return r.adjusted(-d, -d, d, d);
}

} // namespace

void placeLabels(QList<CharacterGraphRelation>& relations, const QList<CharacterGraphNodeRef>& nodes,
                 const CharacterGraphMeasure& measure, const QSizeF& canvasSize) {
    // Labels are placed greedily: earlier relations choose first and later ones must keep clear of
    // them. If no fraction works, the edge's label fields stay as they were.
    const QRectF canvas(QPointF(0, 0), canvasSize);
    QList<QRectF> placed;
    for (int ri = 0; ri < relations.size(); ++ri) {
        for (CharacterGraphEdge& edge : relations[ri].edges) {
            if (edge.label.isEmpty() || edge.points.size() < 2) {
                continue;
            }
            const QSizeF text = measure(edge.label, CharacterRelationGraphLayout::labelTextMaxWidth, true);
            const double w = text.width() + 22;
            const double h = text.height() + 6;
            for (double fraction : routeLabelFractions) {
                const PathSample sample = samplePath(edge.points, fraction);
                const QPointF d = sample.direction;
                const QPointF n(-d.y(), d.x());
                // Half the box's extent across the line plus the gap, so the box clears the line
                // at any angle. A box of 60 by 20 moves 17 from a horizontal line and 37 from a
                // vertical one. The side follows from the direction of the path.
                const double l = (std::abs(d.y()) * w + std::abs(d.x()) * h) / 2 + routeLabelGap;
                const QPointF c = sample.point + n * l;
                const QRectF box(c.x() - w / 2, c.y() - h / 2, w, h);
                if (!routeContainsHalfOpen(canvas, box.topLeft()) ||
                    !routeContainsHalfOpen(canvas, box.bottomRight())) {
                    continue;
                }
                auto refused = [&] {
                    for (const CharacterGraphNodeRef& node : nodes) {
                        // Tests the straight link from the anchor on the line to the label's
                        // centre, which must not cross a node or a label already placed.
                        if (characterGraphSegmentIntersectsRect(sample.point, c,
                                                                routeGrownBy(node->rect, 2))) {
                            return true;
                        }
                    }
                    for (const QRectF& other : placed) {
                        if (characterGraphSegmentIntersectsRect(sample.point, c, routeGrownBy(other, 3))) {
                            return true;
                        }
                    }
                    for (const CharacterGraphNodeRef& node : nodes) {
                        // Now the box itself is tested, against the node's hitRect and with a
                        // wider margin than the link had.
                        if (routeOverlaps(box, routeGrownBy(node->hitRect, 8))) {
                            return true;
                        }
                    }
                    for (const QRectF& other : placed) {
                        if (routeOverlaps(box, routeGrownBy(other, 6))) {
                            return true;
                        }
                    }
                    const QRectF lineClear = routeGrownBy(box, 2);
                    for (int oi = 0; oi < relations.size(); ++oi) {
                        if (oi == ri) {
                            continue;
                        }
                        // The first edge stands for the whole relation here, so each relation in
                        // the list must have at least one edge.
                        const QList<QPointF>& path = relations[oi].edges.first().points;
                        for (int s = 1; s < path.size(); ++s) {
                            if (characterGraphSegmentIntersectsRect(path[s - 1], path[s], lineClear)) {
                                return true;
                            }
                        }
                    }
                    return false;
                };
                if (refused()) {
                    continue;
                }
                edge.labelRect = box;
                edge.labelDirection = d;
                edge.labelAnchor = sample.point;
                // Recorded at once, so the next edges, also those of the same relation, avoid this
                // label.
                placed.append(box);
                break;
            }
        }
    }
}

} // namespace CharacterGraphRouting

// Clips the segment against each axis in turn and keeps the part from t0 to t1 that lies within
// both. From (0,5) to (10,5) with a rectangle of x 4 to 6 and y 0 to 10, x leaves 0.4 to 0.6 and y
// removes nothing, so they intersect.
bool characterGraphSegmentIntersectsRect(const QPointF& a, const QPointF& b, const QRectF& rect) {
    double t0 = 0;
    double t1 = 1;
    const double axes[2][4] = {{a.x(), b.x() - a.x(), rect.left(), rect.right()},
                               {a.y(), b.y() - a.y(), rect.top(), rect.bottom()}};
    for (const auto& axis : axes) {
        const double s = axis[0];
        const double d = axis[1];
        const double lower = axis[2];
        const double upper = axis[3];
        // Nearly parallel to this axis, where dividing by d would blow up: the segment is either
        // strictly between the two sides all along or misses the rectangle. A segment of no length
        // is thereby tested as a point.
        if (std::abs(d) < 0.00001) {
            if (s <= lower || s >= upper) {
                return false;
            }
            continue;
        }
        const double tA = (lower - s) / d;
        const double tB = (upper - s) / d;
        t0 = std::max(t0, std::min(tA, tB));
        t1 = std::min(t1, std::max(tA, tB));
        if (t1 <= t0) {
            return false;
        }
    }
    return t1 > t0 && t1 > 0 && t0 < 1;
}

double characterGraphDistanceToSegment(const QPointF& p, const QPointF& a, const QPointF& b) {
    const QPointF v = b - a;
    const double lengthSquared = QPointF::dotProduct(v, v);
    QPointF nearest = a;
    // When a and b coincide, nearest stays at a and the division by zero is avoided.
    if (lengthSquared != 0) {
        // The clamp keeps the foot of the perpendicular on the segment. For p (13,4), a (0,0) and
        // b (10,0) the ratio 1.3 becomes 1, so the distance is measured to b and is 5.
        nearest = a + v * std::clamp(QPointF::dotProduct(p - a, v) / lengthSquared, 0.0, 1.0);
    }
    return QLineF(p, nearest).length();
}
