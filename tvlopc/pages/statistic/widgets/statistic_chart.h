#pragma once
// The statistics tab's two charts, painted over StatisticChartLayout: words as bars and
// writing time as a line with gaps. A new series animates from the one shown.
#include "pages/statistic/widgets/statistic_chart_geometry.h"

#include <QPen>
#include <QWidget>

class QVariantAnimation;

class StatisticChart : public QWidget {
public:
    static constexpr int height = 308;
    static constexpr int barAnimationMs = 150;
    static constexpr int lineAnimationMs = 250;

    explicit StatisticChart(StatisticChartSeries::Kind kind, QWidget* parent = nullptr);
    void setSeries(const StatisticChartSeries& series);
    const StatisticChartSeries& series() const { return _target; }
    // The geometry of what is painted now (mid-animation: the values between).
    StatisticChartGeometry geometry() const;
    bool isAnimating() const;
    // The dashed grid: 8 px dashes and 4 px gaps at width 0.4 (dashes count in pen widths).
    static QPen gridPen();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    StatisticChartSeries::Kind _kind;
    StatisticChartSeries _target;
    QList<std::optional<double>> _from;
    double _t = 1;
    QVariantAnimation* _animation;
};
