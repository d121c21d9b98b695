#pragma once
// The bookshelf's data work: loading the top level (books without a group mixed with the
// groups), and the writes of the shelf's menus. Every write touches only the columns it
// changes, so a row changed meanwhile by sync or another view keeps the rest.
#include "data/local/mapper/writer/content_visibility_scope.h"
#include "data/local/sync_identity_repair_result.h"
#include "entity/book/group_entity.h"

#include <QList>
#include <optional>
#include <qcoro/qcorotask.h>
#include <variant>

using BookshelfItem = std::variant<BookEntity, GroupEntity>;

struct BookshelfData {
    QList<BookEntity> books;   // top level: no group, or a group that no longer exists
    QList<GroupEntity> groups; // each with its live books
    QList<BookshelfItem> items;
};

class BookshelfLogic {
public:
    // The books' show-hidden preference of the current account.
    static bool showHidden();
    static ContentVisibilityScope scope();
    static QString newId();
    // Ids replaced by a sync repair: a book's id, group and recent chapter; a group's id and
    // its books. Ids without a replacement stay.
    static void replaceIdentities(BookEntity& book, const SyncIdentityRepairResult& result);
    static void replaceIdentities(GroupEntity& group, const SyncIdentityRepairResult& result);

    static QList<BookshelfItem> mergeTopLevel(const QList<BookEntity>& books, const QList<GroupEntity>& groups);
    static QCoro::Task<BookshelfData> load(ContentVisibilityScope scope);
    // A group with its live books, or nothing when missing or hidden by the scope.
    static QCoro::Task<std::optional<GroupEntity>> loadGroup(QString groupId, ContentVisibilityScope scope);
    static QCoro::Task<std::optional<BookEntity>> findBookForEditor(QString bookId, ContentVisibilityScope scope);

    // New groups come last on the top level.
    static QCoro::Task<GroupEntity> createGroup(QString name);
    // Writes nothing when the name is unchanged.
    static QCoro::Task<int> renameGroup(GroupEntity group, QString name);
    // The group's books return to the top level; the group is deleted, or expunged once synced.
    static QCoro::Task<bool> dissolveGroup(GroupEntity group);
    // To the trash, at the top level.
    static QCoro::Task<int> deleteBook(QString bookId);
    // Into a group ('' = top level) after the books already there.
    static QCoro::Task<qint64> moveBook(QString bookId, QString groupId);
};
