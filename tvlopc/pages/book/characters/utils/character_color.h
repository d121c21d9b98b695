#pragma once
// Highlight colours of characters, stored as text ("#" and six hexadecimal digits). Each view
// reads the text by its own rule and falls back to its own colour; the rules live side by side
// here so that their differences stay visible.
#include <QColor>
#include <QString>
#include <QStringList>

namespace CharacterColor {

// The colour a new character gets, and the form's choice when the stored text is empty.
inline constexpr const char* defaultText = "#5B8FF9";
inline constexpr QRgb defaultRgb = 0xFF5B8FF9;

// The ten choices of the edit form, in their order.
const QStringList& palette();

// What a reader hears for a choice of the palette ("蓝色"); another text is read as it is.
QString paletteName(const QString& text);

// The edit form's circles: the first "#" becomes "0xff" and the result is read as an integer
// (decimal, or hexadecimal after "0x"), low 32 bits as ARGB; unreadable: the default blue.
QColor paletteColor(const QString& text);
// The character panel's dot: the same reading, unreadable: 0xFFE85D75.
QColor panelColor(const QString& text);
// The profile: the first "#" removed, the rest read as hexadecimal; at most six digits are
// opaque, more keep their own alpha; unreadable: the default blue, opaque.
QColor profileColor(const QString& text);
// The selector panel: every "#" removed, six digits get "FF" in front, read as hexadecimal
// ARGB; unreadable: 0xFF0099FF.
QColor selectorColor(const QString& text);
// The appearance excerpts: the first "#" removed; exactly six digits (opaque) or eight (ARGB);
// anything else: 0xFF0099FF.
QColor appearanceColor(const QString& text);
// The relation graph: the first "#" removed; more than six digits are ARGB, fewer are opaque;
// empty or unreadable: the given fallback.
QColor graphColor(const QString& text, const QColor& fallback);

} // namespace CharacterColor
