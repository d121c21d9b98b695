#pragma once

// Completes paired marks as the writer types: an opening mark gets its closing mark behind the
// caret, a typed closing mark steps over the one already there, and deleting a just-completed
// opening mark deletes its closing mark too.
#include "widget/text_editor_controller/editor_text_edit.h"

#include <QVector>

class EditorPunctuationCompletion {
public:
    TextEditingValue format(const TextEditingValue& base, const TextEditingValue& value, const EditorTextEdit& edit,
                            bool compositionEnded);
    void reset() { _pairs.clear(); }
    int rememberedPairCount() const { return int(_pairs.size()); }

private:
    struct AutomaticPair {
        int open;
        int close;
    };
    void shift(const EditorTextEdit& edit);
    TextEditingValue replace(const TextEditingValue& v, int a, int b, const QString& r, int caret);
    TextEditingValue stepOver(const TextEditingValue& v, int i);
    bool isClosingDoubleQuote(const QString& text, int i, int u) const;

    QVector<AutomaticPair> _pairs;
};
