#pragma once
// What a change of the body value typed, for the typing effect: the inserted text, its length
// in user-perceived characters and the character the effect echoes.
#include "widget/text_editor_controller/text_editing_value.h"

#include <QString>
#include <optional>

namespace TypingEffectTextUtil {
// The text the change from previous to current inserted; none for a deletion or no change.
// Typing at the caret or over a selection is read from the two selections alone, without
// scanning the text; anything else takes the common prefix and suffix of the two texts.
std::optional<QString> insertedText(const TextEditingValue& previous, const TextEditingValue& current);
// User-perceived characters (extended grapheme clusters).
qsizetype graphemeCount(const QString& text);
// The last user-perceived character once leading and trailing white space (Unicode White_Space
// and U+FEFF, so the indentation's U+3000 too) is removed; "" when nothing is left.
QString lastVisibleGlyph(const QString& text);
}  // namespace TypingEffectTextUtil
