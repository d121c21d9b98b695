#pragma once
// Colour glyphs (emoji) in a text. Measuring or drawing one inflates its bitmap every time,
// about a hundred times what a letter costs, so views bound a turn's work by their count.
#include <QStringView>

struct ColourGlyphs {
    // The emoji and pictograph blocks: a guess that steers how much is done a turn, never
    // what shows.
    static bool isColour(char32_t c) {
        return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF);
    }
    // An emoji joined to the one before it (U+200D) is drawn with it as one glyph.
    static int count(QStringView text) {
        int count = 0;
        bool joined = false;
        for (qsizetype i = 0; i < text.size(); ++i) {
            char32_t c = text[i].unicode();
            if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                c = QChar::surrogateToUcs4(text[i], text[i + 1]);
                ++i;
            }
            if (c == 0x200D) {
                joined = true;
                continue;
            }
            if (isColour(c) && !joined) ++count;
            joined = false;
        }
        return count;
    }
};
