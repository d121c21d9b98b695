#pragma once
// Wrapped text with a line height, cut after a number of lines with an ellipsis.
#include "utils/text_measure_util.h"

#include <QColor>
#include <QWidget>

// Read as a label by screen readers.
class ElidedTextView : public QWidget {
    Q_OBJECT
public:
    ElidedTextView(const QString& text, MeasuredTextStyle style, QColor color, int maxLines,
                   QWidget* parent = nullptr);
    // The lines as painted at the current width (the last one ends with "…" when cut).
    QStringList visibleLines() const;
    void setColor(const QColor& color);
    // Height of min(lines, maxLines) at a width.
    double heightAt(double width) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _text;
    MeasuredTextStyle _style;
    QColor _color;
    int _maxLines;
};
