#pragma once
// Matching for the cross-book search: exact, case-sensitive occurrences counted in UTF-16
// code units, the snippet around the first one, the hits built from candidate rows, and
// where a keyword stands in a chapter when a hit is opened.
#include "pages/book/models/book_search_result.h"

#include <QList>
#include <QString>
#include <optional>
#include <vector>

namespace BookSearchText {
inline constexpr const char* untitled = "无标题";
inline constexpr const char* ungrouped = "未分组";
inline constexpr const char* openBookCatalog = "打开书籍目录";
inline constexpr const char* openVolumeCatalog = "打开分卷目录";
inline constexpr int snippetBefore = 20;
inline constexpr int snippetAfter = 100;
inline constexpr int snippetWithoutHit = 120;
// The last path segment of a chapter row by its type (0 to 6).
QString chapterKindLabel(qint64 type);
} // namespace BookSearchText

// A text or integer column of a candidate row; NULL and other types read as "" and 0.
QString bookSearchRowText(const Json& row, const char* key);
qint64 bookSearchRowInt(const Json& row, const char* key);

// Start offsets of the occurrences, left to right, not overlapping; none for an empty keyword.
QList<int> bookTextMatches(const QString& text, const QString& keyword);

// The text around the occurrence (20 units before, 100 after the keyword), or the first 120
// units without one; never splits a surrogate pair; CR, LF and tab become spaces; "…" marks
// cut ends.
QString bookSearchSnippet(const QString& content, std::optional<int> occurrence, int keywordLength);

struct BookSearchCandidates {
    std::vector<Json> candidates;
    QString keyword;
};

// The hits of the rows that hold the keyword, in the rows' order (runs on a worker).
QList<BookSearchResult> matchBookSearchCandidates(const BookSearchCandidates& input);

struct BookSearchLocation {
    int length = 0;
    int offset = 0;
    bool inTitle = false;
};

// The first occurrence in the title when preferTitle is set or the content has none, else the
// first in the content; none without either.
std::optional<BookSearchLocation> findBookSearchLocation(const QString& content, const QString& keyword,
                                                         bool preferTitle, const QString& title);
