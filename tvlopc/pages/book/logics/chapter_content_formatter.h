#pragma once
// Whole-chapter formatting: line ends become LF, runs of spaces optionally collapse, blank
// lines go, paragraphs are joined by emptyRows + 1 line feeds (-1 keeps the lines as they
// are) and optionally start with two U+3000.
#include <QString>

class ChapterContentFormatter {
public:
    static QString format(const QString& text, int emptyRows, bool indent, bool removeSpaces);
};
