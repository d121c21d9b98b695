/*
 * Turns a series and a size into the rectangles, polygons, labels and grid lines of a chart, with
 * no state and no painting. compute() fixes the plot area and the value scale first, then places
 * the labels, then the bars or the line runs, all through the same two mappings for x and y.
 * interpolate() makes the in-between values that can be fed to it during an animation.
 */
#include "pages/statistic/widgets/statistic_chart_geometry.h"

#include <algorithm>
#include <cmath>

namespace {
double chartGeometryClampValue(double v, double maxY) {
    return std::clamp(v, 0.0, maxY);
}
} // namespace

// In a month of 31 days the indexes 0, 14 and 30 answer true. Under 15 days only the first and the
// last do.
bool StatisticChartLayout::labelsDay(int index, int count, bool weekMode) {
    if (weekMode) {
        return true;
    }
    return index == 0 || index == 14 || index == count - 1;
}

QString StatisticChartLayout::dayLabel(const QDate& day) {
    return QString::number(day.month()) + QLatin1Char('/') + QString::number(day.day());
}

StatisticChartGeometry StatisticChartLayout::compute(const StatisticChartSeries& series, const QSizeF& size) {
    StatisticChartGeometry g;
    // A size of 400 by 308 leaves a plot of 352 by 272. A size smaller than the margins gives an
    // empty plot, never a negative one.
    g.plot = QRectF(leftReserve, topReserve, std::max(0.0, size.width() - leftReserve - rightReserve),
                    std::max(0.0, size.height() - topReserve - bottomReserve));
    const QRectF& plot = g.plot;
    // A maximum of 0 or less would break the division and the clamp below, so 1 stands in.
    const double maxY = series.maxY > 0 ? series.maxY : 1;
    // y grows downwards, so values are taken off the bottom edge. With a maximum of 4000 and the
    // plot from 10 to 282, the value 1000 lies at 282 - 0.25 * 272 = 214.
    auto yOf = [&](double v) { return plot.bottom() - chartGeometryClampValue(v, maxY) / maxY * plot.height(); };

    // Left labels and the horizontal grid.
    if (series.labelStep > 0) {
        // The small addend saves the top label from rounding: 0.3 / 0.1 comes out just under 3 and
        // would be floored to 2.
        const int steps = int(std::floor(maxY / series.labelStep + 1e-9));
        for (int i = 0; i <= steps; ++i) {
            const double v = i * series.labelStep;
            const double y = yOf(v);
            // A value of 2000 with divisor 1000 and suffix "k" reads "2k".
            const double shown = v / (series.labelDivisor > 0 ? series.labelDivisor : 1);
            g.leftLabels.append({QPointF(plot.left() - 6, y), QString::number(shown, 'g', 6) + series.labelSuffix});
            g.gridY.append(y);
        }
    }

    const int n = int(series.days.size());
    // Without days the left labels and horizontal lines are still returned, so an empty chart
    // keeps its scale.
    if (n == 0) {
        return g;
    }
    // x of day i: bars sit in the middle of equal slots; line points run from the left to
    // the right edge.
    const bool bars = series.kind == StatisticChartSeries::Kind::bars;
    // Over 350 px, seven bars are centred from 25 to 325 in slots of 50, while seven line points
    // run from 0 to 350. A single line point is set at the left, as n - 1 would divide by zero.
    auto xOf = [&](int i) {
        if (bars) {
            return plot.left() + (i + 0.5) * plot.width() / n;
        }
        return n == 1 ? plot.left() : plot.left() + double(i) * plot.width() / double(n - 1);
    };

    for (int i = 0; i < n; ++i) {
        if (labelsDay(i, n, series.weekMode)) {
            g.bottomLabels.append({QPointF(xOf(i), plot.bottom() + 6), dayLabel(series.days[i])});
            g.gridX.append(xOf(i));
        }
    }

    if (bars) {
        const double width = series.weekMode ? weekBarWidth : monthBarWidth;
        for (int i = 0; i < n; ++i) {
            // A gap or a value missing at the end becomes a bar of height 0, so the bar at index i
            // belongs to day i.
            const double v = i < series.values.size() ? series.values[i].value_or(0) : 0;
            const double top = yOf(v);
            g.bars.append(QRectF(xOf(i) - width / 2, top, width, plot.bottom() - top));
        }
        return g;
    }

    QPolygonF run;
    // Ends the current run and stores it with its fill, the same points plus the two corners below
    // its ends. The values 1, 2, gap, 3 give runs of two points and one, with fills of four and
    // three. An empty run adds nothing, so gaps in a row are harmless.
    auto closeRun = [&] {
        if (!run.isEmpty()) {
            QPolygonF fill = run;
            fill.append(QPointF(run.last().x(), plot.bottom()));
            fill.append(QPointF(run.first().x(), plot.bottom()));
            g.runs.append(run);
            g.fills.append(fill);
            run.clear();
        }
    };
    for (int i = 0; i < n; ++i) {
        const std::optional<double> v = i < series.values.size() ? series.values[i] : std::nullopt;
        if (!v) {
            closeRun();
            continue;
        }
        run.append(QPointF(xOf(i), yOf(*v)));
    }
    // The last run has no gap after it to close it.
    closeRun();
    return g;
}

// The result is as long as the target, and surplus old values are dropped. From 10 and a gap to 20
// and 5, at t = 0.25, it gives 12.5 and 5.
QList<std::optional<double>> StatisticChartLayout::interpolate(const QList<std::optional<double>>& from,
                                                              const QList<std::optional<double>>& to, double t) {
    QList<std::optional<double>> out;
    out.reserve(to.size());
    for (qsizetype i = 0; i < to.size(); ++i) {
        const std::optional<double> a = i < from.size() ? from[i] : std::nullopt;
        const std::optional<double>& b = to[i];
        if (a && b) {
            out.append(*a + (*b - *a) * t);
        } else {
            out.append(b);
        }
    }
    return out;
}
