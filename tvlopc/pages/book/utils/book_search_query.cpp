/*
 * Scans books, volumes and chapters as one merged list: newest first, then by source number, then
 * by id. A batch first reads light (id, time) positions after the cursor from the three tables,
 * merges them and keeps the first 60, then reads the full rows of those ids with the keyword
 * filter. Its cursor is the last position examined. collectBookSearchPage() feeds that cursor back
 * batch by batch, matches the rows on a worker and stops once the page overflows or the tables run
 * out.
 */
#include "pages/book/utils/book_search_query.h"

#include "pages/book/utils/book_search_text.h"

#include <QCoreApplication>
#include <QSet>
#include <QTimer>
#include <QtConcurrent/QtConcurrent>
#include <algorithm>
#include <coroutine>
#include <qcoro/qcorofuture.h>
#include <stdexcept>

namespace {

// Negating the time lets both sort keys ascend, so time and id form one forward range: 500 becomes
// -500 and comes before -300. A NULL time counts as 0. SQLite matches an expression index by the
// expression as written, so this text has to stay the same as in the index.
const std::string bsqNegTime = "-COALESCE(updatedAt, 0)";

// Resumes the coroutine on a later turn of the UI thread's event loop.
struct BsqNextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const {
        // The queued connection is essential: on the UI thread an automatic one would call the
        // lambda directly and resume without giving the event loop a turn.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

std::string bsqWindowSql(int source, const std::string& condition, const std::string& order, int limit) {
    // Without statistics the planner prefers the (deletedAt, expunged) indexes and sorts the whole
    // table; the search index gives the order and stops at the limit.
    const std::string table = BookSearchQuery::tableOf(source);
    // INDEXED BY makes the statement fail to prepare when the named index is missing or unusable,
    // rather than fall back to a slow plan. Condition and order are spliced in as text, so values
    // must go through placeholders.
    return "SELECT id, COALESCE(updatedAt, 0) AS updatedAt FROM " + table + " INDEXED BY idx_" + table +
           "_global_search WHERE deletedAt = 0 AND expunged = 0 " + condition + " ORDER BY " + order + " LIMIT " +
           std::to_string(limit);
}

// The source prefix keeps equal ids of different tables apart: "1:x" is a volume, "2:x" a chapter.
QString bsqKey(int source, const QString& id) {
    return QString::number(source) + QLatin1Char(':') + id;
}

} // namespace

// A negative result means a comes first: time 500 in source 2 precedes time 400 in source 0.
// Within one table this has to agree with the ORDER BY of the windows, or the merge would skip or
// repeat rows.
int compareBookSearchCursors(const BookSearchCursor& a, const BookSearchCursor& b) {
    if (a.updatedAt != b.updatedAt) {
        return a.updatedAt > b.updatedAt ? -1 : 1;
    }
    if (a.source != b.source) {
        return a.source < b.source ? -1 : 1;
    }
    return a.id.compare(b.id);
}

// Values other than 0 and 1 fall through to book_chapter; range checks are left to callers such as
// readRows().
const char* BookSearchQuery::tableOf(int source) {
    switch (source) {
    case 0:
        return "book";
    case 1:
        return "book_volume";
    default:
        return "book_chapter";
    }
}

// Turns a position in the merged order into a range for one table. Take a cursor at time 500 in
// source 1 with id "k". Source 0 sorts earlier at equal times, so its rows at 500 are done and it
// continues with older ones. Source 2 still has its rows at 500 ahead. Source 1 itself needs the
// rows at 500 with an id above "k", then the older ones.
std::vector<BookSearchQuery::Statement> BookSearchQuery::windowStatements(int source,
                                                                          const std::optional<BookSearchCursor>& cursor) {
    const std::string byTime = bsqNegTime + ", id";
    if (!cursor) {
        return {{bsqWindowSql(source, "", byTime, windowSize), {}}};
    }
    const Json negTime = -cursor->updatedAt;
    // Two statements, so that both are plain ranges in index order; the first has a fixed time and
    // can sort by id alone. Their order matters, as the older rows must follow the rest of the
    // cursor's own time.
    if (source == cursor->source) {
        return {{bsqWindowSql(source, "AND " + bsqNegTime + " = ? AND id > ?", "id", windowSize),
                 tvlo::db::sqlArgs(negTime, cursor->id.toStdString())},
                {bsqWindowSql(source, "AND " + bsqNegTime + " > ?", byTime, windowSize), tvlo::db::sqlArgs(negTime)}};
    }
    // In negated time, ">=" includes rows as old as the cursor and ">" starts with strictly older
    // ones.
    const std::string op = source > cursor->source ? ">=" : ">";
    return {{bsqWindowSql(source, "AND " + bsqNegTime + " " + op + " ?", byTime, windowSize),
             tvlo::db::sqlArgs(negTime)}};
}

// The window of one table, on the database's thread: the statements of windowStatements, the
// second only while the first left room.
static QList<BookSearchCursor> bsqReadWindowOn(tvlo::db::SqliteConnection& c, int source,
                                               const std::optional<BookSearchCursor>& cursor) {
    std::vector<BookSearchQuery::Statement> statements = BookSearchQuery::windowStatements(source, cursor);
    QList<BookSearchCursor> positions;
    for (size_t i = 0; i < statements.size(); ++i) {
        BookSearchQuery::Statement& st = statements[i];
        if (i > 0) {
            if (positions.size() >= BookSearchQuery::windowSize) {
                break;
            }
            const int rest = BookSearchQuery::windowSize - int(positions.size());
            // LIMIT is part of the SQL text, so the statement is built again with the smaller
            // limit: after 10 rows from the first, it asks for 50. The bound time still fits
            // because the condition is the same as in windowStatements(); change both together.
            st.sql = bsqWindowSql(source, "AND " + bsqNegTime + " > ?", bsqNegTime + ", id", rest);
        }
        for (const Json& row : c.query(st.sql, st.args)) {
            positions.append(BookSearchCursor{bookSearchRowText(row, "id"), source, bookSearchRowInt(row, "updatedAt")});
        }
    }
    return positions;
}

QCoro::Task<QList<BookSearchCursor>> BookSearchQuery::_readWindows(std::vector<int> sources,
                                                                   std::optional<BookSearchCursor> cursor) {
    // One trip to the database's thread for all the windows of a batch: a scan of a large
    // library is mostly these trips.
    auto positions = std::make_shared<QList<BookSearchCursor>>();
    // The job runs on another thread, so it holds its own copies of sources and cursor and shares
    // ownership of the result list. Positions come out grouped by source, not merged.
    std::function<void(tvlo::db::SqliteConnection&)> job = [positions, sources, cursor](tvlo::db::SqliteConnection& c) {
        for (int source : sources) {
            positions->append(bsqReadWindowOn(c, source, cursor));
        }
    };
    QCoro::Task<void> reading = _executor.run(job);
    co_await std::move(reading);
    QList<BookSearchCursor> out = *positions;
    co_return out;
}

QCoro::Task<QList<BookSearchCursor>> BookSearchQuery::_readWindow(int source, std::optional<BookSearchCursor> cursor,
                                                                  BookSearchIsCurrent isCurrent) {
    // The check comes before the read alone; a caller that goes stale during it still receives the
    // positions.
    if (isCurrent && !isCurrent()) {
        co_return QList<BookSearchCursor>{};
    }
    QCoro::Task<QList<BookSearchCursor>> reading = _readWindows({source}, cursor);
    QList<BookSearchCursor> positions = co_await std::move(reading);
    co_return positions;
}

QCoro::Task<BookSearchBatch> BookSearchQuery::nextBatch(QString keyword, std::optional<BookSearchCursor> cursor,
                                                        BookSearchIsCurrent isCurrent) {
    // The answer for a stale caller or an empty scan: no rows, the cursor as it came in, and
    // exhausted set so that the collecting loop ends.
    auto stopped = [&cursor]() {
        BookSearchBatch b;
        b.cursor = cursor;
        b.exhausted = true;
        return b;
    };
    auto current = [&isCurrent] { return !isCurrent || isCurrent(); };
    if (!current()) {
        co_return stopped();
    }
    QCoro::Task<QList<BookSearchCursor>> reading = _readWindows({0, 1, 2}, cursor);
    QList<BookSearchCursor> positions = co_await std::move(reading);
    if (!current() || positions.isEmpty()) {
        co_return stopped();
    }
    // A table with more rows than its window returned has a full window of 60, so a total below 60
    // proves that nothing is left. With 20 + 15 + 10 = 45 the scan ends; with exactly 60 another
    // batch is read, which may find nothing.
    const bool exhausted = positions.size() < windowSize;
    std::sort(positions.begin(), positions.end(),
              [](const BookSearchCursor& a, const BookSearchCursor& b) { return compareBookSearchCursors(a, b) < 0; });
    // The first 60 of the merged order are sure to be among the windows, since each table
    // contributed its own first 60. Of 60 + 40 + 60 positions, 100 are dropped here; they lie
    // after the new cursor and are read again by the next batch.
    if (positions.size() > windowSize) {
        positions.resize(windowSize);
    }
    // The row statement has no ORDER BY, so rows are filed by key and then picked in the order of
    // the positions.
    QHash<QString, Json> filed;
    for (int source = 0; source < 3; ++source) {
        if (!current()) {
            co_return stopped();
        }
        QStringList ids;
        for (const BookSearchCursor& p : std::as_const(positions)) {
            if (p.source == source) {
                ids.append(p.id);
            }
        }
        if (ids.isEmpty()) {
            continue;
        }
        QCoro::Task<std::vector<Json>> reading = readRows(source, ids, keyword);
        std::vector<Json> rows = co_await std::move(reading);
        for (Json& row : rows) {
            filed.insert(bsqKey(source, bookSearchRowText(row, "id")), std::move(row));
        }
    }
    BookSearchBatch batch;
    for (const BookSearchCursor& p : std::as_const(positions)) {
        auto it = filed.find(bsqKey(p.source, p.id));
        // A position without a row was filtered out by the row statement, for example for lacking
        // the keyword or for a hidden book, and is passed over.
        if (it != filed.end()) {
            Json row = it.value();
            // A row changed between the two statements keeps its place in the order.
            row["updatedAt"] = p.updatedAt;
            batch.rows.push_back(std::move(row));
        }
    }
    // The last position examined, not the last row that passed: 60 candidates without a hit still
    // move the scan forward.
    batch.cursor = positions.last();
    batch.exhausted = exhausted;
    co_return batch;
}

BookSearchQuery::Statement BookSearchQuery::rowStatement(int source, const QStringList& ids,
                                                         const std::optional<QString>& keyword,
                                                         const ContentVisibilityScope& scope) {
    // What differs between the tables. The candidate is always s; for books s is the book itself,
    // otherwise the book is joined as b. A chapter's volume is a LEFT JOIN so that chapters
    // without a volume survive, while extra drops those whose volumeId names a volume that isn't
    // live.
    struct Parts {
        const char* table;
        const char* bookAlias;
        const char* volumeAlias;
        const char* title;
        const char* content;
        const char* chapterType;
        const char* bookJoin;
        const char* volumeJoin;
        const char* extra;
    };
    // Without statistics the planner walks every live row through the book or trash indexes;
    // CROSS JOIN keeps the candidate table outermost, and likely() tells it that the trash terms
    // hardly narrow anything, so the ids go through the primary key (the terms' truth is unchanged).
    static const char* const liveBook =
        "CROSS JOIN book b ON b.id = s.bookId AND b.deletedAt = 0 AND b.expunged = 0";
    static const Parts parts[3] = {
        {"book", "s", nullptr, "s.name", "''", "0", "", "", ""},
        {"book_volume", "b", "s", "s.title", "''", "0", liveBook, "", ""},
        {"book_chapter", "b", "v", "s.title", "COALESCE(s.content, '')", "s.type", liveBook,
         "LEFT JOIN book_volume v ON v.id = s.volumeId AND v.bookId = s.bookId AND v.deletedAt = 0 AND v.expunged = 0",
         "AND (COALESCE(s.volumeId, '') = '' OR v.id IS NOT NULL) AND s.type BETWEEN 0 AND 6"},
    };
    const Parts& p = parts[std::clamp(source, 0, 2)];
    const std::string book = p.bookAlias;
    const std::string volumeId = p.volumeAlias ? std::string(p.volumeAlias) + ".id" : "''";
    const std::string volumeTitle = p.volumeAlias ? std::string(p.volumeAlias) + ".title" : "''";
    std::string placeholders;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        placeholders += i == 0 ? "?" : ",?";
    }
    Statement st;
    // matchBookSearchCandidates() reads these columns by alias, and a missing one turns silently
    // into empty text or 0, so rename them in both places. The visibility condition stands before
    // the id list and must bring no placeholder of its own, because the arguments start with the
    // ids.
    st.sql = "SELECT s.id, " + std::to_string(source) + " AS source, " + p.title + " AS title, " + p.content +
             " AS content, " + book + ".id AS bookId, " + book + ".name AS bookName, " + volumeId +
             " AS volumeId, " + volumeTitle + " AS volumeTitle, " + p.chapterType +
             " AS chapterType, COALESCE(s.updatedAt, 0) AS updatedAt, "
             "COALESCE(NULLIF(g.name, ''), '未分组') AS groupName "
             "FROM " +
             std::string(p.table) + " s " + p.bookJoin + " " + p.volumeJoin + " LEFT JOIN book_group g ON g.id = " +
             book +
             ".groupId AND g.expunged = 0 "
             "WHERE " +
             scope.bookCondition(book) + " AND s.id IN (" + placeholders +
             ") AND likely(s.deletedAt = 0) AND likely(s.expunged = 0) " + p.extra;
    st.args.reserve(ids.size() + 2);
    for (const QString& id : ids) {
        st.args.emplace_back(id.toStdString());
    }
    if (keyword) {
        // instr() is case-sensitive and takes the keyword literally, so % and _ aren't wildcards;
        // this agrees with the matcher's search. The two placeholders are separate, hence the
        // keyword is bound twice, after the ids.
        st.sql += std::string(" AND (instr(") + p.title + ", ?) > 0 OR instr(" + p.content + ", ?) > 0)";
        st.args.emplace_back(JsonUtil::s(*keyword));
        st.args.emplace_back(JsonUtil::s(*keyword));
    }
    return st;
}

