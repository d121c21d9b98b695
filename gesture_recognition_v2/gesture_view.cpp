/*
 * Turns a left-button drag over nine points into an ordered list of point indexes. GestureView
 * holds the state; its mouse handlers drive the _onPan methods, which collect hits through
 * _slideDealt. The two layers keep no data of their own but read the view's state and style when
 * they paint, so a change shows only after repaintLayers. The result leaves through the finished
 * callback, on release.
 */
#include "gesture_recognition_v2/gesture_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

PointView::PointView(GestureView* view) : QWidget(view), _view(view) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PointView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const GestureViewStyle& s = _view->style();
    for (const Point& point : _view->state().points) {
        const QColor color = point.selected ? s.selectedColor : s.unselectedColor;
        const QPointF centre(point.x, point.y);
        // A filled dot without outline, then an outline without fill: with the default style the
        // dot ends at 10 and the ring covers 14 to 16.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(centre, s.dotRadius, s.dotRadius);
        p.setPen(QPen(color, s.ringWidth));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, s.ringRadius, s.ringRadius);
    }
}

LineView::LineView(GestureView* view) : QWidget(view), _view(view) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QPointF LineView::trailingEnd() const {
    const double size = _view->style().size;
    // A drag goes on sending positions after the pointer has left the view: with size 400, (-20,
    // 450) ends at (0, 400).
    const Point& c = _view->state().currentPoint;
    return {std::clamp(c.x, 0.0, size), std::clamp(c.y, 0.0, size)};
}

void LineView::paintEvent(QPaintEvent*) {
    const GestureState& state = _view->state();
    // A reset leaves currentPoint as it was, so the empty path is what hides the trailing line; it
    // also guards path.last() below.
    if (state.path.isEmpty()) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const GestureViewStyle& s = _view->style();
    p.setPen(QPen(s.selectedColor, s.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    auto centre = [&](int i) { return QPointF(state.points[i].x, state.points[i].y); };
    for (int i = 1; i < state.path.size(); ++i) {
        p.drawLine(centre(state.path[i - 1]), centre(state.path[i]));
    }
    p.drawLine(centre(state.path.last()), trailingEnd());
}

GestureView::GestureView(GestureViewStyle style, FinishedCallback onFinished, QWidget* parent)
    : QWidget(parent), _style(style), _onFinished(std::move(onFinished)) {
    setObjectName(QStringLiteral("gestureView"));
    const int side = static_cast<int>(std::ceil(_style.size));
    setFixedSize(side, side);
    for (int i = 0; i < 9; ++i) {
        Point point;
        // Centres of nine equal cells: with size 400, index 5 is column 2, row 1, so x = 5 * 400 /
        // 6 = 333.3 and y = 3 * 400 / 6 = 200.
        point.x = (2 * (i % 3) + 1) * _style.size / 6;
        point.y = (2 * (i / 3) + 1) * _style.size / 6;
        point.index = i;
        _state.points << point;
    }
    _pointsLayer = new PointView(this);
    _pointsLayer->setGeometry(rect());
    _lines = new LineView(this);
    _lines->setObjectName(QStringLiteral("gestureLines"));
    _lines->setGeometry(rect());
}

void GestureView::setUnselectedColor(const QColor& color) {
    _style.unselectedColor = color;
    repaintLayers();
}

int GestureView::_getPointPosition(double x, double y) const {
    int column = -1;
    int row = -1;
    // Points 0 to 2 give the column centres, points 0, 3 and 6 the row centres. With size 400,
    // (80, 190) is 13.3 from column 0 and 10 from row 1, so it hits point 3.
    for (int i = 0; i < 3 && column < 0; ++i) {
        if (std::abs(x - _state.points[i].x) <= _state.hitRadius) {
            column = i;
        }
    }
    for (int i = 0; i < 3 && row < 0; ++i) {
        if (std::abs(y - _state.points[i * 3].y) <= _state.hitRadius) {
            row = i;
        }
    }
    return column >= 0 && row >= 0 ? row * 3 + column : -1;
}

void GestureView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        return QWidget::mousePressEvent(e);
    }
    _dragging = true;
    _onPanDown(e->position());
}

void GestureView::mouseMoveEvent(QMouseEvent* e) {
    if (_dragging) {
        _onPanUpdate(e->position());
    }
}

void GestureView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !_dragging) {
        return QWidget::mouseReleaseEvent(e);
    }
    _dragging = false;
    _onPanEnd();
}

void GestureView::hideEvent(QHideEvent* e) {
    // A hidden view may not get the release, so the drag ends here, without a report.
    if (_dragging) {
        _dragging = false;
        _onPanCancel();
    }
    QWidget::hideEvent(e);
}

void GestureView::_onPanDown(QPointF position) {
    _clearAllData();
    _slideDealt(position);
    _state.currentPoint = Point{position.x(), position.y(), false, -1};
    repaintLayers();
}

void GestureView::_onPanUpdate(QPointF position) {
    _slideDealt(position);
    _state.currentPoint = Point{position.x(), position.y(), false, -1};
    repaintLayers();
}

void GestureView::_onPanEnd() {
    // A drag that touched no point reports nothing; a single point is enough for a report.
    if (_state.path.isEmpty()) {
        return;
    }
    _state.currentPoint = _state.points[_state.path.last()];
    const QList<int> indexes = _state.path;
    // Reset before reporting: the listener may close the view.
    _clearAllData();
    if (_onFinished) {
        _onFinished(indexes);
    }
}

void GestureView::_onPanCancel() {
    _clearAllData();
}

void GestureView::_slideDealt(QPointF position) {
    const int index = _getPointPosition(position.x(), position.y());
    // A point joins the path once; passing over it again changes nothing.
    if (index < 0 || _state.points[index].selected) {
        return;
    }
    _state.points[index].selected = true;
    _state.path << index;
}

void GestureView::_clearAllData() {
    for (Point& point : _state.points) {
        point.selected = false;
    }
    _state.path.clear();
    repaintLayers();
}

void GestureView::repaintLayers() {
    _pointsLayer->update();
    _lines->update();
}
