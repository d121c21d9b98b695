#pragma once
// Reads a chosen cross-book hit again, with its whole book, in one transaction of the signed-in
// account's database: none when the record went, was hidden, moved under a deleted parent or
// no longer holds the keyword.
#include "entity/book/book_entity.h"
#include "pages/book/models/book_search_target.h"

#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace tvlo::db {
class SqlExecutor;
}

struct BookSearchLoadedTarget {
    BookEntity book;
    std::optional<ChapterEntity> chapter; // chapter hits only
    QString volumeId; // "" for a book hit or a chapter without a volume
};

class BookSearchLoader {
public:
    // The id after the identity repairs of the current account.
    static QString resolveId(const BookSearchTarget& target);
    static QCoro::Task<std::optional<BookSearchLoadedTarget>> load(BookSearchTarget target,
                                                                    std::function<bool()> isCurrent);
    // The live book with its live volumes, chapters and outline items and its counters.
    static QCoro::Task<std::optional<BookEntity>> loadBook(tvlo::db::SqlExecutor& txn, QString bookId,
                                                           std::function<bool()> isCurrent);
};
