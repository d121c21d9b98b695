#include "widget/text_editor_controller/editor_focus_range_resolver.h"

#include <QRegularExpression>

#include <algorithm>

TextRange EditorFocusRangeResolver::paragraph(const QString& text, int offset) {
    if (text.isEmpty()) return {};
    const int n = int(text.size());
    offset = std::clamp(offset, 0, n);
    int start = 0;
    if (offset > 0) {
        const qsizetype nl = text.lastIndexOf(u'\n', offset - 1);
        start = nl < 0 ? 0 : int(nl + 1);
    }
    const qsizetype e = text.indexOf(u'\n', offset);
    return {start, e < 0 ? n : int(e)};
}

namespace {
bool isSingleSentenceMark(QChar ch) {
    switch (ch.unicode()) {
    case u'\u3002': case u'\uFF01': case u'\uFF1F': case u'!': case u'?': case u'\uFF1B': case u';': case u'\n':
        return true;
    default:
        return false;
    }
}

constexpr char16_t kEllipsis = u'\u2026';

// Read left to right, a run of "…" holds the marks "……" at its start, two further, and so on;
// a lone last "…" is no mark. The run around i: [runStart, runEnd).
void ellipsisRun(const QChar* c, int n, int i, int& runStart, int& runEnd) {
    runStart = i;
    while (runStart > 0 && c[runStart - 1] == kEllipsis) --runStart;
    runEnd = i;
    while (runEnd < n && c[runEnd] == kEllipsis) ++runEnd;
}
}  // namespace

// The marks are found from the caret outwards (back to the last one before it, on to the next
// one), so a long paragraph costs no more than the sentence the caret is in.
TextRange EditorFocusRangeResolver::sentence(const QString& text, int offset) {
    if (text.isEmpty()) return {};
    const int n = int(text.size());
    const int c = std::clamp(offset, 0, n);
    const QChar* t = text.constData();

    // Start: the end of the last mark that begins before the caret; a line break is one, so
    // the scan stops at the paragraph's start.
    int start = 0;
    for (int i = c - 1; i >= 0;) {
        if (isSingleSentenceMark(t[i])) {
            start = i + 1;
            break;
        }
        if (t[i] != kEllipsis) {
            --i;
            continue;
        }
        int runStart = 0;
        int runEnd = 0;
        ellipsisRun(t, n, i, runStart, runEnd);
        const int pairs = (runEnd - runStart) / 2;
        // The last pair of the run beginning before the caret.
        const int lastBefore = std::min(pairs - 1, (c - 1 - runStart) / 2);
        if (lastBefore >= 0) {
            start = runStart + 2 * lastBefore + 2;
            break;
        }
        i = runStart - 1;
    }

    // End: the end of the first mark that begins at or after the caret, inside the paragraph.
    int end = n;
    for (int i = c; i < n;) {
        if (isSingleSentenceMark(t[i])) {
            end = t[i] == u'\n' ? i : i + 1;
            break;
        }
        if (t[i] != kEllipsis) {
            ++i;
            continue;
        }
        int runStart = 0;
        int runEnd = 0;
        ellipsisRun(t, n, i, runStart, runEnd);
        const int pairs = (runEnd - runStart) / 2;
        const int firstFrom = (i - runStart + 1) / 2;
        if (firstFrom < pairs) {
            end = runStart + 2 * firstFrom + 2;
            break;
        }
        i = runEnd;
    }
    static const QString kClosers = QStringLiteral("\u201D\u2019\u300D\u300F\"");
    while (end < n && kClosers.contains(t[end])) ++end;
    return {start, end};
}
