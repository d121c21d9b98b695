/*
 * Converts grid line settings between enum values, stored names, labels and the older numeric
 * code. Enum values serve directly as list indexes, so the lists must keep the order of the enums.
 */
#include "pages/book/utils/grid_line_config.h"

#include <QStringList>

namespace GridLineOptions {

namespace {
const QStringList patternNames = {"solid", "longDash", "shortDash", "dotted"};
const QStringList alignmentNames = {"rowBottom", "textBottom"};
} // namespace

QString name(GridLinePattern v) {
    return patternNames[static_cast<int>(v)];
}
QString name(GridLineAlignment v) {
    return alignmentNames[static_cast<int>(v)];
}

QString label(GridLinePattern v) {
    static const QStringList labels = {"实线", "长虚线", "短虚线", "点线"};
    return labels[static_cast<int>(v)];
}

GridLinePattern patternFromStorage(const QString& text) {
    // The position found is the enum value: "dotted" sits at 3, and a missing name gives -1.
    const qsizetype i = patternNames.indexOf(text);
    return i < 0 ? GridLinePattern::shortDash : static_cast<GridLinePattern>(i);
}

GridLineAlignment alignmentFromStorage(const QString& text) {
    const qsizetype i = alignmentNames.indexOf(text);
    return i < 0 ? GridLineAlignment::rowBottom : static_cast<GridLineAlignment>(i);
}

LegacyGridLine fromLegacyUnderlineType(qint64 code) {
    LegacyGridLine g;
    g.enabled = code != 0;
    if (!g.enabled) {
        return g;
    }
    // Any other nonzero code, such as 7, reads as dark short dashes, like 3.
    g.pattern = (code == 1 || code == 2) ? GridLinePattern::solid : GridLinePattern::shortDash;
    g.colorValue = QString::fromLatin1((code == 2 || code == 4) ? lightGray : darkGray);
    return g;
}

int legacyUnderlineType(bool enabled, GridLinePattern pattern, const QString& colorValue) {
    if (!enabled) {
        return 0;
    }
    // The way back loses detail: light dotted lines become 4, which reads as shortDash, and any
    // colour but the exact light grey counts as dark.
    const bool light = colorValue == QLatin1String(lightGray);
    if (pattern == GridLinePattern::solid) {
        return light ? 2 : 1;
    }
    return light ? 4 : 3;
}

} // namespace GridLineOptions
