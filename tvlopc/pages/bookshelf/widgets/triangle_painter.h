#pragma once
// The batch page's selection corner: the upper-right half of a box (bounded by the top edge,
// the right edge and the diagonal), filled with a gradient over the whole box from 0xFF6DA5FF
// at the top left to 0xFF9FE3FF at the bottom right.
#include <QRectF>

class QPainter;

class TrianglePainter {
public:
    static void paint(QPainter& painter, const QRectF& box);
};
