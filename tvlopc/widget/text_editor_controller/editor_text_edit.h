#pragma once

// One replacement between two editing values, and the caret mapping used when a whole chapter
// is reformatted at once.
#include "widget/text_editor_controller/text_editing_value.h"

struct EditorTextEdit {
    int start = 0;
    int oldEnd = 0;
    int newEnd = 0;
    QString insertedText;

    int delta() const { return newEnd - oldEnd; }
    // Maps an offset of the old text into the new one; offsets inside the replaced range go
    // to its new end.
    int mapOffset(int p) const {
        if (p <= start) return p;
        if (p >= oldEnd) return p + delta();
        return newEnd;
    }

    // The edit from the old selection when it explains the change (typing over a selection, a
    // committed composition), else from the common prefix and suffix of the texts.
    static EditorTextEdit between(const TextEditingValue& oldValue, const TextEditingValue& newValue);
    // From the texts alone.
    static EditorTextEdit between(const QString& oldText, const QString& newText);
    // Some edit that turns oldText into newText (not necessarily the shortest): a recent result
    // for the same two texts, in either direction, is reused, else as between(oldText, newText).
    static EditorTextEdit transforming(const QString& oldText, const QString& newText);
    // Told by whoever made newText from oldValue by replacing its (valid) selection, so the
    // comparisons of this keystroke need not search the texts for the change.
    static void rememberSelectionReplacement(const TextEditingValue& oldValue, const QString& newText);
    // Lets go of the remembered comparisons that hold this text's buffer, so that its holder may
    // change it in place (a comparison is remembered by the texts' buffers).
    static void forget(const QString& text);

    bool operator==(const EditorTextEdit&) const = default;
};

struct EditorTextSelectionMapper {
    // Keeps each end of the selection on the same significant character of the formatted text.
    static TextSelection mapAfterFormatting(const QString& formatted, const TextSelection& selection,
                                            const QString& before);
};
