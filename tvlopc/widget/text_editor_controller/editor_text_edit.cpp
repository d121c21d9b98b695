#include "widget/text_editor_controller/editor_text_edit.h"

#include "extension/text_ext.h"

#include <QStringView>

#include <optional>

namespace {
// One keystroke compares the same two chapter texts several times (the formatter, the controller,
// the undo history), each a pass over the whole text. The texts are kept referenced, so a buffer
// seen again by address and size still holds the same characters (shared text is never changed
// in place; a holder that changes its own text in place calls forget first). A key remembers
// its own edit, and its undo step asks for the one before it: with two memos, the undo step's
// own comparison pushed that out, and every key compared the whole chapter once more.
struct EditorTextEditMemo {
    QString a;
    QString b;
    bool valueForm = false;
    TextSelection selection;
    EditorTextEdit edit;
};
constexpr int kEditorTextEditMemos = 3;
thread_local EditorTextEditMemo editorTextEditMemos[kEditorTextEditMemos];
thread_local int editorTextEditMemoNext = 0;

bool editorTextEditSameBuffer(const QString& x, const QString& y) {
    return x.constData() == y.constData() && x.size() == y.size();
}

const EditorTextEditMemo* editorTextEditFindMemo(const QString& a, const QString& b) {
    for (const EditorTextEditMemo& m : editorTextEditMemos) {
        if (editorTextEditSameBuffer(m.a, a) && editorTextEditSameBuffer(m.b, b)) return &m;
    }
    return nullptr;
}

void editorTextEditRemember(const QString& a, const QString& b, bool valueForm, const TextSelection& selection,
                            const EditorTextEdit& edit) {
    // Short texts are compared at once; only long ones are worth keeping referenced.
    if (a.size() < 4096) return;
    EditorTextEditMemo& m = editorTextEditMemos[editorTextEditMemoNext];
    editorTextEditMemoNext = (editorTextEditMemoNext + 1) % kEditorTextEditMemos;
    m = {a, b, valueForm, selection, edit};
}

bool editorTextEditSameSelection(const TextSelection& x, const TextSelection& y) {
    return x.baseOffset == y.baseOffset && x.extentOffset == y.extentOffset;
}

// The span an edit replacing oldValue's selection has in both texts, when their lengths allow
// one; the inserted text is left for the caller to take once the span is known to hold.
std::optional<EditorTextEdit> editorTextEditSelectionSpan(const TextEditingValue& oldValue, const QString& newText) {
    if (!oldValue.selection.isValid()) return std::nullopt;
    const int s = oldValue.selection.start();
    const int k = oldValue.selection.end();
    const int j = k + int(newText.size() - oldValue.text.size());
    if (k > oldValue.text.size() || j < s || j > newText.size()) return std::nullopt;
    return EditorTextEdit{s, k, j, {}};
}
}  // namespace

EditorTextEdit EditorTextEdit::between(const TextEditingValue& oldValue, const TextEditingValue& newValue) {
    const QString& o = oldValue.text;
    const QString& n = newValue.text;
    if (const EditorTextEditMemo* m = editorTextEditFindMemo(o, n);
        m && m->valueForm && editorTextEditSameSelection(m->selection, oldValue.selection)) {
        return m->edit;
    }
    if (std::optional<EditorTextEdit> span = editorTextEditSelectionSpan(oldValue, n);
        span && QStringView(o).left(span->start) == QStringView(n).left(span->start) &&
        QStringView(o).mid(span->oldEnd) == QStringView(n).mid(span->newEnd)) {
        span->insertedText = n.mid(span->start, span->newEnd - span->start);
        editorTextEditRemember(o, n, true, oldValue.selection, *span);
        return *span;
    }
    const EditorTextEdit edit = between(o, n);
    editorTextEditRemember(o, n, true, oldValue.selection, edit);
    return edit;
}

void EditorTextEdit::rememberSelectionReplacement(const TextEditingValue& oldValue, const QString& newText) {
    std::optional<EditorTextEdit> span = editorTextEditSelectionSpan(oldValue, newText);
    if (!span) return;
    span->insertedText = newText.mid(span->start, span->newEnd - span->start);
    editorTextEditRemember(oldValue.text, newText, true, oldValue.selection, *span);
}

void EditorTextEdit::forget(const QString& text) {
    if (text.isEmpty()) return;
    for (EditorTextEditMemo& m : editorTextEditMemos) {
        if (m.a.constData() == text.constData() || m.b.constData() == text.constData()) m = {};
    }
}

EditorTextEdit EditorTextEdit::transforming(const QString& oldText, const QString& newText) {
    if (const EditorTextEditMemo* m = editorTextEditFindMemo(oldText, newText)) return m->edit;
    if (const EditorTextEditMemo* m = editorTextEditFindMemo(newText, oldText)) {
        const EditorTextEdit& e = m->edit;
        return {e.start, e.newEnd, e.oldEnd, newText.mid(e.start, e.oldEnd - e.start)};
    }
    const EditorTextEdit edit = between(oldText, newText);
    editorTextEditRemember(oldText, newText, false, {}, edit);
    return edit;
}

EditorTextEdit EditorTextEdit::between(const QString& o, const QString& n) {
    const int shorter = int(std::min(o.size(), n.size()));
    const auto* a = reinterpret_cast<const char16_t*>(o.utf16());
    const auto* b = reinterpret_cast<const char16_t*>(n.utf16());
    const int start = int(TextExt::commonPrefix(a, b, shorter));
    const int suffix = int(TextExt::commonSuffix(a + o.size(), b + n.size(), shorter - start));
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
