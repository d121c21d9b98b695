/*
 * Keeps a text's content count current by adding the edited range's new count and subtracting its
 * old one, using the text and revision saved by the previous call.
 */
#include "widget/text_editor_controller/content_count_follower.h"

#include "utils/string_util.h"

qsizetype ContentCountFollower::follow(const QString& text, quint64 revision, const EditorTextEdit& e) {
    if (_count >= 0 && revision == _revision && text.size() == _counted.size()) return _count;
    const qsizetype oldSize = _counted.size();
    // Equal tails tie the sizes to the edit: 10 characters with [4, 6) replaced by [4, 9) must
    // give 13.
    const bool applies = _count >= 0 && revision == _revision + 1 && e.start >= 0 && e.start <= e.oldEnd &&
                         e.oldEnd <= oldSize && e.start <= e.newEnd && e.newEnd <= text.size() &&
                         oldSize - e.oldEnd == text.size() - e.newEnd;
    if (applies) {
        _count += StringUtil::getTextContentCountInRange(text, e.start, e.newEnd) -
                  StringUtil::getTextContentCountInRange(_counted, e.start, e.oldEnd);
    } else {
        _count = StringUtil::getTextContentCount(text);
    }
    _counted = text;
    _revision = revision;
    return _count;
}

void ContentCountFollower::reset() {
    _counted.clear();
    // A negative count fails both shortcuts in follow, so _revision can stay as it is.
    _count = -1;
}
