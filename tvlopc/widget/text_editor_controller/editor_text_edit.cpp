#include "widget/text_editor_controller/editor_text_edit.h"

#include <QStringView>

EditorTextEdit EditorTextEdit::between(const TextEditingValue& oldValue, const TextEditingValue& newValue) {
    const QString& o = oldValue.text;
    const QString& n = newValue.text;
    const int s = oldValue.selection.start();
    const int k = oldValue.selection.end();
    const int d = int(n.size() - o.size());
    const int j = k + d;
    if (oldValue.selection.isValid() && k <= o.size() && j >= s && j <= n.size() &&
        QStringView(o).left(s) == QStringView(n).left(s) && QStringView(o).mid(k) == QStringView(n).mid(j)) {
        return {s, k, j, n.mid(s, j - s)};
    }
    return between(o, n);
}

EditorTextEdit EditorTextEdit::between(const QString& o, const QString& n) {
    const int shorter = int(std::min(o.size(), n.size()));
    const QChar* a = o.constData();
    const QChar* b = n.constData();
    int start = 0;
    while (start < shorter && a[start] == b[start]) ++start;
    int oe = int(o.size());
    int ne = int(n.size());
    while (oe > start && ne > start && a[oe - 1] == b[ne - 1]) {
        --oe;
        --ne;
    }
    return {start, oe, ne, n.mid(start, ne - start)};
}

namespace {
bool isFormattingSpace(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == QChar(0x3000);
}

int mapOffset(const QString& f, int p, const QString& o) {
    p = std::clamp(p, 0, int(o.size()));
    if (p == 0) return 0;
    if (p == o.size()) return int(f.size());
    int c = 0;
    int b = 0;
    for (int i = 0; i < p; ++i) {
        if (!isFormattingSpace(o[i])) {
            ++c;
            b = i + 1;
        }
    }
    int n = 0;
    if (c >= 1) {
        int seen = 0;
        n = -1;
        for (int i = 0; i < f.size(); ++i) {
            if (!isFormattingSpace(f[i]) && ++seen == c) {
                n = i + 1;
                break;
            }
        }
        if (n < 0) return int(f.size());
    }
    if (p == b) return n;
    int cO = b;
    while (cO < o.size() && isFormattingSpace(o[cO])) ++cO;
    int cF = n;
    while (cF < f.size() && isFormattingSpace(f[cF])) ++cF;
    if (p == cO) return cF;
    return std::clamp(n + (p - b), n, cF);
}
}  // namespace

TextSelection EditorTextSelectionMapper::mapAfterFormatting(const QString& formatted, const TextSelection& selection,
                                                            const QString& before) {
    if (!selection.isValid()) return TextSelection::collapsed(int(formatted.size()));
    TextSelection s = selection;
    s.baseOffset = mapOffset(formatted, selection.baseOffset, before);
    s.extentOffset = mapOffset(formatted, selection.extentOffset, before);
    return s;
}
