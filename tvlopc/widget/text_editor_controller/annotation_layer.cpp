/*
 * Keeps one layer's annotations searchable by offset and works out which text ranges need
 * redrawing. rebuildIndex derives sorted and prefixMaxEnd from list and visible, and has to run
 * after either changes, before a Cursor or takeInvalidated reads them. Between replacements
 * followEdit shifts the shadow and the pending edits to the new text offsets. takeInvalidated then
 * compares that shadow with the present index, returns the differences and makes the present state
 * the new shadow.
 */
#include "widget/text_editor_controller/annotation_layer.h"

#include <algorithm>

void AnnotationLayer::rebuildIndex() {
    sorted.clear();
    prefixMaxEnd.clear();
    // A hidden layer has an empty index, so the next takeInvalidated reports everything it showed
    // before.
    if (!visible) return;
    sorted.reserve(list.size());
    for (int i = 0; i < list.size(); ++i) {
        const TextRange& r = list[i].range;
        if (r.start >= 0 && r.start < r.end) sorted.append({r.start, r.end, i});
    }
    // Most layers come in text order already.
    auto byStart = [](const Entry& a, const Entry& b) { return a.start < b.start; };
    if (!std::is_sorted(sorted.begin(), sorted.end(), byStart)) std::stable_sort(sorted.begin(), sorted.end(), byStart);
    prefixMaxEnd.resize(sorted.size());
    int m = -1;
    for (int i = 0; i < sorted.size(); ++i) {
        // Ends 10, 4, 12 give 10, 10, 12: the running maximum never falls, which lets
        // firstEndingAfter search it by halves.
        m = std::max(m, sorted[i].end);
        prefixMaxEnd[i] = m;
    }
}

QVector<AnnotationLayer::ShadowEntry> AnnotationLayer::makeShadow() const {
    QVector<ShadowEntry> out;
    out.reserve(sorted.size());
    for (const Entry& e : sorted) {
        const RichTextAnnotation& a = list[e.listIndex];
        out.append({e.start, e.end, isCurrent(a), a.style});
    }
    return out;
}

namespace {
bool lessByRange(const AnnotationLayer::ShadowEntry& a, const AnnotationLayer::ShadowEntry& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
}
}  // namespace

QList<TextRange> AnnotationLayer::takeInvalidated() {
    QVector<ShadowEntry> now = makeShadow();
    QVector<ShadowEntry> before = std::move(shadow);
    if (!std::is_sorted(now.begin(), now.end(), lessByRange)) std::sort(now.begin(), now.end(), lessByRange);
    // Edits can break the order by end: starts inside a replaced range all land on its new end,
    // and then the ends decide.
    if (!std::is_sorted(before.begin(), before.end(), lessByRange)) std::sort(before.begin(), before.end(), lessByRange);
    QList<TextRange> out;
    for (const TextRange& r : pendingEdits) out.append(r);
    pendingEdits.clear();
    qsizetype i = 0;
    qsizetype j = 0;
    // Walks both ordered lists together. A range found in one list alone is reported; one found in
    // both is reported when its style or current flag differs. If 8–12 became 8–14, both ranges
    // come out.
    while (i < before.size() || j < now.size()) {
        if (j >= now.size() || (i < before.size() && lessByRange(before[i], now[j]))) {
            out.append({before[i].start, before[i].end});
            ++i;
        } else if (i >= before.size() || lessByRange(now[j], before[i])) {
            out.append({now[j].start, now[j].end});
            ++j;
        } else {
            if (before[i].current != now[j].current || !(before[i].style == now[j].style)) {
                out.append({now[j].start, now[j].end});
            }
            ++i;
            ++j;
        }
    }
    shadow = std::move(now);
    // followEdit can only raise this bound, so it is measured afresh here.
    shadowLongest = 0;
    for (const ShadowEntry& e : shadow) shadowLongest = std::max(shadowLongest, e.end - e.start);
    return out;
}

void AnnotationLayer::followEdit(const EditorTextEdit& edit) {
    // When 10–14 is replaced by text ending at 11, a bound at 12 goes to 11 and one at 20 moves by
    // delta(). For a pure insertion a start at that point stays and an end there moves.
    auto moveStart = [&](int p) { return p <= edit.start ? p : (p >= edit.oldEnd ? p + edit.delta() : edit.newEnd); };
    auto moveEnd = [&](int p) { return p >= edit.oldEnd ? p + edit.delta() : (p <= edit.start ? p : edit.newEnd); };
    // Typing near the end of a long chapter moves a few entries: those ending before the edit
    // are not walked. The moves keep the entries in start order.
    const auto first = std::lower_bound(shadow.begin(), shadow.end(), edit.start - shadowLongest,
                                        [](const ShadowEntry& e, int s) { return e.start < s; });
    for (auto it = first; it != shadow.end(); ++it) {
        ShadowEntry& e = *it;
        // An annotation ending right where text is inserted does not grow over it.
        if (e.end <= edit.start) continue;
        e.start = moveStart(e.start);
        e.end = moveEnd(e.end);
        // An insertion inside an entry lengthens it; a bound left too small would make later
        // searches start past entries they must move.
        shadowLongest = std::max(shadowLongest, e.end - e.start);
    }
    for (TextRange& r : pendingEdits) {
        r.start = moveStart(r.start);
        r.end = moveEnd(r.end);
    }
    if (!visible || list.isEmpty()) return;  // a hidden or empty layer draws nothing anywhere
    if (pendingEdits.size() >= 32) {
        // Many small edits without a refresh: keep one covering range.
        TextRange u = pendingEdits.first();
        for (const TextRange& r : pendingEdits) u = {std::min(u.start, r.start), std::max(u.end, r.end)};
        pendingEdits = {u};
    }
    pendingEdits.append({edit.start, edit.newEnd});
}

void AnnotationLayer::collectLengthFlips(int lengthA, int lengthB, QList<TextRange>& out) const {
    const int lo = std::min(lengthA, lengthB);
    const int hi = std::max(lengthA, lengthB);
    if (lo == hi) return;
    // Cursor skips annotations ending past the text. Between lengths 90 and 100, one at 85–95 is
    // drawn in the longer text alone, and 85–90 is reported.
    for (int i = firstEndingAfter(lo); i < sorted.size(); ++i) {
        const Entry& e = sorted[i];
        if (e.end > lo && e.end <= hi) out.append({e.start, std::min(e.end, lo)});
    }
}

int AnnotationLayer::firstEndingAfter(int offset) const {
    // Everything before the result ends at or before offset. Later entries may do so too, so
    // callers still check each end.
    auto it = std::upper_bound(prefixMaxEnd.begin(), prefixMaxEnd.end(), offset);
    return int(it - prefixMaxEnd.begin());
}

AnnotationLayer::Cursor::Cursor(const AnnotationLayer* layer, int from, int textLength)
    : _layer(layer), _i(layer->firstEndingAfter(from)), _length(textLength) {}

const RichTextAnnotation* AnnotationLayer::Cursor::at(int t) {
    const QVector<Entry>& s = _layer->sorted;
    while (_i < s.size() && (s[_i].end <= t || s[_i].end > _length)) ++_i;
    // With overlaps the earlier start wins until it ends: for 0–4 and 2–10, position 3 gives the
    // first and 4 the second. In a gap _i stays put for the next lookup.
    if (_i < s.size() && s[_i].start <= t) return &_layer->list[s[_i].listIndex];
    return nullptr;
}
