#pragma once
// A proportional line height kept on every paragraph of a plain-text QTextEdit (a
// QPlainTextEdit lays out no line heights). Paragraphs made by Enter inherit it; text set or
// pasted as a whole gets it once it is in, joined to the edit that brought it so that one undo
// takes both back.
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace TextLineHeight {

inline bool lacks(const QTextDocument* doc, qreal percent) {
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const QTextBlockFormat f = b.blockFormat();
        if (f.lineHeightType() != QTextBlockFormat::ProportionalHeight || f.lineHeight() != percent) return true;
    }
    return false;
}

inline void apply(QTextDocument* doc, qreal percent, bool joinLastEdit) {
    if (!lacks(doc, percent)) return;
    QTextCursor all(doc);
    if (joinLastEdit && doc->isUndoAvailable()) {
        all.joinPreviousEditBlock();
    } else {
        all.beginEditBlock();
    }
    all.select(QTextCursor::Document);
    QTextBlockFormat f;
    f.setLineHeight(percent, QTextBlockFormat::ProportionalHeight);
    all.mergeBlockFormat(f);
    all.endEditBlock();
}

// Keeps `percent` (140 for 1.4) on the edit's paragraphs from now on.
inline void keep(QTextEdit* edit, qreal percent) {
    QTextDocument* doc = edit->document();
    apply(doc, percent, false);
    QObject::connect(doc, &QTextDocument::contentsChanged, edit, [doc, percent] { apply(doc, percent, true); });
}

// The height of one laid-out line of the edit's font at that line height, Chinese text
// included (its fallback font is taller than most Latin fonts).
inline int lineHeight(const QTextEdit* edit, qreal percent) {
    QTextLayout sample(QStringLiteral("汉Ag"), edit->font());
    sample.beginLayout();
    QTextLine line = sample.createLine();
    sample.endLayout();
    const qreal natural = line.isValid() ? line.height() : edit->fontMetrics().height();
    return int(std::ceil(std::max<qreal>(natural, edit->fontMetrics().height()) * percent / 100.0));
}

} // namespace TextLineHeight
