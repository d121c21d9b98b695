#pragma once
// The edit filters of the application's text inputs, applied to the whole text after every
// edit, in the order the input lists them.
#include "extension/text_ext.h"

#include <QString>
#include <QtGlobal>

class QLineEdit;

enum class TextKeyboardType { text, number, decimal };

struct TextInputFilters {
    bool denySpaces = false;
    int maxLength = -1; // counted in lengthUnit; -1: no limit
    TextKeyboardType keyboardType = TextKeyboardType::text;
    TextExt::LengthUnit lengthUnit = TextExt::LengthUnit::grapheme;

    // Spaces removed, then the length cut, then the digit or decimal filter.
    QString apply(const QString& text) const;
    // Installs the filters on a line edit: every user edit is rewritten at once. Growth beyond
    // the length limit is cut from what the edit inserted, never from the text around it.
    void install(QLineEdit* edit) const;

    // A field for numbers takes no composition: the input method is off for it (what it composed
    // could only be refused) and told that digits are wanted.
    static void takeNumbersOnly(QLineEdit* edit, Qt::InputMethodHints hints = Qt::ImhDigitsOnly);

    static QString cutToGraphemes(const QString& text, int maxLength);

    struct LimitedEdit {
        QString text;
        int cursor = 0; // where the caret goes: after what was inserted
    };
    // What an edit from oldText to newText leaves under a length limit: growth beyond the limit
    // is cut to whole characters that fit, or refused when the old text is already at or over
    // it; an edit that does not grow is never cut (a longer imported text stays whole).
    static LimitedEdit limitEdit(const QString& oldText, const QString& newText, int newCursor, int maxLength,
                                 TextExt::LengthUnit unit);
};
