#include "pages/book/utils/typing_effect_text_util.h"

#include "extension/text_ext.h"
#include "utils/book_io/book_io_text.h"

#include <algorithm>

namespace TypingEffectTextUtil {

std::optional<QString> insertedText(const TextEditingValue& previous, const TextEditingValue& current) {
    const TextSelection& ps = previous.selection;
    const TextSelection& cs = current.selection;
    const qsizetype previousLength = previous.text.size();
    const qsizetype currentLength = current.text.size();
    if (ps.start() >= 0 && ps.end() >= ps.start() && cs.isCollapsed()) {
        const qsizetype n = currentLength - previousLength + (ps.end() - ps.start());
        const qsizetype e = ps.start() + n;
        if (n > 0 && e == cs.extentOffset && e <= currentLength) return current.text.mid(ps.start(), n);
    }
    const qsizetype shorter = std::min(previousLength, currentLength);
    const QChar* a = previous.text.constData();
    const QChar* b = current.text.constData();
    qsizetype p = std::mismatch(a, a + shorter, b).first - a;
    qsizetype s = 0;
    while (s < previousLength - p && s < currentLength - p && a[previousLength - 1 - s] == b[currentLength - 1 - s]) ++s;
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
    const qsizetype start = ends.size() >= 2 ? ends[ends.size() - 2] : 0;
    return visible.mid(start).toString();
}

}  // namespace TypingEffectTextUtil
