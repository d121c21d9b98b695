#pragma once

// The part of the text that focus mode keeps at full strength around a caret.
#include "widget/text_editor_controller/text_editing_value.h"

struct EditorFocusRangeResolver {
    static TextRange paragraph(const QString& text, int offset);
    static TextRange sentence(const QString& text, int offset);
};
