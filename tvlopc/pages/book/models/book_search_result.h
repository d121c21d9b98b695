#pragma once
// The cross-book search's values: a position in the search order, one hit, one page of hits
// and one batch of candidate rows. All are plain copies, safe to hand to a worker.
#include "extension/json_util.h"

#include <QList>
#include <QString>
#include <optional>
#include <vector>

// Where a candidate stands in the search order: newest first, then book, volume, chapter,
// then ascending id.
struct BookSearchCursor {
    QString id;
    int source = 0; // 0 book, 1 volume, 2 chapter
    qint64 updatedAt = 0;
    bool operator==(const BookSearchCursor&) const = default;
};

// Negative when a comes first, 0 when equal, positive when b comes first.
int compareBookSearchCursors(const BookSearchCursor& a, const BookSearchCursor& b);

struct BookSearchResult {
    QString id;
    int source = 0;
    QString title;
    QString snippet;
    QString path;
    qint64 updatedAt = 0;
    int matchCount = 0;
    bool titleMatched = false;

    // "source:id": two results with one identity are the same hit.
    QString identity() const { return QString::number(source) + QLatin1Char(':') + id; }
    BookSearchCursor cursor() const { return {id, source, updatedAt}; }
};

struct BookSearchPage {
    bool hasMore = false;
    QList<BookSearchResult> results;
};

// One step of the reader: the last position looked at, whether nothing is left after it, and
// the candidate rows (column maps of the row statement) that hold the keyword.
struct BookSearchBatch {
    std::optional<BookSearchCursor> cursor;
    bool exhausted = false;
    std::vector<Json> rows;
};
