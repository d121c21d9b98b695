#pragma once
// Sensitive-word matching with the exact result of RichTextAnnotation::matchWordList over the
// joined word list (per word non-overlapping occurrences from the left, then the earliest
// start wins, ties by list order), computed with automata instead of one search per word,
// and kept up to date across an edit by rescanning only around it.
#include "services/sensitive/sensitive_word_index.h"
#include "widget/text_editor_controller/editor_text_edit.h"
#include "widget/text_editor_controller/rich_text_annotation.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The words of one detection: the small lists (own, cloud, built-in; normalised together) in
// one automaton and the large novel-platform index in another, which follows them in list
// order and leaves out the words they already hold.
class SensitiveWordMatcher {
public:
    static std::shared_ptr<const SensitiveWordMatcher> build(const QStringList& normalizedWords,
                                                             std::shared_ptr<const SensitiveWordIndex> platform);

    const SensitiveWordIndex& words() const { return *_words; }
    const SensitiveWordIndex* platform() const { return _platform.get(); }
    bool isEmpty() const { return _words->wordCount() == 0 && (!_platform || _platform->wordCount() == 0); }

private:
    friend class SensitiveWordScan;
    std::shared_ptr<const SensitiveWordIndex> _words;
    std::shared_ptr<const SensitiveWordIndex> _platform;
    std::vector<char> _platformShadowed;  // per platform word: already among the small lists
};

// One chosen occurrence of a word: [start, end), its place in the joined list, and whether
// the overlap resolution kept it.
struct SensitiveWordHit {
    int start = 0;
    int end = 0;
    int order = 0;
    bool kept = false;
    bool fresh = false;  // found by the last rescan (scratch)
    bool operator==(const SensitiveWordHit& o) const {
        return start == o.start && end == o.end && order == o.order && kept == o.kept;
    }
};

class SensitiveWordScan {
public:
    static SensitiveWordScan full(const SensitiveWordMatcher& matcher, const QString& text);
    // The scan of the text after the edit, given this scan of the text before it. False when
    // the kept occurrences are where they were (told from the rescanned part and what follows).
    bool applyEdit(const SensitiveWordMatcher& matcher, const QString& newText, const EditorTextEdit& edit);

    const std::vector<SensitiveWordHit>& hits() const { return _hits; }
    int keptCount() const { return _keptCount; }
    QList<RichTextAnnotation> annotations(const TextStyle& style) const;

private:
    std::vector<SensitiveWordHit> _hits;  // by start, then order
    int _keptCount = 0;
};
