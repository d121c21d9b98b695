/*
 * Turns an edit of the chapter text into the value the editor should hold. formatEditUpdate first
 * synchronizes with the old value, then diffs a base against the new value, rewrites line breaks
 * in the inserted text and hands the result to punctuation completion if that is on. While a
 * composition is open, values pass through untouched and the value before it is held as the base,
 * so the commit is diffed as a single edit.
 */
#include "widget/text_editor_controller/editor_auto_format_input_formatter.h"

namespace {
const QString kIndent = QStringLiteral("\u3000\u3000");
}

void EditorAutoFormatInputFormatter::updateOptions(int emptyRowCount, bool isCompletePunctuation,
                                                   bool isFormatIntent) {
    // With completion off, format is not called and the remembered pair offsets would go stale, so
    // switching it drops them.
    if (!_optionsApplied || isCompletePunctuation != _isCompletePunctuation) _punctuation.reset();
    _emptyRowCount = emptyRowCount;
    _isCompletePunctuation = isCompletePunctuation;
    _isFormatIntent = isFormatIntent;
    _optionsApplied = true;
}

void EditorAutoFormatInputFormatter::reset() {
    _lastValue.reset();
    _composingBaseValue.reset();
    _undoValue.reset();
    _lastEdit.reset();
    _punctuation.reset();
}

void EditorAutoFormatInputFormatter::synchronize(const TextEditingValue& value) {
    if (_lastValue) {
        const TextEditingValue& l = *_lastValue;
        // A plain caret move keeps the state; a selection that turns invalid resets it, as does
        // changed text or a changed composing range.
        const bool selectionLost = (value.selection.baseOffset < 0 || value.selection.extentOffset < 0) &&
                                   !(value.selection == l.selection);
        if (value.text != l.text || value.composing.start != l.composing.start ||
            value.composing.end != l.composing.end || selectionLost) {
            reset();
        }
    }
    _lastValue = value;
}

TextEditingValue EditorAutoFormatInputFormatter::formatEditUpdate(const TextEditingValue& oldValue,
                                                                  const TextEditingValue& newValue) {
    synchronize(oldValue);
    _undoValue.reset();
    _lastEdit.reset();

    if (newValue.isComposing()) {
        // Set by the first composing update and kept by later ones, so the commit is compared with
        // the text before the composition.
        if (!_composingBaseValue) _composingBaseValue = oldValue.withoutComposing();
        _lastValue = newValue;
        return newValue;
    }
    const bool compositionEnded = _composingBaseValue.has_value() || oldValue.isComposing();
    TextEditingValue base;
    bool baseIsSelectedComposition = false;
    if (_composingBaseValue) {
        base = *_composingBaseValue;
        _composingBaseValue.reset();
    } else if (oldValue.isComposing()) {
        base = oldValue;
        // With no base held, the composed range is made the selection, so the diff can treat the
        // commit as replacing it.
        base.selection = {oldValue.composing.start, oldValue.composing.end, TextAffinity::downstream, false};
        baseIsSelectedComposition = true;
    } else {
        base = oldValue;
    }
    // A commit that leaves the composed text unchanged must still count as an insertion, hence the
    // exception for that base.
    if (!baseIsSelectedComposition && base.text == newValue.text) {
        _lastValue = newValue;
        return newValue;
    }

    TextEditingValue result = newValue;
    const EditorTextEdit typed = EditorTextEdit::between(base, newValue);
    _lastEdit = typed;
    EditorTextEdit edit = typed;
    if (typed.insertedText.contains(u'\n') || typed.insertedText.contains(u'\r')) {
        const QString formatted = formatLineBreaks(typed.insertedText, QStringView(newValue.text).mid(typed.newEnd));
        result = putInPlace(newValue, typed, formatted);
        // Formatting may change the inserted length, and completion needs offsets into the
        // formatted text; _lastEdit keeps the edit as typed.
        edit = EditorTextEdit::between(base, result);
    }
    if (_isCompletePunctuation) result = _punctuation.format(base, result, edit, compositionEnded);
    if (base.text != result.text) _undoValue = base.withoutComposing();
    _lastValue = result;
    return result;
}

QString EditorAutoFormatInputFormatter::formatLineBreaks(const QString& inserted, QStringView following) const {
    QString s = inserted;
    // Must come before the lone '\r' replacement, or one "\r\n" would become two breaks.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(u'\r', u'\n');
    if (!s.contains(u'\n')) return s;
    QString out;
    out.reserve(s.size() + 8);
    qsizetype i = 0;
    qsizetype last = 0;
    while (i < s.size()) {
        if (s[i] != u'\n') {
            ++i;
            continue;
        }
        qsizetype runEnd = i;
        while (runEnd < s.size() && s[runEnd] == u'\n') ++runEnd;
        if (i > last) out += QStringView(s).mid(last, i - last);
        // A negative count keeps the run's length. With a count of 1, "a\n\n\nb" gets two breaks,
        // which leaves one empty row.
        out += QString(_emptyRowCount < 0 ? int(runEnd - i) : _emptyRowCount + 1, u'\n');
        if (_isFormatIntent) {
            // A run that ends the insertion is judged by the text after it, so breaking before an
            // already indented paragraph adds no second indent.
            const QStringView after = runEnd < s.size() ? QStringView(s).mid(runEnd) : following;
            if (!after.startsWith(kIndent)) out += kIndent;
        }
        i = last = runEnd;
    }
    if (last < s.size()) out += QStringView(s).mid(last);
    return out;
}

TextEditingValue EditorAutoFormatInputFormatter::putInPlace(const TextEditingValue& v, const EditorTextEdit& e,
                                                            const QString& r) const {
    if (r == e.insertedText) return v;
    TextEditingValue out;
    out.text = v.text;
    out.text.replace(e.start, e.newEnd - e.start, r);
    out.composing = {};
    const int E = int(e.start + r.size());
    const int n = int(out.text.size());
    // Offsets inside the replaced span go to its new end, later ones shift. With start 4 and
    // newEnd 5, a break that grows to three characters gives E = 7, and a caret at 5 moves to 7.
    auto move = [&](int p) {
        if (p <= e.start) return p;
        if (p < e.newEnd) return E;
        return p + (E - e.newEnd);
    };
    if (!v.selection.isValid()) {
        out.selection = TextSelection::collapsed(std::clamp(E, 0, n));
        return out;
    }
    out.selection = v.selection;
    out.selection.baseOffset = std::clamp(move(v.selection.baseOffset), 0, n);
    out.selection.extentOffset = std::clamp(move(v.selection.extentOffset), 0, n);
    return out;
}
