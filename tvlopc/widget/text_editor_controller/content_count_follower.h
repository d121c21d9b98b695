#pragma once

// The word count of a field's text kept up to date edit by edit: a text that differs from the
// last counted one by the controller's own last edit is recounted only where that edit
// replaced text, anything else is counted whole.
#include "widget/text_editor_controller/editor_text_edit.h"

#include <QString>
#include <QtGlobal>

class ContentCountFollower {
public:
    // The count of text, which the controller reached at revision through lastEdit (the same
    // revision again: the count already made).
    qsizetype follow(const QString& text, quint64 revision, const EditorTextEdit& lastEdit);
    // Forgets the counted text: the next call counts whole.
    void reset();

private:
    QString _counted; // shares the counted text with its owner, so it costs no copy
    quint64 _revision = 0;
    qsizetype _count = -1;
};
