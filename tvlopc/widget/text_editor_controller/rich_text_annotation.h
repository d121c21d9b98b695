#pragma once

// One highlighted range of an annotation layer, and the numbered layer built from a word list.
#include "widget/text_editor_controller/text_editing_value.h"
#include "widget/text_editor_controller/text_style.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

enum class AnnotationType { character, correction, dialogue, foreshadow, searchResult, sensitive };

QString annotationTypeName(AnnotationType type);

struct RichTextAnnotation {
    AnnotationType type = AnnotationType::dialogue;
    TextRange range;
    TextStyle style;
    int index = -1;
    std::optional<QString> dataId;

    QString toString() const;
    bool sameAs(const RichTextAnnotation& o) const {
        return type == o.type && range == o.range && style == o.style && index == o.index && dataId == o.dataId;
    }
    // Annotations order by their start alone.
    bool operator<(const RichTextAnnotation& o) const { return range.start < o.range.start; }

    // Every exact occurrence of each word, overlaps resolved in favour of the earliest start,
    // numbered 0, 1, 2 ... in text order.
    static QList<RichTextAnnotation> matchWordList(const QString& text, const TextStyle& style, AnnotationType type,
                                                   const QStringList& words);
};

// Element-by-element equality of two annotation lists.
bool annotationListsEqual(const QList<RichTextAnnotation>& a, const QList<RichTextAnnotation>& b);
