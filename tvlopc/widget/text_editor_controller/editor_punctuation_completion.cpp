/*
 * Completes paired marks around the caret and remembers the pairs it added by their offsets in
 * _pairs. format looks for a backspace inside such a pair, moves the offsets through the edit with
 * shift, and then decides from the last inserted character whether to step over, complete or leave
 * the text. Its own changes go through replace, which shifts the offsets again so that they fit
 * the returned text. Text changes that bypass format leave the offsets stale unless reset is
 * called.
 */
#include "widget/text_editor_controller/editor_punctuation_completion.h"

#include <algorithm>
#include <iterator>

namespace {
struct MarkPair {
    QChar open;
    QChar close;
};
const MarkPair kPairs[] = {
    {QChar(0x201C), QChar(0x201D)},  // “ ”
    {QChar(0x2018), QChar(0x2019)},  // ‘ ’
    {QChar(0x300A), QChar(0x300B)},  // 《 》
    {QChar(0x300C), QChar(0x300D)},  // 「 」
    {QChar(0x300E), QChar(0x300F)},  // 『 』
    {QChar(0xFF08), QChar(0xFF09)},  // （ ）
    {u'<', u'>'},
    {u'[', u']'},
    {u'{', u'}'},
    {QChar(0x3010), QChar(0x3011)},  // 【 】
};
constexpr QChar kLeftDouble(0x201C);
constexpr QChar kRightDouble(0x201D);

// Scans back from just before i and lets each closing mark cancel one opening mark. In "“a“b”"
// with i = 5, the mark at 2 is cancelled by the one at 4, so the result is 0; -1 means none is
// open.
int nearestUnclosed(const QString& text, int i, QChar o, QChar c) {
    int depth = 0;
    for (int p = std::min(i, int(text.size())) - 1; p >= 0; --p) {
        const QChar ch = text[p];
        if (ch == c) {
            ++depth;
        } else if (ch == o) {
            if (depth == 0) return p;
            --depth;
        }
    }
    return -1;
}

const MarkPair* pairOfOpening(QChar ch) {
    for (const MarkPair& p : kPairs) {
        if (p.open == ch) return &p;
    }
    return nullptr;
}
}  // namespace

void EditorPunctuationCompletion::shift(const EditorTextEdit& e) {
    QVector<AutomaticPair> kept;
    kept.reserve(_pairs.size());
    for (AutomaticPair p : _pairs) {
        auto covered = [&](int m) { return m >= e.start && m < e.oldEnd; };
        // A pair that loses either mark is forgotten. Text typed between the marks at 3 and 4
        // covers neither: the opening stays at 3 and the closing moves to 5.
        if (covered(p.open) || covered(p.close)) continue;
        if (p.open >= e.oldEnd) p.open += e.delta();
        if (p.close >= e.oldEnd) p.close += e.delta();
        kept.append(p);
    }
    _pairs = std::move(kept);
}

TextEditingValue EditorPunctuationCompletion::replace(const TextEditingValue& v, int a, int b, const QString& r,
                                                      int caret) {
    shift({a, b, int(a + r.size()), r});
    TextEditingValue out;
    out.text = v.text;
    out.text.replace(a, b - a, r);
    out.selection = TextSelection::collapsed(caret, v.selection.affinity);
    out.composing = {};
    return out;
}

TextEditingValue EditorPunctuationCompletion::stepOver(const TextEditingValue& v, int i) {
    // The pair is finished once its closing mark is passed. The typed mark at i is then removed,
    // the existing one slides from i + 1 to i, and the caret lands behind it.
    _pairs.erase(std::remove_if(_pairs.begin(), _pairs.end(), [&](const AutomaticPair& p) { return p.close == i + 1; }),
                 _pairs.end());
    return replace(v, i, i + 1, QString(), i + 1);
}

