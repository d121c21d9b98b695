/*
 * Turns a word list into flat arrays that step walks one code unit at a time. Construction goes
 * through fromWords, which stores the list and runs _build once before the index is handed out as
 * const. Scanning feeds each unit to step and collects the words ending at the new state, while
 * indexOf follows trie edges alone.
 */
#include "services/sensitive/sensitive_word_index.h"

#include "services/sensitive/sensitive_word_input_util.h"

#include <QRegularExpression>

#include <algorithm>
#include <unordered_map>

std::shared_ptr<const SensitiveWordIndex> SensitiveWordIndex::fromContent(const QString& content) {
    static const QRegularExpression lineEnd(QStringLiteral("\\r\\n?|\\n"));
    return fromWords(SensitiveWordInputUtil::normalizeWordList(content.split(lineEnd)));
}

std::shared_ptr<const SensitiveWordIndex> SensitiveWordIndex::fromWords(const QStringList& words) {
    std::shared_ptr<SensitiveWordIndex> index(new SensitiveWordIndex);
    index->_words = words;
    index->_build();
    return index;
}

// Builds the trie with a temporary hash map, packs its edges into sorted arrays, then fills the
// failure and output links. The links come last because step reads the packed edges and _rootNext.
void SensitiveWordIndex::_build() {
    struct Edge {
        int parent;
        char16_t unit;
        int child;
    };
    std::vector<Edge> edges;
    std::unordered_map<uint64_t, int> lookup;
    lookup.reserve(size_t(_words.size()) * 4);
    std::vector<int> word(1, -1);
    std::vector<int> depth(1, 0);
    _wordLength.resize(size_t(_words.size()));
    for (int i = 0; i < _words.size(); ++i) {
        const QString& w = _words.at(i);
        _wordLength[size_t(i)] = int(w.size());
        int node = root;
        for (QChar c : w) {
            // Parent node and code unit share one key: node 3 with unit 0x61 gives 0x30061.
            const uint64_t key = (uint64_t(uint32_t(node)) << 16) | c.unicode();
            // The next free node number is word.size(), as word has one entry per node; the root
            // takes 0, so the first child is 1.
            auto [it, inserted] = lookup.try_emplace(key, int(word.size()));
            if (inserted) {
                edges.push_back({node, char16_t(c.unicode()), it->second});
                word.push_back(-1);
                depth.push_back(depth[size_t(node)] + 1);
            }
            node = it->second;
        }
        if (node != root && word[size_t(node)] < 0) {
            word[size_t(node)] = i;
        }
    }
    const size_t nodes = word.size();
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
        return a.parent != b.parent ? a.parent < b.parent : a.unit < b.unit;
    });
    // Counts edges per parent one slot to the right, then sums them up. For the words "ab" and "b"
    // the counts 0, 2, 1, 0, 0 become 0, 2, 3, 3, 3, so the root owns edges 0 and 1 and node 1
    // owns edge 2.
    _edgeBegin.assign(nodes + 1, 0);
    for (const Edge& e : edges) {
        ++_edgeBegin[size_t(e.parent) + 1];
    }
    for (size_t n = 0; n < nodes; ++n) {
        _edgeBegin[n + 1] += _edgeBegin[n];
    }
    _edgeUnit.resize(edges.size());
    _edgeTarget.resize(edges.size());
    for (size_t k = 0; k < edges.size(); ++k) {
        _edgeUnit[k] = edges[k].unit;
        _edgeTarget[k] = edges[k].child;
    }
    _word = std::move(word);
    _fail.assign(nodes, root);
    _output.assign(nodes, 0);
    // Units without a root edge lead back to the root, which is what ends the loop in step.
    _rootNext.assign(65536, root);
    for (uint32_t k = _edgeBegin[0]; k < _edgeBegin[1]; ++k) {
        _rootNext[_edgeUnit[k]] = _edgeTarget[k];
    }
    // Breadth first: a node's failure target is shallower, so it is done before the node.
    std::vector<int> queue;
    queue.reserve(nodes);
    for (uint32_t k = _edgeBegin[0]; k < _edgeBegin[1]; ++k) {
        queue.push_back(_edgeTarget[k]);
    }
    for (size_t head = 0; head < queue.size(); ++head) {
        const int node = queue[head];
        for (uint32_t k = _edgeBegin[size_t(node)]; k < _edgeBegin[size_t(node) + 1]; ++k) {
            const int child = _edgeTarget[k];
            // With "ab" and "b", the node for "ab" fails to the node for "b". That node ends a
            // word, so it becomes the output link and reading "ab" reports both words.
            const int target = step(_fail[size_t(node)], _edgeUnit[k]);
            _fail[size_t(child)] = target;
            _output[size_t(child)] = _word[size_t(target)] >= 0 ? target : _output[size_t(target)];
            queue.push_back(child);
        }
    }
}

int SensitiveWordIndex::_child(int node, char16_t unit) const {
    const auto begin = _edgeUnit.begin() + _edgeBegin[size_t(node)];
    const auto end = _edgeUnit.begin() + _edgeBegin[size_t(node) + 1];
    // The binary search relies on _build having sorted each node's edges by unit.
    const auto it = std::lower_bound(begin, end, unit);
    return it != end && *it == unit ? _edgeTarget[size_t(it - _edgeUnit.begin())] : -1;
}

int SensitiveWordIndex::indexOf(const QString& word) const {
    if (word.isEmpty()) {
        return -1;
    }
    int node = root;
    for (QChar c : word) {
        node = node == root ? _rootNext[c.unicode()] : _child(node, c.unicode());
        // Covers both kinds of miss: _rootNext gives 0 and _child gives -1. Failure links are not
        // followed, since the word has to match from its first unit.
        if (node <= 0) {
            return -1;
        }
    }
    return _word[size_t(node)];
}

QStringList SensitiveWordIndex::matchingWords(const QString& text) const {
    // One flag per word makes repeated hits count once and lets the result follow list order
    // instead of text order.
    std::vector<char> found(size_t(_words.size()), 0);
    int state = root;
    for (QChar c : text) {
        state = step(state, c.unicode());
        forEachWordAt(state, [&](int w) { found[size_t(w)] = 1; });
    }
    QStringList out;
    for (size_t i = 0; i < found.size(); ++i) {
        if (found[i]) {
            out.append(_words.at(qsizetype(i)));
        }
    }
    return out;
}
