/*
 * Wraps a text with QTextLayout and reports the space it takes. boundingTextSize converts the line
 * breaks, has layoutLines place the lines, and multiplies their number by the style's line height,
 * the same height used to space them.
 */
#include "utils/text_measure_util.h"

#include <QFontMetricsF>
#include <QTextOption>
#include <algorithm>

double MeasuredTextStyle::lineHeightPx() const {
    const QFontMetricsF fm(font);
    if (lineHeight <= 0) {
        return fm.height();
    }
    // A font sized in points has no pixel size, so it is converted at 96 dpi: 12 pt is 16 px, and
    // a factor of 1.5 gives 24.
    const double size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
    return lineHeight * size;
}

QString TextMeasureUtil::forLayout(const QString& text) {
    QString t = text;
    // Pairs go first; otherwise a carriage return would remain before each separator.
    t.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    t.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return t;
}

int TextMeasureUtil::layoutLines(QTextLayout& layout, const MeasuredTextStyle& style, double width, int maxLines) {
    layout.setFont(style.font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    const double lh = style.lineHeightPx();
    const QFontMetricsF fm(style.font);
    // The extra leading is shared evenly above and below the glyphs.
    const double glyphTop = (lh - fm.height()) / 2;
    int count = 0;
    layout.beginLayout();
    while (maxLines < 0 || count < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, count * lh + glyphTop));
        ++count;
    }
    layout.endLayout();
    return count;
}

QSizeF TextMeasureUtil::boundingTextSize(const MeasuredTextStyle& style, const QString& text, double maxWidth) {
    if (text.isEmpty()) {
        return {0, 0};
    }
    QTextLayout layout(forLayout(text));
    const int lines = layoutLines(layout, style, maxWidth);
    double widest = 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        widest = std::max(widest, layout.lineAt(i).naturalTextWidth());
    }
    return {std::min(widest, maxWidth), lines * style.lineHeightPx()};
}
