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

TextRange EditorFocusRangeResolver::sentence(const QString& text, int offset) {
    if (text.isEmpty()) return {};
    const TextRange p = paragraph(text, offset);
    if (p.start == p.end) return p;
    const int c = std::clamp(offset, p.start, p.end);
    static const QRegularExpression kMark(QStringLiteral("(?:\u2026\u2026|[\u3002\uFF01\uFF1F!?\uFF1B;\\n])"));
    int start = p.start;
    int end = p.end;
    auto it = kMark.globalMatch(text, p.start);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const int ms = int(m.capturedStart());
        if (ms < c && ms < p.end) {
            start = int(m.capturedEnd());
            continue;
        }
        end = ms < p.end ? int(m.capturedEnd()) : p.end;
        break;
    }
    static const QString kClosers = QStringLiteral("\u201D\u2019\u300D\u300F\"");
    while (end < p.end && kClosers.contains(text[end])) ++end;
    return {start, end};
}
