#pragma once
// Dims everything of an area outside a crop shape with black at 50 %.
#include <QPainterPath>
#include <QSizeF>

class QPainter;

class ImageClipCoverPainter {
public:
    explicit ImageClipCoverPainter(QPainterPath clipPath) : _clipPath(std::move(clipPath)) {}
    void paint(QPainter& painter, QSizeF size) const;

private:
    QPainterPath _clipPath;
};
