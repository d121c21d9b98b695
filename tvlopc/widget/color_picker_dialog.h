#pragma once
// Picks a custom colour for the editor's appearance: a hue, saturation and value palette with
// hue and opacity sliders, a hexadecimal field bound to it, and sample text in the colour.
#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

// The palette: a saturation (across) and value (down) area for the hue, then the hue slider
// and the opacity slider, their thumbs filled with the colour.
class ColorPalette : public QWidget {
public:
    static constexpr int paletteWidth = 350;
    static constexpr int areaHeight = paletteWidth / 2;
    static constexpr int sliderHeight = 24;
    static constexpr int gap = 10;

    explicit ColorPalette(QColor color, QWidget* parent = nullptr);
    QColor color() const;
    // Moves the palette without telling anyone.
    void setColor(QColor color);
    // Every change the pointer makes.
    std::function<void(QColor)> onChanged;

    QRectF areaRect() const;
    QRectF hueRect() const;
    QRectF alphaRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    enum class Part { none, area, hue, alpha };
    void moveTo(Part part, QPointF point);
    // Hue, saturation and value kept apart so a grey keeps the hue it was picked at.
    double _hue = 0;
    double _saturation = 0;
    double _value = 0;
    double _alpha = 1;
    Part _dragging = Part::none;
};

class ColorPickerDialog {
public:
    static constexpr const char* sampleText = "　　正文内容示例，正文内容示例，正文内容示例，正文内容示例，正"
                                              "文内容示例，正文内容示例，正文内容示例，"
                                              "正文内容示例，正文内容示例，正文内容示例，正文内容示例，正文内"
                                              "容示例，正文内容示例，正文内容示例，正文"
                                              "内容示例";

    QString title;
    QColor color;
    // The chosen colour, after the dialog has gone; only through "确定".
    std::function<void(QColor)> onConfirm;
    // A view of its own for the current colour; nothing keeps the sample text.
    std::function<QWidget*(QColor)> previewBuilder;
    // The view behind the sample text (the editor's page background for the font colour).
    std::function<QWidget*()> background;
    QString tag;

    void show() const;

    // Upper case, then only the leading "#" and at most 8 hexadecimal digits.
    static QString filterHexInput(const QString& text);
    // "#"? then 3, 6 or 8 digits: doubled RGB, RGB with opacity FF, or ARGB; none otherwise.
    static std::optional<QColor> parseHex(const QString& text);
    // Eight upper-case digits, opacity first, no "#".
    static QString hexText(QColor color);
};
