#pragma once
// The cross-book search's reader: keyset-paged windows of (updatedAt, id) over book,
// book_volume and book_chapter through their search indexes, the statement that reads and
// filters the candidate rows of one batch, and the collection of one page of hits. Statements
// run on the database's own thread; matching runs on a one-shot worker; the UI thread only
// awaits, with one event-loop turn between batches.
#include "data/local/mapper/writer/content_visibility_scope.h"
#include "data/local/sqlite/sqlite_database.h"
#include "pages/book/models/book_search_result.h"

#include <QList>
#include <QStringList>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace BookSearchQueryText {
inline constexpr const char* cursorStuck = "书籍搜索游标未推进";
}

using BookSearchIsCurrent = std::function<bool()>;

class BookSearchQuery {
public:
    static constexpr int windowSize = 60;
    static constexpr int maxRowIds = 60;

    // The table of a source: "book", "book_volume", "book_chapter".
    static const char* tableOf(int source);
    // The window statement of a source after a cursor (exposed for the query-plan check).
    struct Statement {
        std::string sql;
        tvlo::db::SqlArgs args;
    };
    static std::vector<Statement> windowStatements(int source, const std::optional<BookSearchCursor>& cursor);
    // The row statement of a source for the ids (exposed for the query-plan check).
    static Statement rowStatement(int source, const QStringList& ids, const std::optional<QString>& keyword,
                                  const ContentVisibilityScope& scope);

    BookSearchQuery(tvlo::db::SqlExecutor& executor, ContentVisibilityScope scope)
        : _executor(executor), _scope(scope) {}

    // The next candidate positions of one table after the cursor (all from the start without).
    QCoro::Task<QList<BookSearchCursor>> _readWindow(int source, std::optional<BookSearchCursor> cursor,
                                                     BookSearchIsCurrent isCurrent);
    // The windows of several tables in one trip to the database's thread, in the sources' order.
    QCoro::Task<QList<BookSearchCursor>> _readWindows(std::vector<int> sources, std::optional<BookSearchCursor> cursor);
    QCoro::Task<BookSearchBatch> nextBatch(QString keyword, std::optional<BookSearchCursor> cursor,
                                           BookSearchIsCurrent isCurrent);
    // The candidate rows of one table for the ids (1 to 60), only those holding the keyword
    // when one is given; empty for another source or id count.
    QCoro::Task<std::vector<Json>> readRows(int source, QStringList ids, std::optional<QString> keyword = std::nullopt);

private:
    tvlo::db::SqlExecutor& _executor;
    ContentVisibilityScope _scope;
};

using BookSearchBatchReader = std::function<QCoro::Task<BookSearchBatch>(std::optional<BookSearchCursor>)>;

// Reads batches until more than limit hits were found (hasMore) or none are left; a caller
// that stops being current gets an empty page.
QCoro::Task<BookSearchPage> collectBookSearchPage(std::optional<BookSearchCursor> cursor, BookSearchIsCurrent isCurrent,
                                                  QString keyword, BookSearchBatchReader batchReader, int limit);
