#include "widget/text_editor_controller/dialogue_highlight_parser.h"

#include <algorithm>
#include <climits>

namespace {
void addRange(QList<TextRange>& out, int open, int close, bool includeMarks) {
    const TextRange r = includeMarks ? TextRange{open, close + 1} : TextRange{open + 1, close};
    if (r.end > r.start) out.append(r);
}
}  // namespace

QList<TextRange> DialogueHighlightParser::parse(const QString& text, bool includeMarks) {
    QList<TextRange> ranges;
    if (text.isEmpty()) return ranges;
    const int n = int(text.size());
    const QChar* c = text.constData();
    static const QChar kPairs[][2] = {{QChar(0x201C), QChar(0x201D)},
                                      {QChar(0x300C), QChar(0x300D)},
                                      {QChar(0x300E), QChar(0x300F)},
                                      {QChar(0x2018), QChar(0x2019)}};
    for (const auto& pair : kPairs) {
        int open = -1;
        for (int i = 0; i < n; ++i) {
            if (c[i] == pair[0]) {
                if (open < 0) open = i;
            } else if (c[i] == pair[1] && open >= 0) {
                addRange(ranges, open, i, includeMarks);
                open = -1;
            }
        }
    }
    int open = -1;
    for (int i = 0; i < n; ++i) {
        if (c[i] != u'"') continue;
        int slashes = 0;
        for (int p = i - 1; p >= 0 && c[p] == u'\\'; --p) ++slashes;
        if (slashes % 2 == 1) continue;
        if (open < 0) {
            open = i;
        } else {
            addRange(ranges, open, i, includeMarks);
            open = -1;
        }
    }
    std::sort(ranges.begin(), ranges.end(), [](const TextRange& a, const TextRange& b) {
        return a.start != b.start ? a.start < b.start : a.length() > b.length();
    });
    QList<TextRange> kept;
    kept.reserve(ranges.size());
    for (const TextRange& r : ranges) {
        if (kept.isEmpty() || r.start >= kept.last().end) kept.append(r);
    }
    return kept;
}

namespace {
constexpr char16_t kOpeners[] = {0x201C, 0x300C, 0x300E, 0x2018};
constexpr char16_t kClosers[] = {0x201D, 0x300D, 0x300F, 0x2019};

bool escapedQuote(const QChar* c, int i) {
    int slashes = 0;
    for (int p = i - 1; p >= 0 && c[p] == u'\\'; --p) ++slashes;
    return slashes % 2 == 1;
}

// One kind's walk over the text: the open position, and the pairs it closes.
struct KindWalker {
    int kind;
    int open;
    void step(const QChar* c, int i, std::vector<std::pair<int, int>>& out) {
        if (kind < 4) {
            if (c[i] == QChar(kOpeners[kind])) {
                if (open < 0) open = i;
            } else if (c[i] == QChar(kClosers[kind]) && open >= 0) {
                out.emplace_back(open, i);
                open = -1;
            }
            return;
        }
        if (c[i] != u'"' || escapedQuote(c, i)) return;
        if (open < 0) {
            open = i;
        } else {
            out.emplace_back(open, i);
            open = -1;
        }
    }
};

// An old offset in the new text; -2 for one inside the replaced text.
int mapOld(int p, const EditorTextEdit& e) {
    if (p < 0) return p;
    if (p < e.start) return p;
    if (p >= e.oldEnd) return p + e.delta();
    return -2;
}
}  // namespace

TextRange DialogueHighlightScan::rangeOf(const std::pair<int, int>& pair) const {
    return _marks ? TextRange{pair.first, pair.second + 1} : TextRange{pair.first + 1, pair.second};
}

DialogueHighlightScan DialogueHighlightScan::full(const QString& text, bool includeMarks) {
    DialogueHighlightScan scan;
    scan._marks = includeMarks;
    const QChar* c = text.constData();
    const int n = int(text.size());
    for (int k = 0; k < kKinds; ++k) {
        KindWalker w{k, -1};
        for (int i = 0; i < n; ++i) w.step(c, i, scan._kinds[size_t(k)].pairs);
        scan._kinds[size_t(k)].unclosed = w.open;
    }
    scan.resolveFrom(0, -1, 0, EditorTextEdit{});
    return scan;
}

// The open position of a kind once the text before boundary is read.
int DialogueHighlightScan::openAt(int kind, int boundary) const {
    const Kind& k = _kinds[size_t(kind)];
    auto it = std::lower_bound(k.pairs.begin(), k.pairs.end(), boundary,
                               [](const std::pair<int, int>& p, int b) { return p.second < b; });
    if (it != k.pairs.end() && it->first < boundary) return it->first;
    return k.unclosed >= 0 && k.unclosed < boundary ? k.unclosed : -1;
}

