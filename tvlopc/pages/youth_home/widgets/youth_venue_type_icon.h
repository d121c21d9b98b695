#pragma once
// A venue type's icon from the SVG source text the server sends, tinted to one colour. Each
// (source, colour, size, pixel ratio) is rendered once; the type strip and the home tiles
// repaint often.
#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QString>

class YouthVenueTypeIcon {
public:
    // A transparent picture when the source is empty or not SVG.
    static QImage render(const QString& svgSource, QSizeF size, const QColor& color, double dpr = 1);
    static int cachedCount();
    // Whether a type shows its icon at all: a source that is not blank and shorter than
    // 24000 characters (longer ones are not drawn, whatever they hold).
    static bool shows(const QString& svgSource) {
        return svgSource.size() < 24000 && !svgSource.trimmed().isEmpty();
    }
};
