#pragma once
// The edit filters of the application's text inputs, applied to the whole text after every
// edit, in the order the input lists them.
#include <QString>

class QLineEdit;

enum class TextKeyboardType { text, number, decimal };

struct TextInputFilters {
    bool denySpaces = false;
    int maxLength = -1;  // user-perceived characters; -1: no limit
    TextKeyboardType keyboardType = TextKeyboardType::text;

    // Spaces removed, then the length cut, then the digit or decimal filter.
    QString apply(const QString& text) const;
    // Installs the filters on a line edit: every user edit is rewritten at once.
    void install(QLineEdit* edit) const;

    static QString cutToGraphemes(const QString& text, int maxLength);
};
