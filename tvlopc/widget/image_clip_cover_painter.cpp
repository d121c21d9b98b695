#include "widget/image_clip_cover_painter.h"

#include <QPainter>

void ImageClipCoverPainter::paint(QPainter& painter, QSizeF size) const {
    const QRectF area(QPointF(0, 0), size);
    // Even-odd over the shape and the area leaves exactly the outside of the shape.
    QPainterPath outside = _clipPath;
    outside.setFillRule(Qt::OddEvenFill);
    outside.addRect(area);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(outside);
    painter.fillRect(area, QColor(0, 0, 0, 0x80));
    painter.restore();
}
