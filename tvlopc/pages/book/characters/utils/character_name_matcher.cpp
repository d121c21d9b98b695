/*
 * Finds many names in one pass with an Aho-Corasick automaton over UTF-16 units. The constructor
 * gathers the folded names, drops shared ones, builds a trie and then links its nodes breadth
 * first. Matching folds the text the same way, steps through the automaton to collect candidates,
 * and leaves overlaps between names to a final sorted sweep. The name-by-name search feeds the
 * same sweep, so both ways follow one acceptance rule.
 */
#include "pages/book/characters/utils/character_name_matcher.h"

#include <QChar>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <deque>

namespace {

// Packs a trie edge into one number, node above the low 16 bits and unit in them: node 3 with unit
// 0x41 gives 0x30041. The constructor unpacks it again to list the children.
quint64 nameMatcherKey(int node, char16_t unit) {
    return (quint64(quint32(node)) << 16) | unit;
}

} // namespace

QString CharacterNameMatcher::foldCase(QStringView text) {
    QString out(text.size(), Qt::Uninitialized);
    QChar* dst = out.data();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            const char32_t cp = QChar::surrogateToUcs4(c, text[i + 1]);
            const char32_t lower = QChar::toLower(cp);
            if (QChar::requiresSurrogates(lower)) {
                dst[i] = QChar(QChar::highSurrogate(lower));
                dst[i + 1] = QChar(QChar::lowSurrogate(lower));
            } else {
                dst[i] = c;
                dst[i + 1] = text[i + 1];
            }
            // The low half was written together with the high one, so skip it.
            ++i;
            continue;
        }
        if (c.isSurrogate()) {
            dst[i] = c; // a lone half stays
            continue;
        }
        const char32_t lower = QChar::toLower(char32_t(c.unicode()));
        dst[i] = QChar::requiresSurrogates(lower) ? c : QChar(char16_t(lower));
    }
    return out;
}

CharacterNameMatcher::CharacterNameMatcher(const QList<CharacterMatchNames>& characters) {
    QHash<QString, int> indexOfId;
    QHash<QString, QSet<int>> owners;
    QStringList order; // names in first-met order
    for (const CharacterMatchNames& entry : characters) {
        auto found = indexOfId.constFind(entry.id);
        int index = 0;
        if (found == indexOfId.constEnd()) {
            index = int(_ids.size());
            indexOfId.insert(entry.id, index);
            _ids.append(entry.id);
        } else {
            index = *found;
        }
        for (const QString& raw : entry.names) {
            const QString folded = foldCase(raw.trimmed());
            // An empty name would end at the root, and matchPerName would never advance past a hit
            // of length zero.
            if (folded.isEmpty()) {
                continue;
            }
            auto it = owners.find(folded);
            if (it == owners.end()) {
                order.append(folded);
                it = owners.insert(folded, {});
            }
            // A set of indexes, so a character that repeats a name, or appears in two entries with
            // the same id, still counts as one owner.
            it->insert(index);
        }
    }
    for (const QString& name : order) {
        const QSet<int>& ids = owners[name];
        // "Ann" of one character and "ann" of another fold to the same key with two owners, so
        // neither is searched.
        if (ids.size() == 1) {
            _names.push_back({name, *ids.begin()});
        }
    }

    // The trie of the searched names, then the fail and output links breadth first. A book
    // without characters rescans after every save: its matcher builds no table at all.
    _nodes.push_back({});
    if (_names.empty()) {
        return;
    }
    // One slot for each UTF-16 unit. Zero means no name starts with it, which is also the right
    // next state: stay at the root.
    _rootNext.assign(0x10000, 0);
    std::vector<std::pair<char16_t, int>> rootChildren;
    for (int k = 0; k < int(_names.size()); ++k) {
        int node = 0;
        for (const QChar c : _names[size_t(k)].folded) {
            const char16_t unit = c.unicode();
            int next = node == 0 ? _rootNext[unit] : -1;
            if (node != 0) {
                auto it = _next.find(nameMatcherKey(node, unit));
                next = it == _next.end() ? -1 : it->second;
            }
            // A missing child shows as 0 from the root table and as -1 from the map; the root is
            // never a child, so 0 cannot be a real one.
            if (next <= 0) {
                next = int(_nodes.size());
                Node created;
                created.depth = _nodes[size_t(node)].depth + 1;
                _nodes.push_back(created);
                if (node == 0) {
                    _rootNext[unit] = next;
                    rootChildren.push_back({unit, next});
                } else {
                    _next.emplace(nameMatcherKey(node, unit), next);
                }
            }
            node = next;
        }
        // Folded names are distinct here, so no node is given a second name.
        _nodes[size_t(node)].name = k;
    }
    // Children of each node, for the breadth-first pass.
    std::vector<std::vector<std::pair<char16_t, int>>> children(_nodes.size());
    children[0] = std::move(rootChildren);
    for (const auto& [key, child] : _next) {
        children[size_t(key >> 16)].push_back({char16_t(key & 0xFFFF), child});
    }
    // Breadth first, because a fail link leads to a shallower node, whose own links must be
    // complete before _step follows them.
    std::deque<int> queue;
    for (const auto& [unit, child] : children[0]) {
        // Set directly: _step from the root would return the child itself, and a node failing to
        // itself would make _step loop forever.
        _nodes[size_t(child)].fail = 0;
        queue.push_back(child);
    }
    while (!queue.empty()) {
        const int node = queue.front();
        queue.pop_front();
        for (const auto& [unit, child] : children[size_t(node)]) {
            const int fail = _step(_nodes[size_t(node)].fail, unit);
            Node& c = _nodes[size_t(child)];
            c.fail = fail;
            // With names "she" and "he", the node for "she" fails to the one for "he" and links to
            // it, so reading "she" reports both.
            c.dictLink = _nodes[size_t(fail)].name >= 0 ? fail : _nodes[size_t(fail)].dictLink;
            queue.push_back(child);
        }
    }
}

