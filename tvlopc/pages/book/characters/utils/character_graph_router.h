#pragma once
// Inside the relation graph layout: the edge router and label placement. Not for views;
// the layout's build runs them, and tests reach them here.
#include "pages/book/characters/utils/character_relation_graph_layout.h"

#include <QHash>
#include <QList>
#include <vector>

namespace CharacterGraphRouting {

// A min-heap of (grid index, priority, cost). Ties between equal priorities follow the heap
// rules alone, so routes are reproducible.
class MinQueue {
public:
    struct Entry {
        int index;
        double priority;
        double cost;
    };
    void add(int index, double priority, double cost);
    Entry removeFirst();
    bool isEmpty() const { return _entries.empty(); }

private:
    std::vector<Entry> _entries;
};

// Routes relations around the boxes of one layout: a straight segment when it passes clear
// of every other box, else a shortest orthogonal path on a sparse grid through the grown
// boxes' sides and centre lines, 14 away from the boxes. Built once per layout.
class ObstacleRouter {
public:
    static constexpr double clearance = 14;
    static constexpr double straightClearance = 12;
    static constexpr double loopSize = 30;

    ObstacleRouter(const QList<CharacterGraphNodeRef>& nodes, const QSizeF& canvasSize);

    // The polyline from from's border to to's border; a five-point loop above the right half
    // of the box when both are the same node; empty when every way is blocked.
    QList<QPointF> route(const CharacterGraphNode& from, const CharacterGraphNode& to) const;

    // Where the ray from the centre of rect towards target leaves rect.
    static QPointF exitPoint(const QRectF& rect, const QPointF& target);

private:
    struct Lines {
        double left, centerX, right, top, centerY, bottom;
    };
    // Grid lines and ports both come from here, so the grid lookups by exact value always hit.
    static Lines grownLines(const QRectF& rect);
    QList<int> ports(const QRectF& rect) const;
    int index(double x, double y) const;
    QPointF point(int index) const;

    const QList<CharacterGraphNodeRef>& _nodes;
    std::vector<double> _xs;
    std::vector<double> _ys;
    std::vector<char> _horizontal;
    std::vector<char> _vertical;
    QHash<double, int> _xIndex;
    QHash<double, int> _yIndex;
};

// The point at fraction of the polyline's length and the unit direction of its segment.
struct PathSample {
    QPointF point;
    QPointF direction;
};
PathSample samplePath(const QList<QPointF>& points, double fraction);

// Places the label plates of every edge, relation by relation (earlier relations win space).
void placeLabels(QList<CharacterGraphRelation>& relations, const QList<CharacterGraphNodeRef>& nodes,
                 const CharacterGraphMeasure& measure, const QSizeF& canvasSize);

} // namespace CharacterGraphRouting
