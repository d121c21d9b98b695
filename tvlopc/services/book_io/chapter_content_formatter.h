#pragma once
// One-key formatting of a chapter's text, shared by the editor and the catalogue: line ends
// become LF, runs of ASCII spaces optionally collapse, blank lines go (blankLines >= 0) or
// stay (negative), leading white space goes from every line, lines optionally start with two
// U+3000, and the lines are joined by blankLines + 1 line feeds (one when negative).
#include <QString>

class ChapterContentFormatter {
public:
    static QString format(const QString& text, int blankLines, bool indent, bool collapseSpaces);
};
