#include "utils/string_util.h"

#include <algorithm>

#include "extension/text_ext.h"

#include <QTextBoundaryFinder>
#include <stdexcept>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>

qsizetype StringUtil::getRuneLength(const QString& text) { return TextExt::codePointLength(text); }

std::pair<QString, QString> StringUtil::splitStringAtRuneLength(const QString& text, qsizetype n) {
    if (n < 1) {
        return {QString(), text};
    }
    const qsizetype size = text.size();
    qsizetype i = 0;
    for (qsizetype runes = 0; runes < n && i < size; ++runes) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate();
        i += pair ? 2 : 1;
    }
    if (i >= size) {
        return {text, QString()};
    }
    return {text.left(i), text.mid(i)};
}

QString StringUtil::limitStringLength(const QString& text, qsizetype n) { return splitStringAtRuneLength(text, n).first; }

namespace {

inline qsizetype countSkippedScalar(const char16_t* data, qsizetype length) {
    qsizetype skipped = 0;
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = data[i];
        skipped += (c == u'\n') | (c == u'\r') | (c == u' ') | (c == u'\u3000');
    }
    return skipped;
}

}  // namespace

qsizetype StringUtil::countContentUnits(const char16_t* data, qsizetype length) {
    // Whole chapters are recounted on every edit: eight units at a time with SSE2 (part of
    // every x86-64), counting the skipped units in 16-bit lanes flushed before they overflow.
    qsizetype skipped = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi16(0x000A);
    const __m128i cr = _mm_set1_epi16(0x000D);
    const __m128i sp = _mm_set1_epi16(0x0020);
    const __m128i ideo = _mm_set1_epi16(0x3000);
    constexpr qsizetype kLaneFlush = 8 * 32767;
    while (length - i >= 8) {
        const qsizetype blockEnd = i + qMin(kLaneFlush, (length - i) & ~qsizetype(7));
        __m128i lanes = _mm_setzero_si128();
        for (; i < blockEnd; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, lf), _mm_cmpeq_epi16(v, cr)),
                                             _mm_or_si128(_mm_cmpeq_epi16(v, sp), _mm_cmpeq_epi16(v, ideo)));
            lanes = _mm_sub_epi16(lanes, hit);  // a hit lane is -1
        }
        // Widen the eight 16-bit counts and add them up.
        const __m128i sums = _mm_madd_epi16(lanes, _mm_set1_epi16(1));
        alignas(16) qint32 parts[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(parts), sums);
        skipped += qsizetype(parts[0]) + parts[1] + parts[2] + parts[3];
    }
#endif
    skipped += countSkippedScalar(data + i, length - i);
    return length - skipped;
}

qsizetype StringUtil::getTextContentCount(const QString& text) {
    return countContentUnits(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

qsizetype StringUtil::getTextContentCountInRange(const QString& text, qsizetype start, qsizetype end) {
    if (start < 0 || start > end || end > text.size()) {
        throw std::out_of_range("字数统计范围无效：" + std::to_string(start) + ".." + std::to_string(end) + "，文本长度 " +
                                std::to_string(text.size()));
    }
    return countContentUnits(reinterpret_cast<const char16_t*>(text.utf16()) + start, end - start);
}

QString StringUtil::concealMobile(const QString& text) {
    if (text.size() < 11) {
        return text;
    }
    return text.left(3) + QStringLiteral("*****") + text.mid(8);
}

QString StringUtil::shortenedClusters(const QString& text, QList<ClusterCut>* cuts) {
    // A cluster's units after its first extend it (marks, joiners, surrogates, jamo), and none
    // of those is a letter of Latin, CJK or a whole Hangul syllable: text without a run of
    // that many other units has no long cluster, and is not walked cluster by cluster.
    const auto plain = [](char16_t c) {
        const bool cjkMark = (c >= 0x302A && c <= 0x302F) || c == 0x3099 || c == 0x309A;
        return (c >= 0x20 && c < 0x300) || (c >= 0x3000 && c < 0xA000 && !cjkMark) || (c >= 0xAC00 && c < 0xD7A4);
    };
    qsizetype run = 0;
    bool longRun = false;
    for (const QChar c : text) {
        run = plain(c.unicode()) ? 0 : run + 1;
        if (run >= maxClusterUnits) {
            longRun = true;
            break;
        }
    }
    if (!longRun) return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    QString out;
    qsizetype copied = 0;
    qsizetype from = 0;
    for (qsizetype to = finder.toNextBoundary(); to > 0; to = finder.toNextBoundary()) {
        if (to - from > maxClusterUnits) {
            qsizetype keep = maxClusterUnits;
            if (text[from + keep - 1].isHighSurrogate()) --keep;
            if (out.isEmpty()) out.reserve(text.size());
            out += QStringView(text).mid(copied, from + keep - copied);
            const qsizetype shownFrom = out.size() - keep;
            out += QChar(0x2026);
            if (cuts) cuts->append({shownFrom, out.size(), from, to});
            copied = to;
        }
        from = to;
    }
    if (copied == 0) return text;
    out += QStringView(text).mid(copied);
    return out;
}

QString StringUtil::unshortened(const QString& text, const QList<ClusterCut>& cuts, qsizetype from, qsizetype to) {
    // A shown position in the text: before the first cut as it stands, past a cut shifted by
    // what it left out, inside one at the cluster's start (or, for an end, its end).
    const auto place = [&cuts](qsizetype at, bool end) {
        const auto next = std::upper_bound(cuts.begin(), cuts.end(), at,
                                           [](qsizetype p, const ClusterCut& c) { return p < c.shownFrom; });
        if (next == cuts.begin()) return at;
        const ClusterCut& cut = *(next - 1);
        if (at == cut.shownFrom) return cut.textFrom;
        if (at < cut.shownTo) return end ? cut.textTo : cut.textFrom;
        return cut.textTo + (at - cut.shownTo);
    };
    const qsizetype start = place(from, false);
    return text.mid(start, std::max<qsizetype>(0, place(to, true) - start));
}

QString StringUtil::shownStart(const QString& text, qsizetype maxUnits) {
    if (text.size() <= maxUnits) {
        return shortenedClusters(text);
    }
    const QString start = shortenedClusters(text.left(maxUnits + 2 * maxClusterUnits));
    if (start.size() <= maxUnits) {
        return start.size() < text.size() ? start + QChar(0x2026) : start;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, start);
    finder.setPosition(maxUnits);
    qsizetype end = finder.isAtBoundary() ? maxUnits : finder.toPreviousBoundary();
    if (end <= 0) end = maxUnits;
    return start.left(end) + QChar(0x2026);
}
