#pragma once
// The slider of the picture dialogs: a 2-unit track over a range with no steps, the part left
// of the thumb in the title colour, the rest in the placeholder colour, a round thumb of
// radius 6. Pressing or dragging moves the thumb; the release is reported apart. For the
// keyboard a Tab stop moved by the arrow keys, for a reader a slider with its value.
#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

class ThinSlider : public QWidget {
public:
    static constexpr double thumbRadius = 6;

    ThinSlider(double min, double max, double value, QWidget* parent = nullptr);

    double value() const { return _value; }
    // The pointer holds the thumb.
    bool isDragging() const { return _dragging; }
    // Moves the thumb without telling anyone.
    void setValue(double v);
    double minimum() const { return _min; }
    double maximum() const { return _max; }
    // The x of the thumb's centre for a value.
    double xFor(double v) const;

    // The track right of the thumb; the placeholder colour when unset.
    std::optional<QColor> inactiveTrackColor;

    // Every movement of the thumb by the pointer.
    std::function<void(double)> onChanged;
    // The pointer let go, with the value it left.
    std::function<void(double)> onChangeEnd;

protected:
    void paintEvent(QPaintEvent*) override;
    // Left/Down and Right/Up move the thumb by a hundredth, Page keys by a tenth, Home and End
    // to the ends; each move is told as a change and its end.
    void keyPressEvent(QKeyEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void slideTo(double x);
    void stepTo(double v);
    double _min;
    double _max;
    double _value;
    bool _dragging = false;
};
