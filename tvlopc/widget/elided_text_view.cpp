#include "widget/elided_text_view.h"

#include "platform/rich_text/colour_glyphs.h"
#include "widget/press_control.h"

#include <QFontMetricsF>
#include <QPainter>
#include <memory>

namespace {
// Layouts ask a few widths again and again while they settle.
constexpr int keptWidths = 4;
} // namespace

ElidedTextView::ElidedTextView(const QString& text, MeasuredTextStyle style, QColor color, int maxLines,
                               QWidget* parent)
    : QWidget(parent), _text(TextMeasureUtil::forLayout(text)), _style(std::move(style)), _color(color),
      _maxLines(maxLines) {
    _colourGlyphs = ColourGlyphs::count(_text) > 0;
    setFont(_style.font);
    setAccessibleName(text.simplified());
    PressControl::install();
}

QStringList ElidedTextView::visibleLines() const { return linesAt(width()); }

const QStringList& ElidedTextView::linesAt(double width) const {
    for (const Lines& lines : _lines) {
        if (lines.width == width) return lines.shown;
    }
    if (_lines.size() >= keptWidths) _lines.removeFirst();
    Lines& kept = _lines.emplaceBack();
    kept.width = width;
    QStringList& out = kept.shown;
    if (_text.isEmpty() || _maxLines <= 0) return out;
    ++_layoutCount;
    // Shaping costs by the length of the text, not by the lines made (a kilobyte of emoji is
    // milliseconds at every width), so only a start of it long enough for the shown lines is
    // laid out: one that makes two lines more than are shown settles them, and whether the text
    // goes on. A start too short is doubled.
    const int wanted = _maxLines + 2;
    qsizetype take = qsizetype(wanted) * qsizetype(std::max(1.0, width / 2));
    std::unique_ptr<QTextLayout> made;
    int count = 0;
    for (;; take *= 2) {
        if (take < _text.size() && _text[take - 1].isHighSurrogate()) ++take;
        const bool whole = take >= _text.size();
        made = std::make_unique<QTextLayout>(whole ? _text : _text.left(take));
        count = TextMeasureUtil::layoutLines(*made, _style, width, wanted);
        if (whole || count >= wanted) break;
    }
    const QTextLayout& layout = *made;
    const QFontMetricsF fm(_style.font);
    for (int i = 0; i < std::min(count, _maxLines); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (i == _maxLines - 1 && count > _maxLines) {
            // The last line runs on to the next hard break only: later paragraphs never join it.
            const qsizetype brk = _text.indexOf(QChar::LineSeparator, line.textStart());
            const QStringView rest = QStringView(_text).mid(line.textStart(), brk < 0 ? -1 : brk - line.textStart());
            // Only what reaches past the width counts for the cut: a remainder of megabytes (or a
            // kilobyte of emoji) is not measured whole.
            QString elided;
            for (qsizetype take = 2 * line.textLength() + 16;; take *= 2) {
                if (take < rest.size() && rest[take - 1].isHighSurrogate()) ++take;
                elided = fm.elidedText(rest.left(take).toString(), Qt::ElideRight, width);
                if (take >= rest.size() || elided.endsWith(QChar(0x2026))) break;
            }
            // Force the ellipsis even when the remainder of this line would fit.
            if (!elided.endsWith(QChar(0x2026))) {
                elided = _text.mid(line.textStart(), line.textLength());
                elided.remove(QChar::LineSeparator);
                while (!elided.isEmpty() && fm.horizontalAdvance(elided + QChar(0x2026)) > width)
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
    if (color == _color) return;
    _color = color;
    _picture = QPixmap();
    update();
}

double ElidedTextView::heightAt(double width) const {
    return linesAt(width).size() * _style.lineHeightPx();
}

void ElidedTextView::drawLines(QPainter& p, const QStringList& lines) {
    ++_drawCount;

    p.setFont(_style.font);
    p.setPen(_color);
    const double lh = _style.lineHeightPx();
    for (int i = 0; i < lines.size(); ++i) {
        p.drawText(QRectF(0, i * lh, width(), lh), Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
    }
}

void ElidedTextView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QStringList& lines = linesAt(width());
    if (!_colourGlyphs) {
        drawLines(p, lines);
        return;
    }
    const qreal ratio = devicePixelRatioF();
    if (_picture.isNull() || _picture.size() != size() * ratio || _picture.devicePixelRatio() != ratio) {
        _picture = QPixmap(size() * ratio);
        _picture.setDevicePixelRatio(ratio);
        _picture.fill(Qt::transparent);
        QPainter into(&_picture);
        drawLines(into, lines);
    }
    p.drawPixmap(0, 0, _picture);
}