bool DialogueHighlightScan::applyEdit(const QString& newText, const EditorTextEdit& edit) {
    const QChar* c = newText.constData();
    const int n = int(newText.size());
    const int a = edit.start;
    const int d = edit.delta();
    int changedFrom = a;
    int changedTo = -1;
    for (int k = 0; k < kKinds; ++k) {
        Kind& kind = _kinds[size_t(k)];
        KindWalker w{k, openAt(k, a)};
        std::vector<std::pair<int, int>> fresh;
        int i = a;
        bool resynced = false;
        for (;; ++i) {
            // Past the edit the walk reads the old text again; it ends once its open position is
            // the old one there. A straight quote's escape reads the backslashes before it, so
            // not where the character before is a backslash or was replaced.
            if (i >= edit.newEnd && i < n && (k < 4 || (i > edit.newEnd && c[i - 1] != u'\\')) &&
                w.open == mapOld(openAt(k, i - d), edit)) {
                resynced = true;
                break;
            }
            if (i >= n) break;
            w.step(c, i, fresh);
        }
        // Old pairs closed in the rescanned stretch give way to the fresh ones.
        const int oldStop = resynced ? i - d : INT_MAX;
        auto first = std::lower_bound(kind.pairs.begin(), kind.pairs.end(), a,
                                      [](const std::pair<int, int>& p, int b) { return p.second < b; });
        auto last = std::lower_bound(first, kind.pairs.end(), oldStop,
                                     [](const std::pair<int, int>& p, int b) { return p.second < b; });
        for (auto it = first; it != last; ++it) {
            const TextRange r = rangeOf(*it);
            changedFrom = std::min(changedFrom, std::max(0, mapOld(r.start, edit) == -2 ? a : mapOld(r.start, edit)));
            changedTo = std::max(changedTo, mapOld(r.start, edit) == -2 ? a : mapOld(r.start, edit));
        }
        for (const auto& p : fresh) {
            const TextRange r = rangeOf(p);
            changedFrom = std::min(changedFrom, r.start);
            changedTo = std::max(changedTo, r.start);
        }
        for (auto it = last; it != kind.pairs.end(); ++it) {
            it->first = mapOld(it->first, edit);
            it->second = mapOld(it->second, edit);
        }
        const auto at = kind.pairs.erase(first, last);
        kind.pairs.insert(at, fresh.begin(), fresh.end());
        kind.unclosed = resynced ? mapOld(kind.unclosed, edit) : w.open;
    }
    return resolveFrom(std::min(changedFrom, a), changedTo, edit.newEnd, edit);
}

// Overlap resolution from the first range starting at or after from; the kept ranges before it
// stand (moved with the edit). It stops at a range past every changed one and past the edit
// that the old resolution kept too: from there on the old result stands, moved. True when the
// kept ranges may differ from the old ones.
bool DialogueHighlightScan::resolveFrom(int from, int changedTo, int editEnd, const EditorTextEdit& edit) {
    auto closeOf = [this](const TextRange& r) { return _marks ? r.end - 1 : r.end; };
    auto moved = [&](TextRange r) {
        // The marks of a kept range lie outside the replaced text.
        const int open = _marks ? r.start : r.start - 1;
        return rangeOf({mapOld(open, edit), mapOld(closeOf(r), edit)});
    };
    // The kept ranges before `from` stay in the list: only those reaching into the edit move
    // (the ranges do not overlap, so they are the last ones), and the rest is resolved anew.
    // Typing near the end of a long chapter thus touches a few ranges, not every one.
    const qsizetype kept = std::lower_bound(_kept.begin(), _kept.end(), from,
                                            [](const TextRange& r, int b) { return r.start < b; }) -
                           _kept.begin();
    const std::vector<TextRange> oldKept(_kept.begin() + kept, _kept.end());
    _kept.resize(kept);
    bool changed = false;
    for (qsizetype i = kept - 1; i >= 0 && closeOf(_kept[i]) >= edit.start; --i) {
        const TextRange m = moved(_kept[i]);
        changed = changed || !(m == _kept[i]);
        _kept[i] = m;
    }
    QList<TextRange>& out = _kept;
    size_t j = 0;
    int lastEnd = out.isEmpty() ? INT_MIN : out.last().end;

    std::array<size_t, kKinds> next{};
    for (int k = 0; k < kKinds; ++k) {
        const auto& pairs = _kinds[size_t(k)].pairs;
        next[size_t(k)] = size_t(std::lower_bound(pairs.begin(), pairs.end(), from,
                                                  [this](const std::pair<int, int>& p, int b) {
                                                      return rangeOf(p).start < b;
                                                  }) -
                                 pairs.begin());
    }
    bool tailStands = false;
    for (;;) {
        int best = -1;
        TextRange r{INT_MAX, INT_MAX};
        for (int k = 0; k < kKinds; ++k) {
            const auto& pairs = _kinds[size_t(k)].pairs;
            while (next[size_t(k)] < pairs.size() && rangeOf(pairs[next[size_t(k)]]).isEmpty()) ++next[size_t(k)];
            if (next[size_t(k)] < pairs.size()) {
                const TextRange c = rangeOf(pairs[next[size_t(k)]]);
                if (c.start < r.start || (c.start == r.start && c.length() > r.length())) {
                    r = c;
                    best = k;
                }
            }
        }
        if (best < 0) break;
        ++next[size_t(best)];
        if (r.start < lastEnd) continue;
        if (r.start > changedTo && r.start >= editEnd) {
            // The same range in the old text, kept there as well?
            const int oldStart = r.start - edit.delta();
            while (j < oldKept.size() && oldKept[j].start < oldStart) ++j;
            if (j < oldKept.size() && oldKept[j].start == oldStart && moved(oldKept[j]) == r) {
                tailStands = true;
                break;
            }
        }
        // The old range at this place of the list (the kept ones before `from` are the same).
        const size_t old = size_t(out.size() - kept);
        changed = changed || old >= oldKept.size() || !(oldKept[old] == r);
        out.append(r);
        lastEnd = r.end;
    }
    if (tailStands) {
        // The old tail at its old places, unmoved by an edit that kept the length.
        changed = changed || size_t(out.size() - kept) != j || edit.delta() != 0;
        for (; j < oldKept.size(); ++j) out.append(moved(oldKept[j]));
    } else {
        changed = changed || size_t(out.size() - kept) != oldKept.size();
    }
    return changed;
}
