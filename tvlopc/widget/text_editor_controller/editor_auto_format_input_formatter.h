#pragma once

// Keeps the chapter body in its paragraph shape while the writer types or pastes: runs of line
// breaks in inserted text become the configured paragraph gap and new paragraphs get the
// two-space indent. Nothing is touched while an input-method composition is open; a committed
// composition is formatted, completed and undone as one edit.
#include "widget/text_editor_controller/editor_punctuation_completion.h"
#include "widget/text_editor_controller/editor_text_edit.h"

#include <optional>

class EditorAutoFormatInputFormatter {
public:
    void updateOptions(int emptyRowCount, bool isCompletePunctuation, bool isFormatIntent);
    TextEditingValue formatEditUpdate(const TextEditingValue& oldValue, const TextEditingValue& newValue);
    void synchronize(const TextEditingValue& value);
    void reset();

    const std::optional<TextEditingValue>& undoValue() const { return _undoValue; }
    const std::optional<EditorTextEdit>& lastEdit() const { return _lastEdit; }
    bool isFormatIntent() const { return _isFormatIntent; }
    int emptyRowCount() const { return _emptyRowCount; }
    bool isCompletePunctuation() const { return _isCompletePunctuation; }
    bool isComposing() const { return _composingBaseValue.has_value(); }

    // The inserted text with its line-break runs normalised; `following` is the text after it.
    QString formatLineBreaks(const QString& inserted, QStringView following) const;

private:
    TextEditingValue putInPlace(const TextEditingValue& v, const EditorTextEdit& e, const QString& r) const;

    bool _isFormatIntent = false;
    int _emptyRowCount = -1;
    bool _isCompletePunctuation = false;
    bool _optionsApplied = false;
    EditorPunctuationCompletion _punctuation;
    std::optional<TextEditingValue> _lastValue;
    std::optional<TextEditingValue> _composingBaseValue;
    std::optional<TextEditingValue> _undoValue;
    std::optional<EditorTextEdit> _lastEdit;
};
