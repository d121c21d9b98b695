/*
 * Moves editing values between two stacks: a new step goes onto undo and empties redo, while undo
 * and redo each pop one stack and hand the caller's current value to the other.
 */
#include "widget/text_editor_controller/editor_undo_history.h"

void EditorUndoHistory::Stack::push(const TextEditingValue& v) {
    // The edit runs from the new text back to the old top, so it has to be worked out before top
    // is overwritten.
    if (top) older.append({EditorTextEdit::transforming(v.text, top->text), top->selection});
    top = v.withoutComposing();
    ++count;
}

std::optional<TextEditingValue> EditorUndoHistory::Stack::pop() {
    if (!top) return std::nullopt;
    std::optional<TextEditingValue> out = std::move(top);
    top.reset();
    --count;
    if (!older.isEmpty()) {
        const Step s = older.takeLast();
        TextEditingValue below;
        below.text = out->text;
        // With "abc" popped and a step that replaces 2..3 with nothing, the value below becomes
        // "ab".
        below.text.replace(s.toThis.start, s.toThis.oldEnd - s.toThis.start, s.toThis.insertedText);
        below.selection = s.selection;
        top = std::move(below);
    }
    return out;
}

void EditorUndoHistory::Stack::clear() {
    top.reset();
    older.clear();
    count = 0;
}

void EditorUndoHistory::push(const TextEditingValue& before) {
    _undo.push(before);
    _redo.clear();
}

std::optional<TextEditingValue> EditorUndoHistory::undo(const TextEditingValue& current) {
    std::optional<TextEditingValue> v = _undo.pop();
    // An empty stack leaves the other one untouched.
    if (v) _redo.push(current);
    return v;
}

std::optional<TextEditingValue> EditorUndoHistory::redo(const TextEditingValue& current) {
    std::optional<TextEditingValue> v = _redo.pop();
    if (v) _undo.push(current);
    return v;
}

void EditorUndoHistory::clear() {
    _undo.clear();
    _redo.clear();
}
