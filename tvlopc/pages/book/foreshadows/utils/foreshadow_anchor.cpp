/*
 * Cuts a selected stretch of chapter text into an anchor with its context, and finds that anchor
 * again after the text has changed. fromSelection makes the snapshot; locate later walks through
 * the occurrences of the anchor text, has _score rate how much of the stored context still
 * surrounds each, and keeps the best. Nothing is shared between calls: results depend on the
 * arguments alone.
 */
#include "pages/book/foreshadows/utils/foreshadow_anchor.h"

#include <algorithm>
#include <cstdlib>

namespace {
bool foreshadowAnchorBlank(const QString& s) {
    // U+FEFF counts as white space here: editors leave it behind invisibly.
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; });
}
} // namespace

int ForeshadowAnchorSnapshot::_safeContextStart(const QString& text, int p) {
    if (p <= 0 || p >= text.size()) return p;
    return text[p].isLowSurrogate() && text[p - 1].isHighSurrogate() ? p - 1 : p;
}

int ForeshadowAnchorSnapshot::_safeContextEnd(const QString& text, int p) {
    if (p <= 0 || p >= text.size()) return p;
    return text[p - 1].isHighSurrogate() && text[p].isLowSurrogate() ? p + 1 : p;
}

std::optional<ForeshadowAnchorSnapshot> ForeshadowAnchorSnapshot::fromSelection(const QString& chapterText, int s,
                                                                                int e) {
    const int length = int(chapterText.size());
    if (s < 0 || e < 0 || s >= e || e > length) return std::nullopt;
    const QString selected = chapterText.mid(s, e - s);
    if (foreshadowAnchorBlank(selected) || selected.size() > maxLength) return std::nullopt;
    // The clamp stops the context at the chapter's edges before the surrogate check: a selection
    // at 30 takes its prefix from 0, one at 100 from 20, or from 19 when unit 20 is the low half
    // of a pair.
    const int from = _safeContextStart(chapterText, std::clamp(s - contextLength, 0, s));
    const int to = _safeContextEnd(chapterText, std::clamp(e + contextLength, e, length));
    ForeshadowAnchorSnapshot out;
    out.text = selected;
    out.offsetHint = s;
    out.prefix = chapterText.mid(from, s - from);
    out.suffix = chapterText.mid(e, to - e);
    return out;
}

int ForeshadowAnchorLocator::_matchingSuffixLength(const QString& text, int p, const QString& prefix) {
    // Keeps both indexes from going below zero; an occurrence at offset 0 matches no prefix at
    // all.
    const int limit = std::min(p, int(prefix.size()));
    int j = 0;
    while (j < limit && text[p - 1 - j] == prefix[prefix.size() - 1 - j]) ++j;
    return j;
}

int ForeshadowAnchorLocator::_matchingPrefixLength(const QString& text, int end, const QString& suffix) {
    const int limit = std::min(int(text.size()) - end, int(suffix.size()));
    int j = 0;
    while (j < limit && text[end + j] == suffix[j]) ++j;
    return j;
}

ForeshadowAnchorLocator::Score ForeshadowAnchorLocator::_score(const QString& text, int p, int n, qint64 offsetHint,
                                                               const QString& prefix, const QString& suffix) {
    const int before = _matchingSuffixLength(text, p, prefix);
    const int after = _matchingPrefixLength(text, p + n, suffix);
    Score s;
    s.score = before + after;
    // A whole surviving context outweighs any partial match, wherever the hint points.
    if (!prefix.isEmpty() && before == prefix.size()) s.score += prefix.size() + 16;
    // A suffix of 80 kept whole with no prefix match gives 80 + 80 + 16 = 176, more than the 158
    // of both sides matching 79 units.
    if (!suffix.isEmpty() && after == suffix.size()) s.score += suffix.size() + 16;
    // Without a hint every distance is 0, so equal scores cannot be told apart and end up
    // ambiguous.
    s.distance = offsetHint >= 0 ? std::abs(p - offsetHint) : 0;
    return s;
}

std::optional<ForeshadowAnchorLocation> ForeshadowAnchorLocator::locate(const QString& text, const QString& anchorText,
                                                                        qint64 offsetHint, const QString& prefix,
                                                                        const QString& suffix) {
    const int n = int(anchorText.size());
    const int length = int(text.size());
    if (n == 0 || length == 0) return std::nullopt;
    std::optional<ForeshadowAnchorLocation> best;
    Score bestScore;
    int i = 0;
    while (i <= length - n) {
        const int p = int(text.indexOf(anchorText, i));
        if (p < 0) break;
        const Score s = _score(text, p, n, offsetHint, prefix, suffix);
        if (!best || s.score > bestScore.score || (s.score == bestScore.score && s.distance < bestScore.distance)) {
            // A better occurrence also clears the ambiguity an earlier tie had set.
            best = ForeshadowAnchorLocation{p, false};
            bestScore = s;
        } else if (s.score == bestScore.score && s.distance == bestScore.distance) {
            // A tie in both: with the hint at 10, equally scored occurrences at 5 and 15 each lie
            // 5 away.
            best->ambiguous = true;
        }
        // "aa" in "aaa" is found at 0 and at 1.
        i = p + 1; // overlapping occurrences count too
    }
    return best;
}