// Follows fail links until some node has an edge for the unit. Each link is shallower, so the loop
// ends at the root, whose table answers for any unit.
int CharacterNameMatcher::_step(int node, char16_t unit) const {
    while (node != 0) {
        auto it = _next.find(nameMatcherKey(node, unit));
        if (it != _next.end()) {
            return it->second;
        }
        node = _nodes[size_t(node)].fail;
    }
    return _rootNext[unit];
}

QList<CharacterNameMatch> CharacterNameMatcher::_accept(std::vector<CharacterNameMatch>& candidates) const {
    // Earliest start first, the longer one on a tie; equal start and length is one name.
    std::sort(candidates.begin(), candidates.end(), [](const CharacterNameMatch& a, const CharacterNameMatch& b) {
        if (a.offset != b.offset) {
            return a.offset < b.offset;
        }
        return a.length > b.length;
    });
    QList<CharacterNameMatch> kept;
    int lastEnd = -1;
    for (const CharacterNameMatch& m : candidates) {
        // Only kept matches move lastEnd. For offset and length (0,3), (2,4), (3,2), the second is
        // dropped and the third kept, since it starts just where the first ends.
        if (m.offset < lastEnd) {
            continue;
        }
        kept.append(m);
        lastEnd = m.offset + m.length;
    }
    return kept;
}

QList<CharacterNameMatch> CharacterNameMatcher::match(QStringView text) const {
    // Without names the constructor leaves _rootNext empty, so this check must come before any
    // _step.
    if (_names.empty() || text.isEmpty()) {
        return {};
    }
    const QString folded = foldCase(text);
    // Per name, where its next occurrence may start: one name's hits never overlap.
    std::vector<int> nextStart(_names.size(), 0);
    std::vector<CharacterNameMatch> candidates;
    int node = 0;
    const int n = int(folded.size());
    const char16_t* units = reinterpret_cast<const char16_t*>(folded.utf16());
    for (int i = 0; i < n; ++i) {
        node = _step(node, units[i]);
        // The current node may end no name itself while a shorter name ends at the same unit; the
        // dictLink chain visits just those.
        int out = _nodes[size_t(node)].name >= 0 ? node : _nodes[size_t(node)].dictLink;
        while (out >= 0) {
            const Node& hit = _nodes[size_t(out)];
            // Depth equals the name's length in units: "he" ending at i = 2 in "she" starts at 2 +
            // 1 - 2 = 1.
            const int start = i + 1 - hit.depth;
            // Moves on even if _accept later drops the candidate. With names "xa" and "aa" in
            // "xaaa", "aa" at 1 is a candidate that loses to "xa", and "aa" at 2 is not tried.
            if (start >= nextStart[size_t(hit.name)]) {
                nextStart[size_t(hit.name)] = start + hit.depth;
                candidates.push_back({_names[size_t(hit.name)].character, start, hit.depth});
            }
            out = hit.dictLink;
        }
    }
    return _accept(candidates);
}

QList<CharacterNameMatch> CharacterNameMatcher::matchPerName(QStringView text) const {
    if (_names.empty() || text.isEmpty()) {
        return {};
    }
    const QString folded = foldCase(text);
    std::vector<CharacterNameMatch> candidates;
    for (const Name& name : _names) {
        const int length = int(name.folded.size());
        qsizetype from = 0;
        while (from < folded.size()) {
            const qsizetype at = folded.indexOf(name.folded, from);
            if (at < 0) {
                break;
            }
            candidates.push_back({name.character, int(at), length});
            // Continues after the whole hit, the counterpart of nextStart in match: "aa" in "aaaa"
            // is found at 0 and 2.
            from = at + length;
        }
    }
    // Candidates arrive grouped by name here, not in text order; the sort in _accept evens that
    // out.
    return _accept(candidates);
}
