#include "pages/book/utils/sensitive_word_scan.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

namespace {
constexpr int swsMaxLength = 128;

bool swsBefore(const SensitiveWordHit& a, const SensitiveWordHit& b) {
    return a.start != b.start ? a.start < b.start : a.order < b.order;
}

// Both automata side by side over the text.
class SwsCursor {
public:
    SwsCursor(const SensitiveWordIndex& words, const SensitiveWordIndex* platform, const std::vector<char>& shadowed)
        : _words(words), _platform(platform), _shadowed(shadowed) {}
    // Calls f(order, length) for each word ending after this unit.
    template <class F>
    void feed(char16_t unit, F&& f) {
        _a = _words.step(_a, unit);
        if (_a != SensitiveWordIndex::root) {
            _words.forEachWordAt(_a, [&](int w) { f(w, _words.wordLength(w)); });
        }
        if (_platform) {
            _b = _platform->step(_b, unit);
            if (_b != SensitiveWordIndex::root) {
                const int offset = _words.wordCount();
                _platform->forEachWordAt(_b, [&](int w) {
                    if (!_shadowed[size_t(w)]) {
                        f(offset + w, _platform->wordLength(w));
                    }
                });
            }
        }
    }

private:
    const SensitiveWordIndex& _words;
    const SensitiveWordIndex* _platform;
    const std::vector<char>& _shadowed;
    int _a = SensitiveWordIndex::root;
    int _b = SensitiveWordIndex::root;
};

// Successive occurrences of one word do not overlap: an occurrence counts when it starts at
// or after the end of the word's last counted one.
bool swsChoose(std::unordered_map<int, int>& lastEnd, int order, int start, int end) {
    auto [it, inserted] = lastEnd.try_emplace(order, end);
    if (inserted) {
        return true;
    }
    if (start < it->second) {
        return false;
    }
    it->second = end;
    return true;
}

// Greedy overlap resolution from position k with the end of the last kept hit; stops once a
// hit at or after syncStart was kept before and is kept again (everything after it stands).
void swsResolve(std::vector<SensitiveWordHit>& hits, size_t k, int lastKeptEnd, int syncStart) {
    for (; k < hits.size(); ++k) {
        SensitiveWordHit& h = hits[k];
        const bool keep = h.start >= lastKeptEnd;
        if (keep && h.kept && !h.fresh && h.start >= syncStart) {
            return;
        }
        h.kept = keep;
        if (keep) {
            lastKeptEnd = h.end;
        }
    }
}
}  // namespace

std::shared_ptr<const SensitiveWordMatcher> SensitiveWordMatcher::build(
    const QStringList& normalizedWords, std::shared_ptr<const SensitiveWordIndex> platform) {
    auto m = std::make_shared<SensitiveWordMatcher>();
    m->_words = SensitiveWordIndex::fromWords(normalizedWords);
    m->_platform = std::move(platform);
    if (m->_platform) {
        m->_platformShadowed.assign(size_t(m->_platform->wordCount()), 0);
        for (const QString& w : normalizedWords) {
            const int i = m->_platform->indexOf(w);
            if (i >= 0) {
                m->_platformShadowed[size_t(i)] = 1;
            }
        }
    }
    return m;
}

SensitiveWordScan SensitiveWordScan::full(const SensitiveWordMatcher& matcher, const QString& text) {
    SensitiveWordScan scan;
    SwsCursor cursor(*matcher._words, matcher._platform.get(), matcher._platformShadowed);
    std::unordered_map<int, int> lastEnd;
    std::vector<SensitiveWordHit>& hits = scan._hits;
    const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
    const int n = int(text.size());
    for (int j = 0; j < n; ++j) {
        const int end = j + 1;
        cursor.feed(units[j], [&](int order, int length) {
            if (swsChoose(lastEnd, order, end - length, end)) {
                hits.push_back({end - length, end, order, false, false});
            }
        });
    }
    std::sort(hits.begin(), hits.end(), swsBefore);
    swsResolve(hits, 0, INT_MIN, INT_MAX);
    for (const SensitiveWordHit& h : hits) {
        scan._keptCount += h.kept ? 1 : 0;
    }
    return scan;
}

