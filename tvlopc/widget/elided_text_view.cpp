#include "widget/elided_text_view.h"

#include "widget/press_control.h"

#include <QFontMetricsF>
#include <QPainter>

ElidedTextView::ElidedTextView(const QString& text, MeasuredTextStyle style, QColor color, int maxLines,
                               QWidget* parent)
    : QWidget(parent), _text(TextMeasureUtil::forLayout(text)), _style(std::move(style)), _color(color),
      _maxLines(maxLines) {
    setFont(_style.font);
    setAccessibleName(text.simplified());
    PressControl::install();
}

QStringList ElidedTextView::visibleLines() const {
    QStringList out;
    if (_text.isEmpty())
        return out;
    QTextLayout layout(_text);
    const int count = TextMeasureUtil::layoutLines(layout, _style, width());
    const QFontMetricsF fm(_style.font);
    for (int i = 0; i < std::min(count, _maxLines); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (i == _maxLines - 1 && count > _maxLines) {
            // The last line runs on to the next hard break only: later paragraphs never join it.
            const qsizetype brk = _text.indexOf(QChar::LineSeparator, line.textStart());
            const QString rest = _text.mid(line.textStart(), brk < 0 ? -1 : brk - line.textStart());
            // Force the ellipsis even when the remainder of this line would fit.
            QString elided = fm.elidedText(rest, Qt::ElideRight, width());
            if (!elided.endsWith(QChar(0x2026))) {
                elided = _text.mid(line.textStart(), line.textLength());
                elided.remove(QChar::LineSeparator);
                while (!elided.isEmpty() && fm.horizontalAdvance(elided + QChar(0x2026)) > width())
                    elided.chop(1);
                elided += QChar(0x2026);
            }
            out << elided;
        } else {
            QString s = _text.mid(line.textStart(), line.textLength());
            if (s.endsWith(QChar::LineSeparator))
                s.chop(1);
            out << s;
        }
    }
    return out;
}

void ElidedTextView::setColor(const QColor& color) {
    _color = color;
    update();
}

double ElidedTextView::heightAt(double width) const {
    if (_text.isEmpty())
        return 0;
    QTextLayout layout(_text);
    const int count = TextMeasureUtil::layoutLines(layout, _style, width);
    return std::min(count, _maxLines) * _style.lineHeightPx();
}

void ElidedTextView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(_style.font);
    p.setPen(_color);
    const double lh = _style.lineHeightPx();
    const QStringList lines = visibleLines();
    for (int i = 0; i < lines.size(); ++i) {
        p.drawText(QRectF(0, i * lh, width(), lh), Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
    }
}
