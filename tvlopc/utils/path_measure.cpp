/*
 * Measures a path of lines and cubic curves by distance along it. Each appended segment starts
 * where the last one ended and records the path length before it; locate turns a distance into a
 * segment and a parameter from 0 to 1, which pointAt and prefix then evaluate.
 */
#include "utils/path_measure.h"

#include <algorithm>
#include <cmath>

namespace {
QPointF pathMeasureCubicAt(const QPointF& a, const QPointF& b, const QPointF& c, const QPointF& d, double t) {
    const double u = 1 - t;
    return a * (u * u * u) + b * (3 * u * u * t) + c * (3 * u * t * t) + d * (t * t * t);
}
}  // namespace

PathMeasure::PathMeasure(QPointF start) : _start(start) {}

void PathMeasure::lineTo(QPointF end) {
    Segment s;
    s.p0 = _segments.isEmpty() ? _start : _segments.last().p3;
    s.p3 = end;
    s.line = true;
    add(std::move(s));
}

void PathMeasure::quadTo(QPointF control, QPointF end) {
    const QPointF from = _segments.isEmpty() ? _start : _segments.last().p3;
    // A quadratic curve is exactly a cubic whose controls lie two thirds of the way from each end
    // to its control. On one axis, 0, 3, 6 gives controls 2 and 4.
    cubicTo(from + (control - from) * (2.0 / 3.0), end + (control - end) * (2.0 / 3.0), end);
}

void PathMeasure::cubicTo(QPointF control1, QPointF control2, QPointF end) {
    Segment s;
    s.p0 = _segments.isEmpty() ? _start : _segments.last().p3;
    s.p1 = control1;
    s.p2 = control2;
    s.p3 = end;
    add(std::move(s));
}

// A curve's length is the sum of short chords, and the running sums are kept so that locate can
// search them. start must be taken before _length grows.
void PathMeasure::add(Segment s) {
    s.start = _length;
    if (s.line) {
        s.length = std::hypot(s.p3.x() - s.p0.x(), s.p3.y() - s.p0.y());
    } else {
        s.lengths.reserve(samples + 1);
        s.lengths.append(0);
        QPointF last = s.p0;
        double sum = 0;
        for (int k = 1; k <= samples; ++k) {
            const QPointF p = pathMeasureCubicAt(s.p0, s.p1, s.p2, s.p3, double(k) / samples);
            sum += std::hypot(p.x() - last.x(), p.y() - last.y());
            s.lengths.append(sum);
            last = p;
        }
        s.length = sum;
    }
    _length += s.length;
    _segments.append(std::move(s));
}

// The pointer refers into _segments, so it must not be kept across a later append. Distances
// outside the path are clamped to its ends.
std::pair<const PathMeasure::Segment*, double> PathMeasure::locate(double distance) const {
    if (_segments.isEmpty()) return {nullptr, 0};
    distance = std::clamp(distance, 0.0, _length);
    const Segment* s = &_segments.last();
    for (const Segment& candidate : _segments) {
        // A distance exactly on a joint belongs to the earlier segment, at its end.
        if (distance <= candidate.start + candidate.length) {
            s = &candidate;
            break;
        }
    }
    const double local = std::clamp(distance - s->start, 0.0, s->length);
    // A segment without length counts as fully passed, which also avoids dividing by zero.
    if (s->length <= 0) return {s, 1.0};
    if (s->line) return {s, local / s->length};
    const auto it = std::lower_bound(s->lengths.begin(), s->lengths.end(), local);
    // The distance lies between entries k - 1 and k; the minimum of 1 covers distance 0, which
    // finds entry 0. With sums 10 and 14 around 13 at k = 5, the parameter is 4.75 / samples.
    const int k = std::max(1, int(it - s->lengths.begin()));
    const double a = s->lengths[k - 1];
    const double b = s->lengths[std::min(k, samples)];
    const double within = b > a ? (local - a) / (b - a) : 0;
    return {s, std::clamp((k - 1 + within) / samples, 0.0, 1.0)};
}

QPointF PathMeasure::pointAt(double distance) const {
    const auto [s, t] = locate(distance);
    if (!s) return _start;
    if (s->line) return s->p0 + (s->p3 - s->p0) * t;
    return pathMeasureCubicAt(s->p0, s->p1, s->p2, s->p3, t);
}

QPainterPath PathMeasure::prefix(double distance) const {
    QPainterPath path;
    // At distance 0 the path is wholly empty, without even a start point.
    if (distance <= 0 || _segments.isEmpty()) return path;
    const auto [last, t] = locate(distance);
    path.moveTo(_start);
    for (const Segment& s : _segments) {
        // Comparing addresses works because locate points into this same list.
        if (&s == last) {
            if (s.line) {
                path.lineTo(s.p0 + (s.p3 - s.p0) * t);
            } else {
                // de Casteljau: the first part of the curve up to t.
                const QPointF a = s.p0 + (s.p1 - s.p0) * t;
                const QPointF b = s.p1 + (s.p2 - s.p1) * t;
                const QPointF c = s.p2 + (s.p3 - s.p2) * t;
                const QPointF ab = a + (b - a) * t;
                const QPointF bc = b + (c - b) * t;
                // The last point is the curve's own point at t, so the drawn part ends where
                // pointAt lies for the same distance.
                path.cubicTo(a, ab, ab + (bc - ab) * t);
            }
            break;
        }
        if (s.line) {
            path.lineTo(s.p3);
        } else {
            path.cubicTo(s.p1, s.p2, s.p3);
        }
    }
    return path;
}
