#pragma once

// Finds the quotations of a chapter: paired Chinese marks and straight double quotes, nested
// and overlapping ones absorbed by the outermost that starts first.
#include "widget/text_editor_controller/text_editing_value.h"

#include <QList>

struct DialogueHighlightParser {
    static QList<TextRange> parse(const QString& text, bool includeMarks);
};
