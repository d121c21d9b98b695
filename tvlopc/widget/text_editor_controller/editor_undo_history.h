#pragma once

// The undo and redo stacks of a text field. Each step is a whole earlier editing value, but
// only the newest step of each stack is held as full text: older steps are kept as the
// replacement that turns the step above them back into them, so a long chapter costs a few
// bytes per keystroke instead of a copy of the chapter.
#include "widget/text_editor_controller/editor_text_edit.h"

#include <QVector>

#include <optional>

class EditorUndoHistory {
public:
    // A new step (the value before an edit); empties the redo stack.
    void push(const TextEditingValue& before);
    // The value to show instead of `current`, which moves to the other stack; nothing when empty.
    std::optional<TextEditingValue> undo(const TextEditingValue& current);
    std::optional<TextEditingValue> redo(const TextEditingValue& current);
    void clear();
    bool canUndo() const { return _undo.count > 0; }
    bool canRedo() const { return _redo.count > 0; }
    int undoCount() const { return _undo.count; }
    int redoCount() const { return _redo.count; }

private:
    struct Step {
        EditorTextEdit toThis;  // applied to the text of the step above gives this step's text
        TextSelection selection;
    };
    struct Stack {
        std::optional<TextEditingValue> top;
        QVector<Step> older;  // oldest first
        int count = 0;
        void push(const TextEditingValue& v);
        std::optional<TextEditingValue> pop();
        void clear();
    };
    Stack _undo;
    Stack _redo;
};
