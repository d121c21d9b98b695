/*
 * Reads and writes shelf rows through mappers that live for one call, so the class keeps no state
 * of its own. Callers pass the visibility scope into the reads, and the top level is built from
 * separate book and group queries that are merged by sort. Writes that depend on a value read
 * first, such as the next free sort or the stored group row, do both steps inside one transaction.
 * Such a transaction body returns nothing, so a result reaches the method through a shared pointer
 * captured by the body.
 */
#include "pages/bookshelf/logics/bookshelf_logic.h"

#include "data/account/account_session_state.h"
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_group.h"
#include "services/visibility/content_visibility_service.h"
#include "utils/id_util.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

bool BookshelfLogic::showHidden() {
    return ContentVisibilityPreferences::showHidden(false);
}

ContentVisibilityScope BookshelfLogic::scope() {
    return ContentVisibilityScope(showHidden());
}

// Each lookup passes the current id as its own default. With a group replacement of g1 by g2, a
// book in g1 moves to g2 while a book in g5 keeps g5.
void BookshelfLogic::replaceIdentities(BookEntity& book, const SyncIdentityRepairResult& result) {
    const IdReplacements books = result.bookReplacements();
    const IdReplacements groups = result.replacementsFor(QStringLiteral("group"));
    const IdReplacements chapters = result.chapterReplacements();
    book.id = books.value(book.id.value(), book.id.value());
    book.groupId = groups.value(book.groupId, book.groupId);
    book.recentChapterId = chapters.value(book.recentChapterId, book.recentChapterId);
}

void BookshelfLogic::replaceIdentities(GroupEntity& group, const SyncIdentityRepairResult& result) {
    const IdReplacements groups = result.replacementsFor(QStringLiteral("group"));
    group.id = groups.value(group.id.value(), group.id.value());
    // The nested books name this group in their groupId, so they go through the same result;
    // otherwise they would still point at the old id.
    for (BookEntity& book : group.bookList) {
        replaceIdentities(book, result);
    }
}

QString BookshelfLogic::newId() {
    return IDUtil::getId();
}

namespace {
// The generic lambda needs both entity types to have a sort member of the same type.
qint64 sortOf(const BookshelfItem& item) {
    return std::visit([](const auto& v) { return v.sort; }, item);
}
} // namespace

QList<BookshelfItem> BookshelfLogic::mergeTopLevel(const QList<BookEntity>& books, const QList<GroupEntity>& groups) {
    QList<BookshelfItem> items;
    items.reserve(books.size() + groups.size());
    for (const auto& b : books) {
        items.append(b);
    }
    for (const auto& g : groups) {
        items.append(g);
    }
    // Books were appended before groups and the sort is stable, so a book precedes a group with an
    // equal sort. Books with sorts 2 and 5 and groups with 2 and 3 come out as book 2, group 2,
    // group 3, book 5.
    std::stable_sort(items.begin(), items.end(),
                     [](const BookshelfItem& a, const BookshelfItem& b) { return sortOf(a) < sortOf(b); });
    return items;
}

QCoro::Task<BookshelfData> BookshelfLogic::load(ContentVisibilityScope scope) {
    TBBook bookMapper;
    TBGroup groupMapper;
    BookListFilter top;
    top.visibility = scope;
    top.groupId = QString();
    top.includeOrphanedGroups = true;
    top.isDeleted = false;
    top.isExpunged = false;
    BookshelfData data;
    data.books = co_await bookMapper.findBookList(top);
    GroupListFilter groupFilter;
    groupFilter.visibility = scope;
    groupFilter.isExpunged = false;
    data.groups = co_await groupMapper.findGroupList(groupFilter);
    // The loop variable is a reference so that the lists land in data.groups. The book queries are
    // awaited one after another, one per group, so three groups make five mapper calls in the
    // whole load.
    for (auto& group : data.groups) {
        BookListFilter inGroup;
        inGroup.visibility = scope;
        inGroup.groupId = group.id.value();
        inGroup.isDeleted = false;
        group.bookList = co_await bookMapper.findBookList(inGroup);
    }
    // This has to follow the loop: the merge copies the groups, and copies taken earlier would
    // have no books in them.
    data.items = mergeTopLevel(data.books, data.groups);
    co_return data;
}

