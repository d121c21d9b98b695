#include "widget/elided_text_view.h"

#include "platform/rich_text/colour_glyphs.h"
#include "widget/press_control.h"

#include <QFontMetricsF>
#include <QPainter>
#include <memory>

namespace {
// Layouts ask a few widths again and again while they settle.
constexpr int keptWidths = 4;
// Units of text measured at a time for a layout's height questions: widths far apart ask for
// different lengths of it.
constexpr qsizetype measuredPiece = 128;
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

QStringList ElidedTextView::visibleLines() const { return linesAt(width()).shown; }

const ElidedTextView::Lines& ElidedTextView::linesAt(double width) const {
    for (const Lines& lines : _lines) {
        if (lines.width == width) return lines;
    }
    if (_lines.size() >= keptWidths) _lines.removeFirst();
    Lines& kept = _lines.emplaceBack();
    kept.width = width;
    QStringList& out = kept.shown;
    if (_text.isEmpty() || _maxLines <= 0) return kept;
    ++_layoutCount;
    // Shaping costs by the length of the text, not by the lines made (a kilobyte of emoji is
    // milliseconds at every width), so only a start of it long enough for the shown lines is
    // laid out: one that makes two lines more than are shown settles them, and whether the text
    // goes on. A start too short is doubled.
    const int wanted = _maxLines + 2;
    qsizetype take = qsizetype(wanted) * qsizetype(std::max(1.0, width / 2));
    std::shared_ptr<QTextLayout> made;
    int count = 0;
    for (;; take *= 2) {
        if (take < _text.size() && _text[take - 1].isHighSurrogate()) ++take;
        const bool whole = take >= _text.size();
        made = std::make_shared<QTextLayout>(whole ? _text : _text.left(take));
        // Its glyphs stay for drawing: shaping them again costs as much as the layout.
        made->setCacheEnabled(true);
        count = TextMeasureUtil::layoutLines(*made, _style, width, wanted);
        if (whole || count >= wanted) break;
    }
    kept.layout = made;
    QTextLayout& layout = *made;
    const QFontMetricsF fm(_style.font);
    const double lh = _style.lineHeightPx();
    for (int i = 0; i < std::min(count, _maxLines); ++i) {
        QTextLine line = layout.lineAt(i);
        // Where its text drawn centred in its row would stand.
        line.setPosition(QPointF(0, i * lh + (lh - line.ascent() - line.descent()) / 2));
        if (i == _maxLines - 1 && count > _maxLines) {
            kept.cut = true;
            // The last line runs on to the next hard break only: later paragraphs never join it.
            const qsizetype brk = _text.indexOf(QChar::LineSeparator, line.textStart());
            const QStringView rest = QStringView(_text).mid(line.textStart(), brk < 0 ? -1 : brk - line.textStart());
            // Only what reaches past the width counts for the cut: a remainder of megabytes (or a
            // kilobyte of emoji) is not measured whole.
            QString elided;
            for (qsizetype reach = 2 * line.textLength() + 16;; reach *= 2) {
                if (reach < rest.size() && rest[reach - 1].isHighSurrogate()) ++reach;
                elided = fm.elidedText(rest.left(reach).toString(), Qt::ElideRight, width);
                if (reach >= rest.size() || elided.endsWith(QChar(0x2026))) break;
            }
            // Force the ellipsis even when the remainder of this line would fit.
            if (!elided.endsWith(QChar(0x2026))) {
                elided = _text.mid(line.textStart(), line.textLength());
                elided.remove(QChar::LineSeparator);
                elided += QChar(0x2026);
                if (fm.horizontalAdvance(elided) > width) {
                    // With the ellipsis it is too wide: cut once, at whole clusters, to the
                    // longest start that fits with one (a second ellipsis keeps the cut off it).
                    elided = fm.elidedText(elided + QChar(0x2026), Qt::ElideRight, width);
                    if (elided.isEmpty()) elided = QString(QChar(0x2026));
                }
            }
            out << elided;
        } else {
            QString s = _text.mid(line.textStart(), line.textLength());
            if (s.endsWith(QChar::LineSeparator))
                s.chop(1);
            out << s;
        }
    }
    return kept;
}

void ElidedTextView::setColor(const QColor& color) {
    if (color == _color) return;
    _color = color;
    _picture = QPixmap();
    update();
}

double ElidedTextView::heightAt(double width) const {
    return linesAt(width).shown.size() * _style.lineHeightPx();
}

double ElidedTextView::heightForLayout(double width) const {
    for (const Lines& lines : _lines) {
        if (lines.width == width) return lines.shown.size() * _style.lineHeightPx();
    }
    if (_text.isEmpty() || _maxLines <= 0) return 0;
    // Any text makes at least one line.
    if (_maxLines == 1 || fillsMaxLines(width)) return _maxLines * _style.lineHeightPx();
    return heightAt(width);
}

// Every line is at most the width wide, save one holding a single wider cluster, and a break
// may swallow white space only: a start whose other clusters are wider than maxLines - 1
// widths together fills maxLines lines.
bool ElidedTextView::fillsMaxLines(double width) const {
    // Shaping the pieces apart may miss a kerning or a ligature across their seams.
    const double seam = QFontMetricsF(_style.font).height();
    // No more is measured than a few times what a layout at that width starts with.
    const qsizetype reach = 4 * qsizetype(_maxLines + 2) * qsizetype(std::max(1.0, width / 2));
    for (;;) {
        const Measure& m = _measure;
        if (!m.usable || m.widest > width) return false;
        if (m.advance > (_maxLines - 1) * width + m.pieces * seam + 1) return true;
        if (m.end >= _text.size() || m.end >= reach) return false;
        measureNextPiece();
    }
}

void ElidedTextView::measureNextPiece() const {
    Measure& m = _measure;
    while (m.end < _text.size() && _text[m.end] == QChar::LineSeparator) ++m.end;
    if (m.end >= _text.size()) return;
    const qsizetype brk = _text.indexOf(QChar::LineSeparator, m.end);
    const qsizetype paragraphEnd = brk < 0 ? _text.size() : brk;
    for (qsizetype take = measuredPiece;; take *= 2) {
        const qsizetype stop = std::min(paragraphEnd, m.end + take);
        const QStringView piece = QStringView(_text).mid(m.end, stop - m.end);
        for (qsizetype i = 0; i < piece.size(); ++i) {
            char32_t c = piece[i].unicode();
            if (piece[i].isHighSurrogate() && i + 1 < piece.size() && piece[i + 1].isLowSurrogate()) {
                c = QChar::surrogateToUcs4(piece[i], piece[i + 1]);
            }
            const QChar::Direction d = QChar::direction(c);
            if (d == QChar::DirR || d == QChar::DirAL || d == QChar::DirAN || d == QChar::DirRLE ||
                d == QChar::DirRLO || d == QChar::DirRLI) {
                // Its clusters do not stand in text order along the line.
                m.usable = false;
                return;
            }
        }
        QTextLayout layout(piece.toString());
        // Each cursor position read would shape it again otherwise.
        layout.setCacheEnabled(true);
        TextMeasureUtil::layoutLines(layout, _style, 1e7, 1);
        const QTextLine line = layout.lineAt(0);
        // The last cluster may run on past a piece cut short; it is measured with the next.
        const qsizetype whole = stop == paragraphEnd ? piece.size() : layout.previousCursorPosition(int(piece.size()));
        if (whole <= 0 && stop < paragraphEnd) continue;
        ++m.pieces;
        for (int at = 0; at < whole;) {
            const int next = layout.nextCursorPosition(at);
            const double advance = line.cursorToX(next) - line.cursorToX(at);
            if (advance < 0) {
                m.usable = false;
                return;
            }
            if (!piece[at].isSpace()) {
                m.advance += advance;
                m.widest = std::max(m.widest, advance);
            }
            at = next;
        }
        m.end += whole;
        return;
    }
}

void ElidedTextView::drawLines(QPainter& p, const Lines& lines) {
    ++_drawCount;

    p.setFont(_style.font);
    p.setPen(_color);
    const double lh = _style.lineHeightPx();
    for (int i = 0; i < lines.shown.size(); ++i) {
        if (lines.cut && i == lines.shown.size() - 1) {
            p.drawText(QRectF(0, i * lh, width(), lh), Qt::AlignLeft | Qt::AlignVCenter, lines.shown[i]);
        } else {
            lines.layout->lineAt(i).draw(&p, QPointF());
        }
    }
}

void ElidedTextView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Lines& lines = linesAt(width());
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
