#include "widget/text_editor_controller/dialogue_highlight_parser.h"

#include <algorithm>

namespace {
void addRange(QList<TextRange>& out, int open, int close, bool includeMarks) {
    const TextRange r = includeMarks ? TextRange{open, close + 1} : TextRange{open + 1, close};
    if (r.end > r.start) out.append(r);
}
}  // namespace

QList<TextRange> DialogueHighlightParser::parse(const QString& text, bool includeMarks) {
    QList<TextRange> ranges;
    if (text.isEmpty()) return ranges;
    const int n = int(text.size());
    const QChar* c = text.constData();
    static const QChar kPairs[][2] = {{QChar(0x201C), QChar(0x201D)},
                                      {QChar(0x300C), QChar(0x300D)},
                                      {QChar(0x300E), QChar(0x300F)},
                                      {QChar(0x2018), QChar(0x2019)}};
    for (const auto& pair : kPairs) {
        int open = -1;
        for (int i = 0; i < n; ++i) {
            if (c[i] == pair[0]) {
                if (open < 0) open = i;
            } else if (c[i] == pair[1] && open >= 0) {
                addRange(ranges, open, i, includeMarks);
                open = -1;
            }
        }
    }
    int open = -1;
    for (int i = 0; i < n; ++i) {
        if (c[i] != u'"') continue;
        int slashes = 0;
        for (int p = i - 1; p >= 0 && c[p] == u'\\'; --p) ++slashes;
        if (slashes % 2 == 1) continue;
        if (open < 0) {
            open = i;
        } else {
            addRange(ranges, open, i, includeMarks);
            open = -1;
        }
    }
    std::sort(ranges.begin(), ranges.end(), [](const TextRange& a, const TextRange& b) {
        return a.start != b.start ? a.start < b.start : a.length() > b.length();
    });
    QList<TextRange> kept;
    kept.reserve(ranges.size());
    for (const TextRange& r : ranges) {
        if (kept.isEmpty() || r.start >= kept.last().end) kept.append(r);
    }
    return kept;
}