bool EditorPunctuationCompletion::isClosingDoubleQuote(const QString& text, int i, int u) const {
    if (u < 0) return false;
    int paragraphStart = 0;
    for (int p = i - 1; p >= 0; --p) {
        if (text[p] == u'\n' || text[p] == u'\r') {
            paragraphStart = p + 1;
            break;
        }
    }
    // An opening mark left unclosed in the same paragraph settles it. For one in an earlier
    // paragraph, a remembered pair around i also means closing; otherwise a quote at the
    // paragraph's start or after a colon counts as a new opening.
    if (u >= paragraphStart) return true;
    for (const AutomaticPair& p : _pairs) {
        if (p.open == u && p.close > i) return true;
    }
    const QString before = text.mid(paragraphStart, i - paragraphStart).trimmed();
    if (before.isEmpty()) return false;
    if (before.endsWith(QChar(0xFF1A)) || before.endsWith(u':')) return false;
    return true;
}

TextEditingValue EditorPunctuationCompletion::format(const TextEditingValue& base, const TextEditingValue& value,
                                                     const EditorTextEdit& e, bool compositionEnded) {
    // Backspace between a completed pair removes the closing mark too.
    int backspacePair = -1;
    // Has to run before shift, which forgets the pair as soon as its opening mark is deleted.
    for (int k = 0; k < _pairs.size(); ++k) {
        const AutomaticPair& p = _pairs[k];
        if (p.close == p.open + 1 && base.selection.isValid() && base.selection.isCollapsed() &&
            base.selection.baseOffset == p.close && e.insertedText.isEmpty() && e.start == p.open &&
            e.oldEnd == p.close) {
            backspacePair = k;
            break;
        }
    }
    shift(e);
    if (backspacePair >= 0) {
        // With the opening mark gone, the closing one now sits at e.start.
        if (e.start < value.text.size()) return replace(value, e.start, e.start + 1, QString(), e.start);
        return value;
    }

    const int inserted = e.newEnd - e.start;
    // Longer insertions, such as a paste, are left alone unless they commit a composition, and
    // then just the last character is examined.
    if (inserted <= 0 || (inserted > 1 && !compositionEnded)) return value;
    const TextSelection& sel = value.selection;
    if (!sel.isValid() || !sel.isCollapsed() || sel.baseOffset != e.newEnd) return value;

    const QString& text = value.text;
    const int i = e.newEnd - 1;
    QChar ch = text[i];
    const QChar next = e.newEnd < text.size() ? text[e.newEnd] : QChar();
    const int u = (ch == kLeftDouble || ch == kRightDouble) ? nearestUnclosed(text, i, kLeftDouble, kRightDouble) : -1;

    // Either double quote typed before an existing closing one steps over it, provided the open
    // quote stands before the inserted text.
    if (next == kRightDouble && u >= 0 && u < e.start) return stepOver(value, i);
    for (const MarkPair& p : kPairs) {
        if (ch == p.close && next == p.close) {
            const int open = nearestUnclosed(text, i, p.open, p.close);
            if (open >= 0 && open < e.start) return stepOver(value, i);
        }
    }
    if (ch == kRightDouble) {
        if (u >= e.start) return value;
        if (isClosingDoubleQuote(text, i, u)) return value;
        // A closing quote with nothing to close is treated as an opening one and completed below.
        ch = kLeftDouble;
    }
    const MarkPair* pair = pairOfOpening(ch);
    if (!pair) return value;
    const QChar cl = pair->close;
    // A closing mark that follows may belong to an earlier opening. Typing 《 inside "《》" finds the
    // one at 0 still open, so a new pair is added and the text becomes "《《》》".
    if (next != cl || nearestUnclosed(text, i, ch, cl) >= 0) {
        TextEditingValue out = replace(value, i, e.newEnd, QString(ch) + cl, e.newEnd);
        // Recorded after replace, whose shift would drop a pair opening at i as covered by the
        // replacement.
        _pairs.append({i, e.newEnd});
        return out;
    }
    // The closing mark is already there, so the text changes just when the typed quote was turned
    // into an opening one.
    if (text[i] == ch) return value;
    return replace(value, i, e.newEnd, QString(ch), e.newEnd);
}