QCoro::Task<std::vector<Json>> BookSearchQuery::readRows(int source, QStringList ids, std::optional<QString> keyword) {
    // maxRowIds equals windowSize, so the ids of one batch fit. Raising windowSize alone would
    // make larger id lists come back empty here, and their hits would vanish without an error.
    if (source < 0 || source > 2 || ids.isEmpty() || ids.size() > maxRowIds) {
        co_return std::vector<Json>{};
    }
    Statement st = rowStatement(source, ids, keyword, _scope);
    QCoro::Task<tvlo::db::SqlRows> reading = _executor.query(st.sql, st.args);
    tvlo::db::SqlRows rows = co_await std::move(reading);
    co_return rows;
}

QCoro::Task<BookSearchPage> collectBookSearchPage(std::optional<BookSearchCursor> cursor, BookSearchIsCurrent isCurrent,
                                                  QString keyword, BookSearchBatchReader batchReader, int limit) {
    BookSearchPage page;
    if (keyword.isEmpty() || limit <= 0) {
        co_return page;
    }
    auto current = [&isCurrent] { return !isCurrent || isCurrent(); };
    // A row whose time moves back during the scan can turn up again behind the cursor; its first
    // hit is kept.
    QSet<QString> seen;
    while (current()) {
        QCoro::Task<BookSearchBatch> reading = batchReader(cursor);
        BookSearchBatch batch = co_await std::move(reading);
        if (!current()) {
            break;
        }
        if (!batch.rows.empty()) {
            BookSearchCandidates input{std::move(batch.rows), keyword};
            // The worker owns the rows and its copy of the keyword. batch.cursor and
            // batch.exhausted weren't moved and are still needed below.
            QFuture<QList<BookSearchResult>> matching =
                QtConcurrent::run([input = std::move(input)]() { return matchBookSearchCandidates(input); });
            QList<BookSearchResult> matched = co_await matching;
            if (!current()) {
                break;
            }
            for (BookSearchResult& r : matched) {
                const QString identity = r.identity();
                if (seen.contains(identity)) {
                    continue;
                }
                seen.insert(identity);
                page.results.append(std::move(r));
            }
            // One hit beyond the limit is what proves there are more. With limit 20, reaching 23
            // cuts to 20 and sets hasMore; exactly 20 reads on until another hit or the end.
            if (page.results.size() > limit) {
                page.results.resize(limit);
                page.hasMore = true;
                co_return page;
            }
        }
        if (batch.exhausted) {
            break;
        }
        // The cursor must move strictly forward, or the loop would read the same batch forever.
        // The first batch after no cursor has nothing to compare with.
        if (!batch.cursor || (cursor && compareBookSearchCursors(*batch.cursor, *cursor) <= 0)) {
            throw std::logic_error(BookSearchQueryText::cursorStuck);
        }
        cursor = batch.cursor;
        co_await BsqNextTurn{};
    }
    // Hits gathered before the caller went stale are discarded, so it gets no partial page.
    if (!current()) {
        page.results.clear();
    }
    page.hasMore = false;
    co_return page;
}
