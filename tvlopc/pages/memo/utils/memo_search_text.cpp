/*
 * Turns stored notes into search results. Each candidate row has its body text rebuilt from the
 * Delta, the keyword is looked for in title and body separately, and a row without a hit in either
 * is dropped. The first body hit then places the snippet. No state is kept between calls, and
 * missing or mistyped fields become empty values instead of failing the batch.
 */
#include "pages/memo/utils/memo_search_text.h"

#include "pages/book/utils/book_search_text.h"

namespace {
constexpr QChar memoSearchEmbedChar(0xFFFC);

bool memoSearchLowSurrogate(QChar c) { return c.unicode() >= 0xDC00 && c.unicode() <= 0xDFFF; }

QString memoSearchRowText(const Json& row, const char* key) {
    const auto it = row.find(key);
    return it != row.end() && it->is_string() ? JsonUtil::q(it->get<std::string>()) : QString();
}
} // namespace

QList<MemoTextMatch> memoTextMatches(const QString& text, const QString& keyword) {
    QList<MemoTextMatch> out;
    // The image placeholder never matches: a keyword holding it names no text.
    if (keyword.contains(memoSearchEmbedChar)) return out;
    // Offsets count UTF-16 units and the end is exclusive: a two-unit keyword found at 5 gives {5,
    // 7}.
    for (const int start : bookTextMatches(text, keyword)) out.append({start, start + int(keyword.size())});
    return out;
}

// Takes 20 units before the match and 100 after it, or the first 120 without a match. A match {50,
// 53} in a 400-unit text covers 30 to 153 and gets an ellipsis at both ends.
QString memoSearchSnippet(const QString& text, std::optional<MemoTextMatch> match) {
    qsizetype start = match ? std::max(0, match->start - 20) : 0;
    const qsizetype end = match ? qsizetype(match->end) + 100 : 120;
    // A boundary inside a surrogate pair moves outward, here and at the cut below, so the piece
    // does not hold half a character.
    if (start > 0 && start < text.size() && memoSearchLowSurrogate(text[start])) --start;
    qsizetype cut = std::min(end, text.size());
    if (cut > 0 && cut < text.size() && memoSearchLowSurrogate(text[cut])) ++cut;
    QString piece = text.mid(start, std::max<qsizetype>(0, cut - start));
    for (QChar& c : piece) {
        if (c == u'\r' || c == u'\n' || c == u'\t' || c == memoSearchEmbedChar) c = u' ';
    }
    if (start > 0) piece.prepend(QChar(0x2026));
    if (cut < text.size()) piece.append(QChar(0x2026));
    return piece;
}

// Empty input is an empty body; anything but an array of insert operations gives none. The inserts
// "ab", an image and "c" put the "c" at offset 3.
std::optional<QString> memoSearchDocumentText(const QString& contentDelta) {
    if (contentDelta.isEmpty()) return QString();
    const std::optional<Json> decoded = JsonUtil::tryParse(contentDelta);
    if (!decoded || !decoded->is_array()) return std::nullopt;
    QString out;
    for (const Json& op : *decoded) {
        if (!op.is_object()) return std::nullopt;
        const auto insert = op.find("insert");
        if (insert == op.end()) return std::nullopt;
        if (insert->is_string()) out += JsonUtil::q(insert->get<std::string>());
        else if (insert->is_object()) out += memoSearchEmbedChar;
        else return std::nullopt;
    }
    return out;
}

QList<MemoSearchResult> matchMemoSearchCandidates(MemoSearchMatchRequest request) {
    QList<MemoSearchResult> out;
    for (const Json& row : request.candidates) {
        const QString title = memoSearchRowText(row, "title");
        // An unreadable body counts as empty, so such a note can still be found by its title.
        const QString text = memoSearchDocumentText(memoSearchRowText(row, "contentDelta")).value_or(QString());
        const QList<MemoTextMatch> inTitle = memoTextMatches(title, request.keyword);
        const QList<MemoTextMatch> inText = memoTextMatches(text, request.keyword);
        // The SQL test on the stored plain text only nominates; the document text decides.
        if (inTitle.isEmpty() && inText.isEmpty()) continue;
        MemoSearchResult r;
        r.id = memoSearchRowText(row, "id");
        r.title = title.trimmed().isEmpty() ? QStringLiteral("无标题") : title.trimmed();
        r.snippet = memoSearchSnippet(text, inText.isEmpty() ? std::nullopt : std::optional<MemoTextMatch>(inText.first()));
        const QString group = memoSearchRowText(row, "groupName");
        r.groupName = group.isEmpty() ? QStringLiteral("未分组") : group;
        const auto updated = row.find("updatedAt");
        r.updatedAt = updated != row.end() && updated->is_number_integer() ? updated->get<qint64>() : 0;
        r.matchCount = int(inTitle.size() + inText.size());
        r.titleMatched = !inTitle.isEmpty();
        out.append(r);
    }
    return out;
}
