/*
 * Cuts a locked post's text down to a readable preview, counted in code points so that a surrogate
 * pair is never split.
 */
#include "entity/circle/circle_post_entity.h"

#include <algorithm>

namespace {

// Unicode white space, the ideographic and the no-break space included.
bool isPreviewBlank(char32_t c) {
    return QChar::isSpace(c) || c == U'\u3000' || c == U'\u00A0' || c == U'\uFEFF';
}

} // namespace

QString CirclePostEntity::visibleContent() const {
    const QString text = content.value_or(QString());
    if (pointsUnlock != true || canReadFull == true || text.isEmpty()) {
        return text;
    }
    const QList<uint> points = text.toUcs4();
    const qint64 length = points.size();
    const qint64 percent = std::clamp<qint64>(previewPercent.value_or(25), 5, 50);
    // Rounds up: 10 code points at 25 % give (250 + 99) / 100 = 3. The empty text has already
    // returned, so length is at least 1 and the clamp bounds are in order.
    const qint64 n = std::clamp<qint64>((percent * length + 99) / 100, 1, length);
    if (n >= length) {
        return text;
    }
    qsizetype end = n;
    // Drops blanks before the ellipsis; a preview of blanks alone becomes just "…".
    while (end > 0 && isPreviewBlank(points[end - 1])) {
        --end;
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), end) + QChar(0x2026);
}
