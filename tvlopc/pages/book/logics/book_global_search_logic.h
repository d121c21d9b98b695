#pragma once
// The cross-book search as a kind of the shared global-search controller: pages of hits of
// every local book, the session bound also to the account signed in when the dialog opened,
// and a chosen hit read again before it opens.
#include "pages/book/logics/global_search_logic.h"
#include "pages/book/models/book_search_result.h"
#include "pages/book/models/book_search_target.h"
#include "pages/book/utils/book_search_repository.h"

#include <functional>

struct AccountSessionChangedEvent;
struct AutoCleanBookTrashEvent;
struct AutoCleanChapterTrashEvent;
struct EditorDeleteChapterEvent;

namespace BookGlobalSearchLogicText {
inline constexpr const char* searchFailed = "保存或搜索失败，请重试";
inline constexpr const char* hitChanged = "该结果已更新、删除或移动，请重新搜索";
inline constexpr const char* openFailed = "打开书籍失败，请重试";
} // namespace BookGlobalSearchLogicText

class BookSearchKind {
public:
    using Result = BookSearchResult;
    using Cursor = BookSearchCursor;
    using Page = BookSearchPage;
    using Target = BookSearchTarget;
    using AccessEvents = std::tuple<AccountSessionChangedEvent>;
    using RefreshEvents =
        std::tuple<EditorDeleteChapterEvent, AutoCleanChapterTrashEvent, AutoCleanBookTrashEvent>;
    static constexpr const char* searchFailed = BookGlobalSearchLogicText::searchFailed;
    static constexpr const char* searchFailedLog = "书籍搜索失败：";
    static constexpr const char* resultGone = BookGlobalSearchLogicText::hitChanged;
    static constexpr const char* openFailed = BookGlobalSearchLogicText::openFailed;

    BookSearchKind();
    static QString identity(const BookSearchResult& r) { return r.identity(); }
    static BookSearchCursor cursorOf(const BookSearchResult& r) { return r.cursor(); }
    QCoro::Task<BookSearchPage> read(std::optional<BookSearchCursor> cursor, std::function<bool()> isCurrent,
                                     QString keyword, int limit) const;
    bool sessionHolds(int sessionGeneration) const;
    QCoro::Task<std::optional<BookSearchTarget>> recheck(BookSearchResult result, QString keyword,
                                                         int sessionGeneration) const;
    // The account signed in when the dialog opened.
    const std::optional<qint64>& userId() const { return _userId; }

private:
    std::optional<qint64> _userId;
    BookSearchRepository _repository;
};

extern template class GlobalSearchLogic<BookSearchKind>;

class BookGlobalSearchLogic : public GlobalSearchLogic<BookSearchKind> {
public:
    // Why nothing can be searched any more: the session the dialog was opened in has ended.
    std::optional<QString> accessMessage() const;
};
