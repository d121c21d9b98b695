/*
 * Fills half of a box with a diagonal gradient in one stateless call; fillPath takes its own
 * brush, so the painter's pen and brush stay as the caller set them.
 */
#include "pages/bookshelf/widgets/triangle_painter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

void TrianglePainter::paint(QPainter& painter, const QRectF& box) {
    QPainterPath triangle;
    triangle.moveTo(box.topRight());
    triangle.lineTo(box.bottomRight());
    triangle.lineTo(box.topLeft());
    triangle.closeSubpath();
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, QColor::fromRgba(0xFF6DA5FF));
    gradient.setColorAt(1, QColor::fromRgba(0xFF9FE3FF));
    painter.fillPath(triangle, gradient);
}
