/*
 * Builds the value an edit would produce, passes it through the formatter and reads the outcome
 * back as text with a caret mark. Field keeps the formatter and the current value together, so
 * each edit starts from what the last one left.
 */
#pragma once

// Plays edits the way a text field would hand them to its input formatter.
#include "widget/text_editor_controller/editor_auto_format_input_formatter.h"

namespace te {

inline TextEditingValue typed(const TextEditingValue& v, const QString& s) {
    TextEditingValue n = v;
    const int a = v.selection.start();
    n.text.replace(a, v.selection.end() - a, s);
    n.selection = TextSelection::collapsed(int(a + s.size()));
    n.composing = {};
    return n;
}

inline TextEditingValue backspaced(const TextEditingValue& v) {
    TextEditingValue n = v;
    int a = v.selection.start();
    int b = v.selection.end();
    // With no selection the range grows one unit to the left; at offset 0 it stays empty and
    // nothing is removed.
    if (a == b) a = std::max(0, a - 1);
    n.text.remove(a, b - a);
    n.selection = TextSelection::collapsed(a);
    return n;
}

// A text with "|" marking the caret.
inline TextEditingValue at(QString s) {
    const int p = int(s.indexOf(u'|'));
    s.remove(p, 1);
    return TextEditingValue::of(s, p);
}

inline QString shown(const TextEditingValue& v) {
    QString s = v.text;
    if (v.selection.isCollapsed() && v.selection.baseOffset >= 0) s.insert(v.selection.baseOffset, u'|');
    return s;
}

struct Field {
    EditorAutoFormatInputFormatter formatter;
    TextEditingValue value;
    int gap = 1;
    bool punctuation = true;
    bool indent = true;

    void apply(const TextEditingValue& next) {
        // Passed before each edit, so a test may set the fields at any time before typing.
        formatter.updateOptions(gap, punctuation, indent);
        value = formatter.formatEditUpdate(value, next);
    }
    void type(const QString& s) { apply(typed(value, s)); }
    void backspace() { apply(backspaced(value)); }
    void moveTo(int p) {
        value.selection = TextSelection::collapsed(p);
        // A caret move skips formatEditUpdate, so the formatter gets the new value here.
        formatter.synchronize(value);
    }
};

}  // namespace te
