#pragma once
// Character classes shared by the sentence splitter, the normaliser and the front end.
#include <QChar>
#include <QStringView>

namespace speech_chars {

// The code units that string trimming removes, tested one code unit at a time (this is not
// QChar::isSpace, which also takes U+200B-like marks and differs on U+180E).
constexpr bool isWhiteSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

constexpr bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
constexpr bool isAsciiLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// A letter or number of any script, by general category over code points.
inline bool isReadableCodePoint(char32_t cp) {
    switch (QChar::category(cp)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// The code point at i (a high surrogate combined with a following low one) and its length.
inline char32_t codePointAt(QStringView text, qsizetype i, int* length) {
    const char16_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        *length = 2;
        return QChar::surrogateToUcs4(c, text[i + 1].unicode());
    }
    *length = 1;
    return c;
}

} // namespace speech_chars
