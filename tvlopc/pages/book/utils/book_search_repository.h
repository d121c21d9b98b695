#pragma once
// Reads one page of cross-book hits from the signed-in account's writing database; each
// batch honours the books' show-hidden preference as it stands at that batch.
#include "pages/book/utils/book_search_query.h"

class BookSearchRepository {
public:
    // Fails with the database scope's errors (no account, WriterDatabaseSessionChangedException)
    // and with "书籍搜索游标未推进" when the reader stops advancing.
    QCoro::Task<BookSearchPage> search(std::optional<BookSearchCursor> cursor, BookSearchIsCurrent isCurrent,
                                       QString keyword, int limit) const;
};
