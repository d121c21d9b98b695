#pragma once
// A one-line text whose digits stand in cells of equal width, so that a changing number
// does not jitter (Qt 6.4 offers no switch for tabular figures).
#include <QColor>
#include <QWidget>

class QPainter;

class TabularNumberLabel : public QWidget {
public:
    explicit TabularNumberLabel(const QString& text = QString(), int pixelSize = 14, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return _text; }
    void setColor(const QColor& color);
    void setAlignment(Qt::Alignment alignment);
    void setMedium(bool medium);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

    // The width of the text drawn that way.
    static double advance(const QFont& font, const QString& text);
    // Draws the text in the rect, vertically centred; cut with "…" when it does not fit.
    static void draw(QPainter& p, const QRectF& rect, const QString& text, Qt::Alignment alignment);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont textFont() const;
    QString _text;
    int _pixelSize;
    bool _medium = false;
    QColor _color;
    Qt::Alignment _alignment = Qt::AlignLeft | Qt::AlignVCenter;
};
