#pragma once

// Finds the quotations of a chapter: paired Chinese marks and straight double quotes, nested
// and overlapping ones absorbed by the outermost that starts first.
#include "widget/text_editor_controller/editor_text_edit.h"
#include "widget/text_editor_controller/text_editing_value.h"

#include <QList>

#include <array>
#include <utility>
#include <vector>

struct DialogueHighlightParser {
    static QList<TextRange> parse(const QString& text, bool includeMarks);
};

// The result of DialogueHighlightParser::parse kept up to date across edits: the pairs of marks
// of each kind are held, so an edit rescans only from its start until each kind's pairing meets
// the old one again (at once for ordinary typing, at the next closing mark for a typed opening
// one), and the overlap resolution is redone only until it meets its old decisions.
class DialogueHighlightScan {
public:
    static DialogueHighlightScan full(const QString& text, bool includeMarks);
    // newText is the text before the edit with the edit applied. False when ranges() are the
    // same as before it (told without comparing them all).
    bool applyEdit(const QString& newText, const EditorTextEdit& edit);
    const QList<TextRange>& ranges() const { return _kept; }
    bool includesMarks() const { return _marks; }

private:
    static constexpr int kKinds = 5;  // four paired kinds, then the straight quote
    struct Kind {
        std::vector<std::pair<int, int>> pairs;  // (open, close), in text order
        int unclosed = -1;                       // an opening mark never closed
    };
    int openAt(int kind, int boundary) const;
    TextRange rangeOf(const std::pair<int, int>& pair) const;
    bool resolveFrom(int from, int changedTo, int editEnd, const EditorTextEdit& edit);

    std::array<Kind, kKinds> _kinds;
    QList<TextRange> _kept;
    bool _marks = false;
};
