/*
 * Supplies the book-specific steps of the shared global search: reading a page of hits, testing
 * whether the session still holds, and reading a chosen hit again before it opens. The account id
 * is captured once, at construction; the session tests compare it with the account signed in now,
 * and the target of a chosen hit carries it along.
 */
#include "pages/book/logics/book_global_search_logic.h"

#include "data/account/account.h"
#include "data/local/writer_db.h"
#include "event/events.h"
#include "pages/book/logics/global_search_logic_impl.h"
#include "pages/book/utils/book_global_search_access.h"
#include "pages/book/utils/book_search_loader.h"
#include "services/visibility/content_visibility_service.h"

// An id of 0 leaves _userId empty, and sessionHolds() then fails for every generation.
BookSearchKind::BookSearchKind() {
    if (const qint64 id = Account::instance().userId(); id != 0) {
        _userId = id;
    }
}

QCoro::Task<BookSearchPage> BookSearchKind::read(std::optional<BookSearchCursor> cursor,
                                                 std::function<bool()> isCurrent, QString keyword,
                                                 int limit) const {
    return _repository.search(std::move(cursor), std::move(isCurrent), std::move(keyword), limit);
}

bool BookSearchKind::sessionHolds(int sessionGeneration) const {
    return _userId && *_userId == Account::instance().userId() &&
           BookGlobalSearchAccess::isCurrentSession(sessionGeneration);
}

QCoro::Task<std::optional<BookSearchTarget>> BookSearchKind::recheck(BookSearchResult result, QString keyword,
                                                                     int sessionGeneration) const {
    // The kind's own state is read before the first wait: the controller may go meanwhile.
    BookSearchTarget target;
    target.id = result.id;
    target.source = result.source;
    target.keyword = keyword;
    target.titleMatched = result.titleMatched;
    target.sessionGeneration = sessionGeneration;
    target.userId = _userId.value_or(0);
    const QString id = BookSearchLoader::resolveId(target);
    const int source = result.source;
    // Captures values and not this, so the read does not depend on the kind; query is a local of
    // the coroutine and outlives the awaited read.
    auto action = [source, id, keyword](WriterDatabase db) -> QCoro::Task<std::vector<Json>> {
        BookSearchQuery query(*db, ContentVisibilityPreferences::books());
        QCoro::Task<std::vector<Json>> reading = query.readRows(source, QStringList{id}, keyword);
        std::vector<Json> rows = co_await std::move(reading);
        co_return rows;
    };
    QCoro::Task<std::vector<Json>> checking = WriterDB::instance().useOnlineDatabase(action);
    const std::vector<Json> rows = co_await std::move(checking);
    if (rows.empty()) {
        co_return std::nullopt;
    }
    co_return target;
}

// Matches the extern template declaration in the header; without it, units that rely on that
// declaration would not link.
template class GlobalSearchLogic<BookSearchKind>;

std::optional<QString> BookGlobalSearchLogic::accessMessage() const {
    const Account& account = Account::instance();
    const std::optional<qint64>& userId = _kindOf().userId();
    // A changed session generation ends access even when the account id is still the same.
    if (_tokenInvalidated || account.sessionGeneration() != _sessionGeneration || !userId ||
        *userId != account.userId() || !account.isLogin()) {
        return QString::fromUtf8(GlobalSearchText::sessionEnded);
    }
    return std::nullopt;
}
