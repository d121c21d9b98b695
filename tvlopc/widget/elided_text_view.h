#pragma once
// Wrapped text with a line height, cut after a number of lines with an ellipsis.
#include "utils/text_measure_util.h"

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QWidget>
#include <memory>

// Read as a label by screen readers. The lines are laid out once per width and kept, shaped,
// and drawn from that layout; a text holding colour glyphs (emoji) is drawn once into a kept
// picture, as measuring or drawing such a glyph inflates its bitmap every time.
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
    // The same, as a layout asks it at any width while it settles: when the measured start of
    // the text fills maxLines lines at that width for sure, it is answered without a layout.
    double heightForLayout(double width) const;
    // How many times the text was laid out, and how many times its lines were drawn.
    int layoutCount() const { return _layoutCount; }
    int drawCount() const { return _drawCount; }
    // How much of the text (UTF-16 units) was measured for heightForLayout.
    qsizetype measuredLength() const { return _measure.end; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    struct Lines {
        double width = 0;
        QStringList shown;
        // What they were laid out in; all but a cut last line are drawn from it as they stand.
        std::shared_ptr<QTextLayout> layout;
        bool cut = false;
    };
    // The advance of a start of the text, measured piece by piece as wider widths ask.
    struct Measure {
        qsizetype end = 0;
        double advance = 0; // of its clusters that are not white space
        double widest = 0;  // its widest cluster
        int pieces = 0;
        bool usable = true; // false once right-to-left text is met
    };
    const Lines& linesAt(double width) const;
    bool fillsMaxLines(double width) const;
    void measureNextPiece() const;
    void drawLines(QPainter& p, const Lines& lines);

    QString _text;
    MeasuredTextStyle _style;
    QColor _color;
    int _maxLines;
    bool _colourGlyphs = false;
    // The last few widths a layout asked for.
    mutable QList<Lines> _lines;
    mutable Measure _measure;
    mutable int _layoutCount = 0;
    int _drawCount = 0;
    QPixmap _picture;
};
