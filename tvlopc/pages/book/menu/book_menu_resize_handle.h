#pragma once
// The strip along the catalogue's right edge that sets the sidebar's width by dragging,
// kept within 250 to 400.
#include <QWidget>
#include <functional>

class BookMenuResizeHandle : public QWidget {
public:
    static constexpr int handleWidth = 3;

    BookMenuResizeHandle(std::function<double()> width, std::function<void(double)> setWidth, QWidget* parent = nullptr);

    // The width after a drag of delta from width, within the allowed range.
    static double draggedWidth(double width, double delta);

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    std::function<double()> _width;
    std::function<void(double)> _setWidth;
    bool _dragging = false;
    double _lastX = 0;
};
