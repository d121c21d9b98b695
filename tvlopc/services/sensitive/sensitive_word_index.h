#pragma once
// A fixed list of sensitive words as one Aho–Corasick automaton over UTF-16 code units: a
// trie whose common prefixes share nodes, with failure links, so a text is read once
// whatever the number of words, and words inside or overlapping others are found too. Built
// once (on a worker for the large lists), never changed afterwards; safe to share between
// threads.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class SensitiveWordIndex {
public:
    static constexpr int root = 0;

    // One word per line (CRLF, lone CR and LF end lines), normalised.
    static std::shared_ptr<const SensitiveWordIndex> fromContent(const QString& content);
    // Words already normalised (non-empty, at most 128 units, no duplicates).
    static std::shared_ptr<const SensitiveWordIndex> fromWords(const QStringList& words);

    const QStringList& words() const { return _words; }
    int wordCount() const { return int(_words.size()); }
    int nodeCount() const { return int(_fail.size()); }
    // The position of the word in words(), or -1.
    int indexOf(const QString& word) const;
    // Each word that occurs in the text once, in list order.
    QStringList matchingWords(const QString& text) const;

    // The state after reading one more code unit.
    int step(int state, char16_t unit) const {
        for (;;) {
            if (state == root) {
                return _rootNext[unit];
            }
            const int child = _child(state, unit);
            if (child >= 0) {
                return child;
            }
            state = _fail[state];
        }
    }
    // Calls f(wordIndex) for every word that ends at this state, longest first.
    template <class F>
    void forEachWordAt(int state, F&& f) const {
        if (_word[state] < 0) {
            state = _output[state];
        }
        while (state > 0) {
            f(_word[state]);
            state = _output[state];
        }
    }
    int wordLength(int wordIndex) const { return _wordLength[wordIndex]; }

private:
    SensitiveWordIndex() = default;
    int _child(int node, char16_t unit) const;
    void _build();

    QStringList _words;
    std::vector<int> _wordLength;
    // Node n's edges are [_edgeBegin[n], _edgeBegin[n + 1]) of _edgeUnit/_edgeTarget, by unit.
    std::vector<uint32_t> _edgeBegin;
    std::vector<char16_t> _edgeUnit;
    std::vector<int> _edgeTarget;
    std::vector<int> _fail;
    std::vector<int> _word;    // the word ending exactly here, or -1
    std::vector<int> _output;  // the nearest node on the failure chain that ends a word, or 0
    std::vector<int> _rootNext;  // 65536 entries: the root's transitions
};
