#pragma once
// A vector icon from "assets/svgs/" drawn at a width (height by the picture's proportions),
// every painted pixel in one colour, centred in its space.
#include <QColor>
#include <QImage>
#include <QWidget>

class SvgAssetWidget : public QWidget {
public:
    SvgAssetWidget(const QString& assetPath, double width, QColor color, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QColor color() const { return _color; }
    QSize sizeHint() const override;
    // The tinted picture at the given device pixel ratio.
    static QImage render(const QString& assetPath, QSizeF size, const QColor& color, double dpr = 1);
    // Whether the picture loads; a name that does not is logged once per run.
    static bool canLoad(const QString& assetPath);
    // The picture's height at a width, following its proportions.
    static double heightFor(const QString& assetPath, double width);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _path;
    double _width;
    QColor _color;
};
