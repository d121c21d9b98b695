/*
 * Everything rests on validate, which checks the text and each edit and returns the edits in
 * order; apply runs it first and can then copy the text in one pass without further checks. The
 * remaining edits are moved by plain arithmetic and are not checked again. The only shared state
 * is the counter of hash runs.
 */
#include "data/correction/correction_edits.h"

#include "extension/text_ext.h"

#include <QSet>
#include <algorithm>
#include <atomic>

namespace {

// Relaxed access is enough, because the counter orders no other data.
std::atomic<quint64> gHashRuns{0};

bool isHigh(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

[[noreturn]] void throwMismatch() {
    throw CorrectionFormatError(CorrectionEdits::mismatch);
}

} // namespace

void CorrectionEdits::unicode(QStringView text) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (isHigh(u)) {
            // The length is tested first, so a high half at the very end throws instead of reading
            // past the text.
            if (i + 1 >= n || !isLow(text[i + 1].unicode())) {
                throw CorrectionFormatError(invalidUnicode);
            }
            // Skips the low half of the pair, which the next round would otherwise report as
            // unpaired.
            ++i;
        } else if (isLow(u)) {
            throw CorrectionFormatError(invalidUnicode);
        }
    }
}

bool CorrectionEdits::boundary(QStringView text, qint64 offset) {
    if (offset < 0 || offset > text.size()) {
        return false;
    }
    // Both ends return here, so the units before and at the offset exist below.
    if (offset == 0 || offset == text.size()) {
        return true;
    }
    return !(isHigh(text[offset - 1].unicode()) && isLow(text[offset].unicode()));
}

QList<CorrectionEditEntity> CorrectionEdits::validate(const QString& text,
                                                      const QList<CorrectionEditEntity>& edits) {
    unicode(text);
    QList<CorrectionEditEntity> sorted = edits;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CorrectionEditEntity& a, const CorrectionEditEntity& b) {
                         return a.start != b.start ? a.start < b.start : a.end < b.end;
                     });
    QSet<QString> seen;
    const CorrectionEditEntity* previous = nullptr;
    for (const CorrectionEditEntity& e : sorted) {
        unicode(e.replacement);
        // Ids must be unique because remaining recognises the applied edit by its id alone.
        if (e.id.isEmpty() || seen.contains(e.id)) {
            throwMismatch();
        }
        seen.insert(e.id);
        // Must come before the slice below, which needs a range inside the text.
        if (!boundary(text, e.start) || !boundary(text, e.end) || e.end < e.start) {
            throwMismatch();
        }
        if (QStringView(text).sliced(e.start, e.end - e.start) != e.original || e.original == e.replacement) {
            throwMismatch();
        }
        // Touching edits pass: [2,4) then [4,6). Overlaps such as [2,4) then [3,5) fail, and so
        // does an insertion at 2 next to [2,4), since a shared start leaves their order open.
        if (previous && (e.start < previous->end || e.start == previous->start)) {
            throwMismatch();
        }
        previous = &e;
    }
    return sorted;
}

QString CorrectionEdits::apply(const QString& text, const QList<CorrectionEditEntity>& edits) {
    const QList<CorrectionEditEntity> sorted = validate(text, edits);
    // One forward pass: the edits neither overlap nor share a start, so the kept stretches
    // between them are the original text's.
    qsizetype size = text.size();
    for (const CorrectionEditEntity& e : sorted) {
        size += e.replacement.size() - (e.end - e.start);
    }
    QString out;
    out.reserve(size);
    qsizetype at = 0;
    for (const CorrectionEditEntity& e : sorted) {
        out.append(QStringView(text).sliced(at, e.start - at));
        out.append(e.replacement);
        at = e.end;
    }
    out.append(QStringView(text).sliced(at));
    return out;
}

QList<CorrectionEditEntity> CorrectionEdits::remaining(const QList<CorrectionEditEntity>& edits,
                                                       const CorrectionEditEntity& applied) {
    // Replacing [2,4) by three units gives a delta of 1: an edit at [4,6) moves to [5,7), one at
    // [0,1) stays.
    const qint64 delta = applied.replacement.size() - (applied.end - applied.start);
    QList<CorrectionEditEntity> out;
    out.reserve(edits.size());
    for (const CorrectionEditEntity& e : edits) {
        if (e.id == applied.id) {
            continue;
        }
        CorrectionEditEntity copy = e;
        if (copy.start >= applied.end) {
            copy.start += delta;
            copy.end += delta;
        }
        out.append(copy);
    }
    return out;
}

QString CorrectionEdits::hash(const QString& text) {
    gHashRuns.fetch_add(1, std::memory_order_relaxed);
    return TextExt::sha256HexOfUtf8(text);
}

quint64 CorrectionEdits::hashRuns() {
    return gHashRuns.load(std::memory_order_relaxed);
}
