#pragma once
// Wrapped text with a line height, cut after a number of lines with an ellipsis.
#include "utils/text_measure_util.h"

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QWidget>

// Read as a label by screen readers. The lines are laid out once per width and kept; a text
// holding colour glyphs (emoji) is drawn once into a kept picture, as drawing such a glyph
// inflates its bitmap every time.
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
    // How many times the text was laid out, and how many times its lines were drawn.
    int layoutCount() const { return _layoutCount; }
    int drawCount() const { return _drawCount; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    struct Lines {
        double width = 0;
        QStringList shown;
    };
    const QStringList& linesAt(double width) const;
    void drawLines(QPainter& p, const QStringList& lines);

    QString _text;
    MeasuredTextStyle _style;
    QColor _color;
    int _maxLines;
    bool _colourGlyphs = false;
    // The last few widths a layout asked for.
    mutable QList<Lines> _lines;
    mutable int _layoutCount = 0;
    int _drawCount = 0;
    QPixmap _picture;
};
