/*
 * Measures and paints one line of text in which each decimal digit advances by the same cell, as
 * wide as the widest of 0 to 9. The static advance and draw both add up widths character by
 * character under that rule, so a width from one fits the layout of the other. In the widget,
 * setters store state and request a repaint, those that can alter the width also call
 * updateGeometry, and sizeHint and paintEvent take the same font from textFont.
 */
#include "widget/tabular_number_label.h"

#include "utils/theme_util.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {
double tabularDigitCell(const QFontMetricsF& fm) {
    double cell = 0;
    for (char c = '0'; c <= '9'; ++c) {
        cell = std::max(cell, fm.horizontalAdvance(QLatin1Char(c)));
    }
    return cell;
}
} // namespace

TabularNumberLabel::TabularNumberLabel(const QString& text, int pixelSize, QWidget* parent)
    : QWidget(parent), _text(text), _pixelSize(pixelSize) {
    ThemeUtil::follow(this, [this] { update(); });
}

void TabularNumberLabel::setText(const QString& text) {
    if (text == _text) {
        return;
    }
    _text = text;
    updateGeometry();
    update();
}

void TabularNumberLabel::setColor(const QColor& color) {
    _color = color;
    update();
}

// Horizontal flags alone have an effect, because draw centres the line vertically whatever is set
// here.
void TabularNumberLabel::setAlignment(Qt::Alignment alignment) {
    _alignment = alignment;
    update();
}

void TabularNumberLabel::setMedium(bool medium) {
    _medium = medium;
    updateGeometry();
    update();
}

QFont TabularNumberLabel::textFont() const {
    QFont f = font();
    f.setPixelSize(_pixelSize);
    f.setWeight(_medium ? QFont::DemiBold : QFont::Normal);
    return f;
}

double TabularNumberLabel::advance(const QFont& font, const QString& text) {
    const QFontMetricsF fm(font);
    const double cell = tabularDigitCell(fm);
    double width = 0;
    for (const QChar c : text) {
        width += c.isDigit() ? cell : fm.horizontalAdvance(c);
    }
    return width;
}

void TabularNumberLabel::draw(QPainter& p, const QRectF& rect, const QString& text, Qt::Alignment alignment) {
    const QFontMetricsF fm(p.font());
    const double cell = tabularDigitCell(fm);
    const double ellipsis = fm.horizontalAdvance(QStringLiteral("…"));
    double full = advance(p.font(), text);
    QString shown = text;
    if (full > rect.width()) {
        // Keep what fits before the ellipsis.
        double used = 0;
        qsizetype keep = 0;
        for (; keep < text.size(); ++keep) {
            const double w = text[keep].isDigit() ? cell : fm.horizontalAdvance(text[keep]);
            // At width 50 with cells of 10 and an ellipsis of 12, "123456" needs 60: three digits
            // plus the ellipsis take 42, a fourth makes 52, so "123…" is drawn. When no character
            // fits, keep stays 0 and the ellipsis stands alone.
            if (used + w + ellipsis > rect.width()) {
                break;
            }
            used += w;
        }
        shown = text.left(keep) + QStringLiteral("…");
        full = used + ellipsis;
    }
    double x = rect.left();
    if (alignment & Qt::AlignRight) {
        x = rect.right() - full;
    } else if (alignment & Qt::AlignHCenter) {
        x = rect.left() + (rect.width() - full) / 2;
    }
    const double baseline = rect.top() + (rect.height() - fm.height()) / 2 + fm.ascent();
    for (const QChar c : shown) {
        if (c.isDigit()) {
            const double w = fm.horizontalAdvance(c);
            // A digit narrower than the cell is centred in it, and x still advances by the whole
            // cell.
            p.drawText(QPointF(x + (cell - w) / 2, baseline), QString(c));
            x += cell;
        } else {
            p.drawText(QPointF(x, baseline), QString(c));
            x += fm.horizontalAdvance(c);
        }
    }
}

QSize TabularNumberLabel::sizeHint() const {
    const QFont f = textFont();
    return {int(std::ceil(advance(f, _text))) + 1, int(std::ceil(QFontMetricsF(f).height()))};
}

void TabularNumberLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(textFont());
    // An unset colour falls back to the theme's at each paint, so a repaint is enough to pick up a
    // new one.
    p.setPen(_color.isValid() ? _color : ThemeUtil::titleColor());
    draw(p, QRectF(rect()), _text, _alignment);
}