bool SensitiveWordScan::applyEdit(const SensitiveWordMatcher& matcher, const QString& newText,
                                  const EditorTextEdit& edit) {
    const int a = edit.start;
    const int newEnd = edit.newEnd;
    const int d = edit.delta();
    const int n = int(newText.size());
    // Every occurrence that ends after a starts at or after from.
    const int from = std::max(0, a - (swsMaxLength - 1));
    auto firstStartingAt = [this](int start) {
        return size_t(std::lower_bound(_hits.begin(), _hits.end(), start,
                                       [](const SensitiveWordHit& h, int s) { return h.start < s; }) -
                      _hits.begin());
    };

    // The kept occurrences from `from` on (those before it stay as they are), to tell whether
    // the edit moved any.
    std::vector<std::pair<int, int>> keptBefore;
    for (size_t i = firstStartingAt(from); i < _hits.size(); ++i) {
        if (_hits[i].kept) {
            keptBefore.emplace_back(_hits[i].start, _hits[i].end);
        }
    }

    // 1. The chosen occurrences ending after a, from the per-word state the prefix leaves.
    std::unordered_map<int, int> lastEnd;
    for (size_t i = firstStartingAt(from - swsMaxLength); i < _hits.size() && _hits[i].start < a; ++i) {
        const SensitiveWordHit& h = _hits[i];
        if (h.end <= a && h.end > from) {
            int& e = lastEnd[h.order];
            e = std::max(e, h.end);
        }
    }
    std::vector<SensitiveWordHit> mid;
    SwsCursor cursor(*matcher._words, matcher._platform.get(), matcher._platformShadowed);
    const char16_t* units = reinterpret_cast<const char16_t*>(newText.utf16());
    // Past the edit by a full word length the automaton reads what it read before; the
    // rescan ends where the chosen occurrences of the last word length agree with the old.
    auto agrees = [&](int p) {
        std::vector<std::pair<int, int>> fresh;
        for (auto it = mid.rbegin(); it != mid.rend() && it->end > p - swsMaxLength; ++it) {
            fresh.emplace_back(it->end, it->order);
        }
        std::vector<std::pair<int, int>> old;
        const int q = p - d;
        for (size_t i = firstStartingAt(q - 2 * swsMaxLength); i < _hits.size() && _hits[i].start <= q; ++i) {
            const SensitiveWordHit& h = _hits[i];
            if (h.end > q - swsMaxLength && h.end <= q) {
                old.emplace_back(h.end + d, h.order);
            }
        }
        if (fresh.size() != old.size()) {
            return false;
        }
        std::sort(fresh.begin(), fresh.end());
        std::sort(old.begin(), old.end());
        return fresh == old;
    };
    int stop = n;
    int nextCheck = newEnd + swsMaxLength;
    for (int j = from; j < n; ++j) {
        const int end = j + 1;
        cursor.feed(units[j], [&](int order, int length) {
            if (end <= a) {
                return;
            }
            if (swsChoose(lastEnd, order, end - length, end)) {
                mid.push_back({end - length, end, order, false, true});
            }
        });
        if (end >= nextCheck && end < n) {
            if (agrees(end)) {
                stop = end;
                break;
            }
            nextCheck = end + swsMaxLength / 2;
        }
    }

    // 2. Splice: the old hits ending at or before a, the rescanned ones, the old ones ending
    // after the stop (shifted).
    const int oldStop = stop - d;
    const size_t i0 = firstStartingAt(from - swsMaxLength);
    const size_t i1 = size_t(std::upper_bound(_hits.begin(), _hits.end(), oldStop,
                                              [](int s, const SensitiveWordHit& h) { return s < h.start; }) -
                             _hits.begin());
    std::vector<SensitiveWordHit> region;
    region.reserve(i1 - i0 + mid.size());
    for (size_t i = i0; i < i1; ++i) {
        SensitiveWordHit h = _hits[i];
        h.fresh = false;
        if (h.end <= a) {
            region.push_back(h);
        } else if (h.end > oldStop) {
            h.start += d;
            h.end += d;
            region.push_back(h);
        }
    }
    region.insert(region.end(), mid.begin(), mid.end());
    std::sort(region.begin(), region.end(), swsBefore);
    std::vector<SensitiveWordHit> tail(_hits.begin() + qsizetype(i1), _hits.end());
    if (d != 0) {
        for (SensitiveWordHit& h : tail) {
            h.start += d;
            h.end += d;
        }
    }
    _hits.resize(i0);
    _hits.insert(_hits.end(), region.begin(), region.end());
    _hits.insert(_hits.end(), tail.begin(), tail.end());

    // 3. Overlap resolution again from the first hit that may have changed, until it meets
    // the old decisions past the rescanned stretch.
    const size_t k0 = firstStartingAt(from);
    int lastKeptEnd = INT_MIN;
    for (size_t k = k0; k-- > 0;) {
        if (_hits[k].kept) {
            lastKeptEnd = _hits[k].end;
            break;
        }
    }
    swsResolve(_hits, k0, lastKeptEnd, stop);
    for (size_t k = i0; k < i0 + region.size(); ++k) {
        _hits[k].fresh = false;
    }
    size_t kept = 0;
    bool same = true;
    for (size_t k = k0; k < _hits.size(); ++k) {
        const SensitiveWordHit& h = _hits[k];
        if (h.kept) {
            same = same && kept < keptBefore.size() && keptBefore[kept] == std::pair(h.start, h.end);
            ++kept;
        }
    }
    _keptCount += int(kept) - int(keptBefore.size());
    return !same || kept != keptBefore.size();
}

QList<RichTextAnnotation> SensitiveWordScan::annotations(const TextStyle& style) const {
    QList<RichTextAnnotation> out;
    out.reserve(keptCount());
    for (const SensitiveWordHit& h : _hits) {
        if (h.kept) {
            out.append({AnnotationType::sensitive, {h.start, h.end}, style, int(out.size()), std::nullopt});
        }
    }
    return out;
}
