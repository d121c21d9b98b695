/*
 * Paints a series as bars or as a line with filled runs, and blends from the old picture to a new
 * one. setSeries() keeps the values on screen as the start, stores the new series as the target
 * and restarts the animation. Each tick moves _t and asks for a repaint, and paintEvent() draws
 * what geometry() works out for that moment.
 */
#include "pages/statistic/widgets/statistic_chart.h"

#include "utils/theme_util.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>

StatisticChart::StatisticChart(StatisticChartSeries::Kind kind, QWidget* parent)
    : QWidget(parent), _kind(kind), _animation(new QVariantAnimation(this)) {
    setObjectName(kind == StatisticChartSeries::Kind::bars ? QStringLiteral("wordChart")
                                                           : QStringLiteral("timeChart"));
    setFixedHeight(height);
    _target.kind = kind;
    _animation->setDuration(kind == StatisticChartSeries::Kind::bars ? barAnimationMs : lineAnimationMs);
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    // The easing is already in the value handed over, so _t can be used as a plain linear weight.
    _animation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _t = v.toDouble();
        update();
    });
    ThemeUtil::follow(this, [this] { update(); });
}

// A change in mid-animation does not jump: a bar halfway from 100 to 200 starts its next move at
// 150.
void StatisticChart::setSeries(const StatisticChartSeries& series) {
    // Start from what is on screen now.
    _from = StatisticChartLayout::interpolate(_from, _target.values, _t);
    // Bars of another day count, say 30 after 7, have no partner to move from, so they all grow
    // from 0; so does the first series. A line is left alone, and its days without an old value
    // appear at their target at once.
    if (_kind == StatisticChartSeries::Kind::bars && _from.size() != series.values.size()) {
        _from = QList<std::optional<double>>(series.values.size(), 0.0);
    }
    _target = series;
    _target.kind = _kind;
    // start() does nothing on an animation that is already running, so it is stopped first to
    // begin again from 0.
    _animation->stop();
    _t = 0;
    _animation->start();
    update();
}

QPen StatisticChart::gridPen() {
    QPen grid(ThemeUtil::withAlpha(QColor(Qt::gray).rgba(), 0.15), 0.4);
    grid.setDashPattern({20, 10});
    return grid;
}

bool StatisticChart::isAnimating() const {
    return _animation->state() == QAbstractAnimation::Running;
}

// Only the values are blended. The scale and labels are the target's from the first frame, so an
// old value of 200 under a new maximum of 100 sits at the top until it falls below that.
StatisticChartGeometry StatisticChart::geometry() const {
    StatisticChartSeries shown = _target;
    shown.values = StatisticChartLayout::interpolate(_from, _target.values, _t);
    return StatisticChartLayout::compute(shown, size());
}

void StatisticChart::paintEvent(QPaintEvent*) {
    const StatisticChartGeometry g = geometry();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = ThemeUtil::accentColor();

    p.setPen(gridPen());
    for (double y : g.gridY) {
        p.drawLine(QPointF(g.plot.left(), y), QPointF(g.plot.right(), y));
    }
    for (double x : g.gridX) {
        p.drawLine(QPointF(x, g.plot.top()), QPointF(x, g.plot.bottom()));
    }

    p.setPen(Qt::NoPen);
    if (_kind == StatisticChartSeries::Kind::bars) {
        p.setBrush(accent);
        for (const QRectF& bar : g.bars) {
            if (bar.height() > 0) {
                p.drawRect(bar);
            }
        }
    } else {
        // The fills go first and without a pen, so the line lies on top and the fills' sides and
        // base get no outline.
        p.setBrush(ThemeUtil::withAlpha(accent.rgba(), 0.4));
        for (const QPolygonF& fill : g.fills) {
            p.drawPolygon(fill);
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(accent, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        for (const QPolygonF& run : g.runs) {
            // A polyline of one point draws nothing. The round cap turns the point into a dot, so
            // a lone day between gaps stays visible.
            if (run.size() == 1) {
                p.drawPoint(run.first());
            } else {
                p.drawPolyline(run);
            }
        }
    }

    // Left and bottom borders.
    p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1));
    p.drawLine(g.plot.bottomLeft(), g.plot.topLeft());
    p.drawLine(g.plot.bottomLeft(), g.plot.bottomRight());

    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(ThemeUtil::subtitleColor());
    const QFontMetricsF fm(f);
    for (const StatisticChartLabel& label : g.leftLabels) {
        // The box ends at the anchor and is centred on its grid line, so right-aligned numbers
        // line up beside the axis.
        const QRectF box(0, label.anchor.y() - fm.height() / 2, label.anchor.x(), fm.height());
        p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, label.text);
    }
    for (const StatisticChartLabel& label : g.bottomLabels) {
        // In a 300 px chart a 40 px label anchored at 288 would start at 268 and is moved to 260.
        // The inner max keeps the clamp's bounds in order when the chart is narrower than the
        // label.
        const double w = fm.horizontalAdvance(label.text) + 4;
        // The last day of the line sits on the right edge: keep its label inside the chart.
        const double left = std::clamp(label.anchor.x() - w / 2, 0.0, std::max(0.0, width() - w));
        p.drawText(QRectF(left, label.anchor.y(), w, fm.height()), Qt::AlignCenter, label.text);
    }
}
