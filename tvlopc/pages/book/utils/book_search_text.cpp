/*
 * Pure text work behind the search: reading fields from JSON rows, finding the keyword, cutting
 * snippets and building the display results. matchBookSearchCandidates() ties these together for a
 * batch and touches nothing but its input, which lets it run on a worker thread. Offsets and
 * lengths count UTF-16 units, as QString does.
 */
#include "pages/book/utils/book_search_text.h"

namespace {

bool bstIsLowSurrogate(const QString& s, int i) {
    return QChar::isLowSurrogate(s.at(i).unicode());
}

} // namespace

// A missing key, a null or a non-string value reads as empty text.
QString bookSearchRowText(const Json& row, const char* key) {
    const auto it = row.find(key);
    return it != row.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Accepts JSON integers alone; a fractional number or a number stored as text gives 0.
qint64 bookSearchRowInt(const Json& row, const char* key) {
    const auto it = row.find(key);
    return it != row.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

QString BookSearchText::chapterKindLabel(qint64 type) {
    switch (type) {
    case 1:
        return QStringLiteral("作品大纲");
    case 2:
        return QStringLiteral("分卷大纲");
    case 3:
        return QStringLiteral("章节大纲");
    case 4:
        return QStringLiteral("灵感记录");
    case 5:
        return QStringLiteral("角色设定");
    case 6:
        return QStringLiteral("其他大纲");
    // Type 0 and unknown values are labelled as plain chapters.
    default:
        return QStringLiteral("章节");
    }
}

QList<int> bookTextMatches(const QString& text, const QString& keyword) {
    QList<int> starts;
    // Without this the loop below wouldn't end: an empty keyword matches everywhere and moves from
    // by 0.
    if (keyword.isEmpty()) {
        return starts;
    }
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(keyword, from, Qt::CaseSensitive);
        if (at < 0) {
            break;
        }
        starts.append(int(at));
        // Matches don't overlap: "aa" in "aaaa" gives 0 and 2, and in "aaa" just 0.
        from = at + keyword.size();
    }
    return starts;
}

QString bookSearchSnippet(const QString& content, std::optional<int> occurrence, int keywordLength) {
    const int size = int(content.size());
    // With a hit, the window reaches snippetBefore units ahead of it and snippetAfter beyond its
    // end; without one, it is the opening of the text.
    int start = occurrence ? std::max(0, *occurrence - BookSearchText::snippetBefore) : 0;
    int end = occurrence ? *occurrence + keywordLength + BookSearchText::snippetAfter
                         : BookSearchText::snippetWithoutHit;
    end = std::min(end, size);
    // A low surrogate at an edge means the cut would split a character in two. The start steps
    // back and the end steps forward, so the pair stays whole.
    if (start > 0 && start < size && bstIsLowSurrogate(content, start)) {
        --start;
    }
    if (end > 0 && end < size && bstIsLowSurrogate(content, end)) {
        ++end;
    }
    QString piece = content.mid(start, end - start);
    for (QChar& c : piece) {
        // Replaced one for one, so the length stays the same and "\r\n" becomes two spaces.
        if (c == u'\r' || c == u'\n' || c == u'\t') {
            c = u' ';
        }
    }
    // The ellipses are decided after the surrogate shifts: a start moved from 1 to 0 cuts nothing
    // off and gets none.
    if (start > 0) {
        piece.prepend(QChar(0x2026));
    }
    if (end < size) {
        piece.append(QChar(0x2026));
    }
    return piece;
}

QList<BookSearchResult> matchBookSearchCandidates(const BookSearchCandidates& input) {
    QList<BookSearchResult> results;
    const QString& keyword = input.keyword;
    for (const Json& row : input.candidates) {
        const QString title = bookSearchRowText(row, "title");
        const QString content = bookSearchRowText(row, "content");
        const QList<int> inTitle = bookTextMatches(title, keyword);
        const QList<int> inText = bookTextMatches(content, keyword);
        if (inTitle.isEmpty() && inText.isEmpty()) {
            continue;
        }
        const int source = int(bookSearchRowInt(row, "source"));
        QString group = bookSearchRowText(row, "groupName");
        // The path runs from group to kind. A book gives "group / 书籍", a chapter in a volume
        // "group / book / volume / 章节"; a chapter without a volume skips that step.
        QStringList path{group.isEmpty() ? QString::fromUtf8(BookSearchText::ungrouped) : group};
        if (source != 0) {
            path.append(bookSearchRowText(row, "bookName"));
        }
        if (source == 2) {
            const QString volume = bookSearchRowText(row, "volumeTitle");
            if (!volume.isEmpty()) {
                path.append(volume);
            }
        }
        path.append(source == 0   ? QStringLiteral("书籍")
                    : source == 1 ? QStringLiteral("分卷")
                                  : BookSearchText::chapterKindLabel(bookSearchRowInt(row, "chapterType")));
        BookSearchResult r;
        r.id = bookSearchRowText(row, "id");
        r.source = source;
        // Trimmed for display after matching, so a title of blanks shows the untitled text.
        r.title = title.trimmed();
        if (r.title.isEmpty()) {
            r.title = QString::fromUtf8(BookSearchText::untitled);
        }
        if (source == 2) {
            // A chapter that matched in its title alone has no place to centre on and shows its
            // opening text.
            r.snippet = bookSearchSnippet(content, inText.isEmpty() ? std::nullopt : std::optional<int>(inText.first()),
                                          int(keyword.size()));
        } else {
            r.snippet = QString::fromUtf8(source == 0 ? BookSearchText::openBookCatalog
                                                      : BookSearchText::openVolumeCatalog);
        }
        r.path = path.join(QStringLiteral(" / "));
        r.updatedAt = bookSearchRowInt(row, "updatedAt");
        // Two hits in the title and three in the content count as 5.
        r.matchCount = int(inTitle.size() + inText.size());
        r.titleMatched = !inTitle.isEmpty();
        results.append(std::move(r));
    }
    return results;
}

std::optional<BookSearchLocation> findBookSearchLocation(const QString& content, const QString& keyword,
                                                         bool preferTitle, const QString& title) {
    if (keyword.isEmpty()) {
        return std::nullopt;
    }
    const qsizetype inTitle = title.indexOf(keyword, 0, Qt::CaseSensitive);
    const qsizetype inContent = content.indexOf(keyword, 0, Qt::CaseSensitive);
    const int length = int(keyword.size());
    // The title wins when preferred or when the content has no hit; a preferred title without a
    // hit falls through to the content. For "ab" in title "ab" and content "xxab", preferTitle
    // gives offset 0 in the title, otherwise offset 2 in the content.
    if (inTitle >= 0 && (preferTitle || inContent < 0)) {
        return BookSearchLocation{length, int(inTitle), true};
    }
    if (inContent >= 0) {
        return BookSearchLocation{length, int(inContent), false};
    }
    return std::nullopt;
}
