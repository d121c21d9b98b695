#pragma once
// The community's colours, decorations and count format. Every getter follows the theme at
// the moment it is called, so a theme switch shows with the next build or paint.
#include <QColor>
#include <QList>
#include <QPointF>
#include <QString>

class QLineEdit;
class QPainter;
class QRectF;

struct CircleShadow {
    QColor color;
    QPointF offset;
    double blurRadius = 0;
};

class CircleStyle {
public:
    static QColor secondaryTextColor();
    static QColor mutedTextColor();
    static QColor actionColor();
    static QColor borderColor();
    static QColor primaryActionDisabledColor();
    // Empty in the dark theme.
    static QList<CircleShadow> panelShadow();

    // Fixed accents of both themes.
    static QColor accentColor() { return QColor::fromRgba(0xFF0099FF); }
    static QColor redAccent() { return QColor::fromRgba(0xFFE5484D); }
    static QColor orangeAccent() { return QColor::fromRgba(0xFFF08C00); }
    static QColor blueGreyAccent() { return QColor::fromRgba(0xFF6B7F99); }
    static QColor purpleAccent() { return QColor::fromRgba(0xFF7B3FD1); }

    static QColor withOpacity(QColor color, double opacity);

    // A counter's label: below 10000 the number, else in 万 with one decimal below 100万
    // ("1.0万", "100.0万") and none from there on ("100万", "1235万").
    static QString formatCount(qint64 count);

    // The one-line input look of the community's search boxes, applied to the field.
    static void singleLineInputDecoration(QLineEdit* field, const QString& hint, double fontSize, double height,
                                     double horizontalPadding = 12, bool hasPrefixIcon = false);
    // Vertical padding of those fields: (height − 1.35 × font size) / 2, within 0..16.
    static double singleLineVerticalPadding(double fontSize, double height);

    // A rounded box: fill and a 1 px border.
    static void paintBox(QPainter& painter, const QRectF& rect, const QColor& fill, double radius);
    // A community card or panel: shadow (light theme), fill and a 1 px border.
    static void paintPanel(QPainter& painter, const QRectF& rect, const QColor& fill, double radius = 8);
};
