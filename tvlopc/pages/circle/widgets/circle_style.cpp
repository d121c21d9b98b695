/*
 * Supplies the colours, count labels, input look and box painting that the community widgets
 * share. The theme-dependent getters keep no state and ask ThemeUtil at each call, so a caller
 * that stores a colour keeps the one of the theme at that time. paintPanel() lays the shadow down
 * first and leaves fill and border to paintBox(), which takes its line colour from borderColor().
 */
#include "pages/circle/widgets/circle_style.h"

#include "utils/theme_util.h"

#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

QColor CircleStyle::withOpacity(QColor color, double opacity) {
    // Scales the alpha already there instead of replacing it: a colour at 0.5 with an opacity of
    // 0.45 ends at about 0.225.
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

QColor CircleStyle::secondaryTextColor() {
    return QColor::fromRgba(ThemeUtil::isDarkMode() ? 0xFFA1A9B3 : 0xFF66707C);
}

QColor CircleStyle::mutedTextColor() { return QColor::fromRgba(ThemeUtil::isDarkMode() ? 0xFF88919D : 0xFF8F96A3); }

QColor CircleStyle::actionColor() { return QColor::fromRgba(ThemeUtil::isDarkMode() ? 0xFFD7DDE5 : 0xFF3E4650); }

QColor CircleStyle::borderColor() {
    return ThemeUtil::isDarkMode() ? ThemeUtil::containerSeparatorColor() : QColor::fromRgba(0xFFECEFF3);
}

QColor CircleStyle::primaryActionDisabledColor() { return withOpacity(ThemeUtil::titleColor(), 0.45); }

QList<CircleShadow> CircleStyle::panelShadow() {
    if (ThemeUtil::isDarkMode()) {
        return {};
    }
    return {CircleShadow{QColor(0, 0, 0, qRound(255 * 0.05)), QPointF(0, 6), 18}};
}

QString CircleStyle::formatCount(qint64 count) {
    if (count < 10000) {
        return QString::number(count);
    }
    const double x = static_cast<double>(count) / 10000.0;
    if (x >= 100) {
        return QString::number(static_cast<qint64>(std::round(x))) + QStringLiteral("万");
    }
    // Tenths rounded on the exact value of x: the product with 10 is exact in long double,
    // where x * 10 in double would round 1.45 (stored as 1.4499…) up to 14.5.
    const auto tenths = static_cast<qint64>(std::roundl(static_cast<long double>(x) * 10));
    // 12345 gives x = 1.2345 and 12 tenths, shown as "1.2万"; 999999 rounds up to 1000 tenths and
    // shows "100.0万".
    return QString::number(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10) + QStringLiteral("万");
}

double CircleStyle::singleLineVerticalPadding(double fontSize, double height) {
    // Height 34 with font size 13.5 gives (34 − 18.225) / 2, about 7.9. A field lower than its
    // text line gets 0 instead of a negative margin.
    return std::clamp((height - 1.35 * fontSize) / 2, 0.0, 16.0);
}

void CircleStyle::singleLineInputDecoration(QLineEdit* field, const QString& hint, double fontSize, double height,
                                       double horizontalPadding, bool hasPrefixIcon) {
    field->setPlaceholderText(hint);
    field->setFrame(false);
    field->setFixedHeight(qRound(height));
    QFont font = field->font();
    font.setPixelSize(qRound(fontSize));
    field->setFont(font);
    const int vertical = qRound(singleLineVerticalPadding(fontSize, height));
    // With a prefix icon the surrounding row provides the spacing, so the text margin is dropped
    // on both sides.
    const int horizontal = hasPrefixIcon ? 0 : qRound(horizontalPadding);
    field->setTextMargins(horizontal, vertical, horizontal, vertical);
    QPalette palette = field->palette();
    palette.setColor(QPalette::PlaceholderText, ThemeUtil::placeholderColor());
    palette.setColor(QPalette::Text, ThemeUtil::titleColor());
    // Lets the box around the field show through.
    palette.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(palette);
}

void CircleStyle::paintPanel(QPainter& painter, const QRectF& rect, const QColor& fill, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const CircleShadow& shadow : panelShadow()) {
        // A soft shadow of a few widening translucent outlines.
        const int steps = 6;
        for (int i = steps; i >= 1; --i) {
            // With a blur radius of 18 the spread runs from 9 down to 1.5. Each layer has a sixth
            // of the alpha, so they add up towards the panel. With the offset of 6 the shadow
            // reaches 15 px below the rect, and the caller must leave that room.
            const double spread = shadow.blurRadius * i / steps / 2;
            QColor c = shadow.color;
            c.setAlphaF(shadow.color.alphaF() / steps);
            QPainterPath path;
            path.addRoundedRect(rect.translated(shadow.offset).adjusted(-spread, -spread, spread, spread),
                                radius + spread, radius + spread);
            painter.fillPath(path, c);
        }
    }
    paintBox(painter, rect, fill, radius);
    painter.restore();
}

void CircleStyle::paintBox(QPainter& painter, const QRectF& rect, const QColor& fill, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(path, fill);
    // The painter is not restored, so the border pen stays set for the caller. drawPath() also
    // fills with the current brush, so a brush set earlier would cover the fill.
    painter.setPen(QPen(borderColor(), 1));
    painter.drawPath(path);
}
