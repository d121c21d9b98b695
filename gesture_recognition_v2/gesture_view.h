#pragma once
// The square connect-the-dots view of the app lock: nine points in three rows of three,
// joined by dragging the pointer over them. On release it reports the connected points'
// indexes in order (row by row from the top left) and clears itself; it judges nothing.
#include <QColor>
#include <QList>
#include <QPointF>
#include <QWidget>
#include <functional>

// One of the nine points (index 0 to 8), or the free pointer position (index -1).
struct Point {
    double x = 0;
    double y = 0;
    bool selected = false;
    int index = -1;
};

struct GestureState {
    QList<Point> points;
    // Indexes into points, in the order of selection.
    QList<int> path;
    // The free end of the trailing line.
    Point currentPoint;
    // Half the side of a point's square hit area.
    double hitRadius = 16;
};

struct GestureViewStyle {
    double size = 400;
    QColor selectedColor = QColor::fromRgba(0xFF0099FF);
    QColor unselectedColor = Qt::gray;
    double ringWidth = 2;
    double ringRadius = 15;
    double dotRadius = 10;
    double lineWidth = 5;
};

class GestureView;

// The points' layer: a filled dot and a ring per point in its colour.
class PointView : public QWidget {
public:
    explicit PointView(GestureView* view);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    GestureView* _view;
};

// The lines' layer above the points: the path's segments and the trailing line.
class LineView : public QWidget {
public:
    explicit LineView(GestureView* view);
    // Where the trailing line ends: the current point clamped into the square.
    QPointF trailingEnd() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    GestureView* _view;
};

class GestureView : public QWidget {
    Q_OBJECT
public:
    using FinishedCallback = std::function<void(QList<int> indexes)>;

    GestureView(GestureViewStyle style, FinishedCallback onFinished, QWidget* parent = nullptr);

    const GestureViewStyle& style() const { return _style; }
    void setUnselectedColor(const QColor& color);
    const GestureState& state() const { return _state; }
    LineView* lineView() const { return _lines; }

    // The point a position (view coordinates) hits, -1 for none: the hit area of a point is
    // the square of side twice the hit radius around its centre, bounds included.
    int _getPointPosition(double x, double y) const;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void _onPanDown(QPointF position);
    void _onPanUpdate(QPointF position);
    void _onPanEnd();
    void _onPanCancel();
    void _slideDealt(QPointF position);
    void _clearAllData();
    void repaintLayers();

    GestureViewStyle _style;
    FinishedCallback _onFinished;
    GestureState _state;
    bool _dragging = false;
    PointView* _pointsLayer;
    LineView* _lines;
};
