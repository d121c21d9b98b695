#pragma once
// How much room a text needs before it is shown: one paragraph wrapped at a width, with a
// line height given as a factor of the font's pixel size (0: the font's own line height).
#include <QFont>
#include <QSizeF>
#include <QString>
#include <QTextLayout>

struct MeasuredTextStyle {
    QFont font;
    double lineHeight = 0;
    // One line's height in this style.
    double lineHeightPx() const;
};

class TextMeasureUtil {
public:
    static constexpr double defaultMaxWidth = 290;
    // The zero size for an empty text; otherwise the widest line (at most maxWidth) and the
    // height of all lines. Explicit line breaks start new lines; no text scaling applies.
    static QSizeF boundingTextSize(const MeasuredTextStyle& style, const QString& text,
                                   double maxWidth = defaultMaxWidth);
    // Lays the text out into the layout at the width, stopping after maxLines lines when it is
    // not negative; returns the number of lines.
    static int layoutLines(QTextLayout& layout, const MeasuredTextStyle& style, double width, int maxLines = -1);
    // The text with line feeds as the layout's line separators.
    static QString forLayout(const QString& text);
};