// The same scope filters the group and then its books. When the group isn't found, no book query
// is made.
QCoro::Task<std::optional<GroupEntity>> BookshelfLogic::loadGroup(QString groupId, ContentVisibilityScope scope) {
    TBGroup groupMapper;
    std::optional<GroupEntity> group = co_await groupMapper.findGroup(groupId, scope);
    if (group) {
        TBBook bookMapper;
        BookListFilter inGroup;
        inGroup.visibility = scope;
        inGroup.groupId = groupId;
        inGroup.isDeleted = false;
        group->bookList = co_await bookMapper.findBookList(inGroup);
    }
    co_return group;
}

QCoro::Task<std::optional<BookEntity>> BookshelfLogic::findBookForEditor(QString bookId, ContentVisibilityScope scope) {
    TBBook bookMapper;
    BookFindOptions options;
    options.visibility = scope;
    options.isDeleted = false;
    std::optional<BookEntity> book = co_await bookMapper.findBook(bookId, true, options);
    co_return book;
}

QCoro::Task<GroupEntity> BookshelfLogic::createGroup(QString name) {
    // Shared with the transaction body, so the sort assigned there is also in the group returned
    // below.
    auto group = std::make_shared<GroupEntity>();
    group->id = newId();
    group->name = name;
    // The highest sort is read inside the insert's transaction: two quick creations must not
    // both take it.
    auto body = [group](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        TBGroup groups(&txn);
        const qint64 maxSort = co_await groups.getZeroGroupBookAndGroupSort();
        // One above the highest sort found: a maximum of 7 gives the new group 8.
        group->sort = maxSort + 1;
        co_await groups.createGroup(*group);
    };
    const bool ok = co_await TBBase::runTransaction(body);
    if (!ok) {
        // A failed transaction throws, so a caller never receives a group that was not stored.
        throw std::runtime_error("新建分组失败，请重试");
    }
    GroupEntity created = *group;
    co_return created;
}

QCoro::Task<int> BookshelfLogic::renameGroup(GroupEntity group, QString name) {
    // The name is compared with the caller's copy of the group, without reading the stored row.
    if (group.name.value() == name) {
        co_return 0;
    }
    TBGroup groupMapper;
    const QString groupId = group.id.value();
    QCoro::Task<int> renaming = groupMapper.updateGroupName(groupId, name);
    const int changed = co_await renaming;
    co_return changed;
}

QCoro::Task<bool> BookshelfLogic::dissolveGroup(GroupEntity group) {
    const QString id = group.id.value();
    auto body = [id](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        TBBook books(&txn);
        // The books leave the group before its row is deleted, and both steps share the
        // transaction. Setting dirty and updatedAt marks the released books as changed; expunged
        // books keep their groupId.
        co_await books.rawUpdate("UPDATE book SET groupId='', dirty=1, updatedAt=? WHERE groupId=? AND expunged=0",
                                 tvlo::db::sqlArgs(TBBase::now(), id.toStdString()));
        TBGroup groups(&txn);
        // The stored row decides, not the shelf's copy: a sync since the load may have given
        // the group a usn, and then only a tombstone tells the server.
        const std::optional<GroupEntity> stored = co_await groups.findGroup(id);
        if (!stored || stored->isExpunged()) {
            co_return;
        }
        co_await groups.hardDeleteGroup(id, !stored->isSynced());
    };
    const bool ok = co_await TBBase::runTransaction(body);
    co_return ok;
}

QCoro::Task<int> BookshelfLogic::deleteBook(QString bookId) {
    TBBook bookMapper;
    const int changed = co_await bookMapper.softDeleteBook(bookId);
    co_return changed;
}

QCoro::Task<qint64> BookshelfLogic::moveBook(QString bookId, QString groupId) {
    // Carries the new sort out of the transaction body to the return value.
    auto sort = std::make_shared<qint64>(0);
    auto body = [bookId, groupId, sort](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        TBBook books(&txn);
        // Read in the same transaction as the update, so the sort is derived from the target
        // group's state at that moment. A highest sort of 9 there puts the book at 10.
        const qint64 maxSort = co_await books.getBookMaxSort(groupId);
        *sort = maxSort + 1;
        co_await books.updateBookGroup(bookId, groupId, *sort);
    };
    const bool ok = co_await TBBase::runTransaction(body);
    if (!ok) {
        throw std::runtime_error("移动书籍失败，请重试");
    }
    const qint64 moved = *sort;
    co_return moved;
}
