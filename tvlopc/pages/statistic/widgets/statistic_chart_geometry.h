#pragma once
// Where the statistics charts put their bars, line runs, fills, labels and grid lines, for a
// given size and series. The two chart widgets only paint what this returns, so the layout
// is tested without painting.
#include <QDate>
#include <QList>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <optional>

struct StatisticChartLabel {
    QPointF anchor; // left labels: the right end of the text's baseline row; bottom: its top centre
    QString text;
};

struct StatisticChartSeries {
    enum class Kind { bars, line };
    Kind kind = Kind::bars;
    QList<QDate> days;
    // Bars: a height per day (missing counts as 0); line: a point per day, none for a gap.
    QList<std::optional<double>> values;
    double maxY = 1;
    double labelStep = 1;       // left labels and horizontal grid lines every this much
    double labelDivisor = 1;    // the number shown is value ÷ divisor
    QString labelSuffix;        // "k", "h"
    bool weekMode = true;
};

struct StatisticChartGeometry {
    QRectF plot;                        // the area inside the left and bottom borders
    QList<QRectF> bars;                 // one per day, bars only
    QList<QPolygonF> runs;              // line runs between gaps
    QList<QPolygonF> fills;             // the area under each run, closed at the bottom
    QList<StatisticChartLabel> leftLabels;
    QList<StatisticChartLabel> bottomLabels;
    QList<double> gridY;                // horizontal dashed lines (y)
    QList<double> gridX;                // vertical dashed lines (x)
};

class StatisticChartLayout {
public:
    static constexpr double leftReserve = 36;   // left label column
    static constexpr double bottomReserve = 26; // bottom label row
    static constexpr double topReserve = 10;
    static constexpr double rightReserve = 12;
    static constexpr double weekBarWidth = 25;
    static constexpr double monthBarWidth = 5;

    static StatisticChartGeometry compute(const StatisticChartSeries& series, const QSizeF& size);
    // Which days carry a bottom label: every day of a week; the first, the fifteenth and the
    // last of a month.
    static bool labelsDay(int index, int count, bool weekMode);
    // "3/11".
    static QString dayLabel(const QDate& day);
    // The values between two series, t from 0 to 1; a gap on either side takes the target.
    static QList<std::optional<double>> interpolate(const QList<std::optional<double>>& from,
                                                    const QList<std::optional<double>>& to, double t);
};
