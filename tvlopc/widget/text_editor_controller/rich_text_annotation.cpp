/*
 * Builds the numbered highlights of a word list and compares such lists. Hits are gathered word by
 * word, sorted by start, thinned of overlaps and only then numbered, so the indexes have no gaps.
 */
#include "widget/text_editor_controller/rich_text_annotation.h"

#include <QStringList>

#include <algorithm>

QString annotationTypeName(AnnotationType type) {
    switch (type) {
    case AnnotationType::character: return QStringLiteral("character");
    case AnnotationType::correction: return QStringLiteral("correction");
    case AnnotationType::dialogue: return QStringLiteral("dialogue");
    case AnnotationType::foreshadow: return QStringLiteral("foreshadow");
    case AnnotationType::searchResult: return QStringLiteral("searchResult");
    case AnnotationType::sensitive: return QStringLiteral("sensitive");
    }
    // Reached only by a value outside the enum.
    return {};
}

QString RichTextAnnotation::toString() const {
    return QStringLiteral("Annotation(type:%1, range:TextRange(start: %2, end: %3), style:%4, index:%5, dataId:%6)")
        .arg(annotationTypeName(type))
        .arg(range.start)
        .arg(range.end)
        .arg(style.toString())
        .arg(index)
        .arg(dataId ? *dataId : QStringLiteral("null"));
}

QList<RichTextAnnotation> RichTextAnnotation::matchWordList(const QString& text, const TextStyle& style,
                                                            AnnotationType type, const QStringList& words) {
    QList<RichTextAnnotation> hits;
    for (const QString& word : words) {
        // An empty word would match without moving the search on, and the loop below would not
        // end.
        if (word.isEmpty()) continue;
        const qsizetype n = word.size();
        qsizetype from = 0;
        while (text.size() - from >= n) {
            const qsizetype p = text.indexOf(word, from, Qt::CaseSensitive);
            if (p < 0) break;
            hits.append({type, {int(p), int(p + n)}, style, -1, std::nullopt});
            // The search resumes behind the hit, so "aa" in "aaaa" gives 0..2 and 2..4, not 1..3.
            from = p + n;
        }
    }
    if (hits.isEmpty()) return {};
    // Only starts are compared, so the stable sort lets the word listed first win when two hits
    // start together.
    std::stable_sort(hits.begin(), hits.end());
    QList<RichTextAnnotation> kept;
    kept.reserve(hits.size());
    for (const RichTextAnnotation& hit : hits) {
        // Ends are exclusive: of 0..4, 2..6 and 4..7 the second is dropped and the third kept.
        if (kept.isEmpty() || hit.range.start >= kept.last().range.end) kept.append(hit);
    }
    for (int i = 0; i < kept.size(); ++i) kept[i].index = i;
    return kept;
}

bool annotationListsEqual(const QList<RichTextAnnotation>& a, const QList<RichTextAnnotation>& b) {
    // Lists that share their storage are equal without a walk through them.
    if (a.constData() == b.constData() && a.size() == b.size()) return true;
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!a[i].sameAs(b[i])) return false;
    }
    return true;
}
