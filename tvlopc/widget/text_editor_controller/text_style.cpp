/*
 * Lays partial text styles over one another, scales their alpha and writes them out as readable
 * text. An attribute counts only when its optional is set, so one unset in both merged styles
 * stays unset in the result. mergedWith() returns a new style, whereas multiplyAlpha() changes the
 * style in place, so repeated calls compound.
 */
#include "widget/text_editor_controller/text_style.h"

namespace {
template <typename T>
void take(std::optional<T>& into, const std::optional<T>& from) {
    if (from) into = from;
}

void scaleAlpha(std::optional<QColor>& c, double factor) {
    if (c) c->setAlphaF(float(c->alphaF() * factor));
}

QString colorText(const std::optional<QColor>& c) {
    // rgba() puts the alpha first and the number is padded to eight digits: opaque red gives
    // 0xffff0000.
    return c ? QStringLiteral("0x%1").arg(c->rgba(), 8, 16, QLatin1Char('0')) : QStringLiteral("null");
}
}  // namespace

TextStyle TextStyle::mergedWith(const TextStyle& upper) const {
    TextStyle s = *this;
    take(s.color, upper.color);
    take(s.backgroundColor, upper.backgroundColor);
    take(s.fontWeight, upper.fontWeight);
    take(s.underline, upper.underline);
    take(s.decorationColor, upper.decorationColor);
    take(s.decorationStyle, upper.decorationStyle);
    take(s.decorationThickness, upper.decorationThickness);
    return s;
}

void TextStyle::multiplyAlpha(double factor) {
    scaleAlpha(color, factor);
    scaleAlpha(backgroundColor, factor);
    scaleAlpha(decorationColor, factor);
}

bool TextStyle::isEmpty() const { return *this == TextStyle{}; }

QString TextStyle::toString() const {
    return QStringLiteral("TextStyle(color:%1, background:%2, weight:%3, underline:%4, decorationColor:%5)")
        .arg(colorText(color), colorText(backgroundColor),
             fontWeight ? QString::number(*fontWeight) : QStringLiteral("null"),
             underline ? (*underline ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null"),
             colorText(decorationColor));
}

QColor colorWithOpacity(quint32 argb, double opacity) {
    QColor c = QColor::fromRgba(argb);
    // The alpha in argb is overwritten, not multiplied: 0x00112233 at opacity 0.5 gets alpha
    // qRound(127.5) = 128.
    c.setAlpha(qRound(opacity * 255));
    return c;
}
