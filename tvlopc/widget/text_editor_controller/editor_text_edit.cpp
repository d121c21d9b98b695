#include "widget/text_editor_controller/editor_text_edit.h"

#include <QStringView>

#include <cstring>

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

namespace {
// Chapters are long and edits small: whole chunks are compared with memcmp before the units.
constexpr int kChunk = 256;

int commonPrefix(const QChar* a, const QChar* b, int n) {
    if (a == b) return n;
    int i = 0;
    while (i + kChunk <= n && std::memcmp(a + i, b + i, kChunk * sizeof(QChar)) == 0) i += kChunk;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// The common suffix of a[0..na) and b[0..nb), at most limit units long.
int commonSuffix(const QChar* a, int na, const QChar* b, int nb, int limit) {
    int k = 0;
    while (k + kChunk <= limit &&
           std::memcmp(a + na - k - kChunk, b + nb - k - kChunk, kChunk * sizeof(QChar)) == 0) {
        k += kChunk;
    }
    while (k < limit && a[na - k - 1] == b[nb - k - 1]) ++k;
    return k;
}
}  // namespace

EditorTextEdit EditorTextEdit::between(const QString& o, const QString& n) {
    const int shorter = int(std::min(o.size(), n.size()));
    const QChar* a = o.constData();
    const QChar* b = n.constData();
    const int start = commonPrefix(a, b, shorter);
    const int suffix = commonSuffix(a, int(o.size()), b, int(n.size()), shorter - start);
    const int oe = int(o.size()) - suffix;
    const int ne = int(n.size()) - suffix;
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
