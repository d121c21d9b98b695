/*
 * Finds the text an edit added by comparing the values before and after it, and cuts the last
 * visible character out of a text. insertedText tries the lengths and selections first and turns
 * to commonRun, which compares the texts themselves, when those don't fit a plain insertion.
 */
#include "pages/book/utils/typing_effect_text_util.h"

#include "extension/text_ext.h"
#include "services/book_io/book_io_text.h"

#include <algorithm>
#include <cstring>

namespace {
// How many code units two texts share, from their starts (forward) or back from the given ends,
// at most limit: whole blocks are compared with memcmp, so a chapter's length costs little.
qsizetype commonRun(const QChar* a, const QChar* b, qsizetype limit, bool forward) {
    constexpr qsizetype block = 512;
    qsizetype n = 0;
    // Start of the next block. Backwards, base is one past the last unit, so the block lies just
    // before the k units already matched.
    auto at = [forward](const QChar* base, qsizetype k, qsizetype len) { return forward ? base + k : base - k - len; };
    while (n + block <= limit && std::memcmp(at(a, n, block), at(b, n, block), block * sizeof(QChar)) == 0) n += block;
    while (n < limit && (forward ? a[n] == b[n] : a[-n - 1] == b[-n - 1])) ++n;
    return n;
}
}  // namespace

namespace TypingEffectTextUtil {

std::optional<QString> insertedText(const TextEditingValue& previous, const TextEditingValue& current) {
    const TextSelection& ps = previous.selection;
    const TextSelection& cs = current.selection;
    const qsizetype previousLength = previous.text.size();
    const qsizetype currentLength = current.text.size();
    if (ps.start() >= 0 && ps.end() >= ps.start() && cs.isCollapsed()) {
        // Length typed over the old selection. With 10 units, 3 to 5 selected and 11 units
        // afterwards, n is 11 - 10 + 2 = 3 and the caret must stand at 6.
        const qsizetype n = currentLength - previousLength + (ps.end() - ps.start());
        const qsizetype e = ps.start() + n;
        if (n > 0 && e == cs.extentOffset && e <= currentLength) return current.text.mid(ps.start(), n);
    }
    const QChar* a = previous.text.constData();
    const QChar* b = current.text.constData();
    const qsizetype p = commonRun(a, b, std::min(previousLength, currentLength), true);
    // The prefix is taken off the limit so that the two runs can't overlap: "aa" to "aaa" gives p
    // = 2, s = 0 and the inserted "a".
    const qsizetype s =
        commonRun(a + previousLength, b + currentLength, std::min(previousLength - p, currentLength - p), false);
    if (p < currentLength - s) return current.text.mid(p, currentLength - s - p);
    return std::nullopt;
}

qsizetype graphemeCount(const QString& text) {
    return TextExt::graphemeLength(text);
}

QString lastVisibleGlyph(const QString& text) {
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && BookIoText::isSpace(text[from])) ++from;
    while (to > from && BookIoText::isSpace(text[to - 1])) --to;
    if (from == to) return {};
    const QStringView visible = QStringView(text).mid(from, to - from);
    const QList<qsizetype> ends = TextExt::graphemeEnds(visible);
    // The last cluster starts where the one before it ends; a lone cluster starts at 0.
    const qsizetype start = ends.size() >= 2 ? ends[ends.size() - 2] : 0;
    return visible.mid(start).toString();
}

}  // namespace TypingEffectTextUtil
