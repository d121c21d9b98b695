#pragma once
// A single open contour of lines and Bézier curves that can be measured and cut at an arc
// length: curves are split at the parameter where that length is reached, so the cut-off part
// keeps the exact curve (QPainterPath measures, but cannot give a path's first part).
#include <QList>
#include <QPainterPath>
#include <QPointF>

class PathMeasure {
public:
    explicit PathMeasure(QPointF start);
    void lineTo(QPointF end);
    void quadTo(QPointF control, QPointF end);
    void cubicTo(QPointF control1, QPointF control2, QPointF end);

    double length() const { return _length; }
    // The point at an arc length, clamped to the contour.
    QPointF pointAt(double distance) const;
    // The contour from its start up to an arc length; empty for a length <= 0.
    QPainterPath prefix(double distance) const;

private:
    struct Segment {
        QPointF p0, p1, p2, p3;  // a line keeps its ends in p0 and p3
        bool line = false;
        double start = 0;        // arc length where it starts
        double length = 0;
        QList<double> lengths;   // arc length at each sample parameter k / samples
    };
    static constexpr int samples = 64;
    void add(Segment s);
    // The segment holding an arc length and the parameter within it.
    std::pair<const Segment*, double> locate(double distance) const;

    QPointF _start;
    QList<Segment> _segments;
    double _length = 0;
};
