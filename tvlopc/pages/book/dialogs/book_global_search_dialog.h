#pragma once
// The cross-book search dialog (tag "book-global-search"): a keyword field with "搜索" and
// "刷新", and the hits of every local book, newest first, 30 a page. Picking a hit closes the
// dialog with it; the close button and a click on the mask close it without one.
#include "pages/book/models/book_search_target.h"

#include <optional>
#include <qcoro/qcorotask.h>

namespace BookGlobalSearchDialogText {
inline constexpr const char* tag = "book-global-search";
}

class BookGlobalSearchDialog {
public:
    static QCoro::Task<std::optional<BookSearchTarget>> show();
};
