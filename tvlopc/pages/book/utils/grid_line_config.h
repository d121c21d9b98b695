#pragma once
// Grid lines under the body text rows: pattern and alignment (stored by value name), and the
// older single setting "underlineType" that is still derived and written for older versions.
#include <QString>

enum class GridLinePattern { solid, longDash, shortDash, dotted };
enum class GridLineAlignment { rowBottom, textBottom };

namespace GridLineOptions {
inline constexpr const char* lightGray = "0x80CCCCCC";
inline constexpr const char* darkGray = "0x80333333";

QString name(GridLinePattern v);
QString name(GridLineAlignment v);
// "实线", "长虚线", "短虚线", "点线".
QString label(GridLinePattern v);
// Exact name match; otherwise shortDash / rowBottom.
GridLinePattern patternFromStorage(const QString& text);
GridLineAlignment alignmentFromStorage(const QString& text);

// What an older "underlineType" code means.
struct LegacyGridLine {
    bool enabled = false;
    GridLinePattern pattern = GridLinePattern::shortDash;
    QString colorValue; // empty when the code turns lines off
};
LegacyGridLine fromLegacyUnderlineType(qint64 code);
// 0 off; solid 1 or 2, other patterns 3 or 4 (2 and 4 for the exact light-grey text).
int legacyUnderlineType(bool enabled, GridLinePattern pattern, const QString& colorValue);
} // namespace GridLineOptions
