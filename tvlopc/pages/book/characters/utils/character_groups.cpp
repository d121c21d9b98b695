/*
 * Reads a book's groups and characters and adds new groups, as coroutines over the two tables.
 * Creation first checks the name against the list the caller already holds, and only then asks the
 * table for the highest sort and writes the row. Arguments come by value, so the coroutine owns
 * them across each suspension.
 */
#include "pages/book/characters/utils/character_groups.h"

#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_character_group.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"

namespace CharacterGroups {

QCoro::Task<Roster> readRoster(QString bookId) {
    TBBookCharacterGroup groupTable;
    TBBookCharacter characterTable;
    TBBookCharacterGroup::ListFilter groupFilter;
    groupFilter.bookId = bookId;
    groupFilter.isExpunged = false;
    TBBookCharacter::ListFilter characterFilter;
    characterFilter.bookId = bookId;
    characterFilter.isDeleted = false;
    characterFilter.isExpunged = false;
    // QCoro tasks start when called, so both reads are under way before the first co_await;
    // awaiting each call in place would run them one after the other.
    QCoro::Task<QList<BookCharacterGroupEntity>> groupRead = groupTable.findGroupList(groupFilter);
    QCoro::Task<QList<BookCharacterEntity>> characterRead = characterTable.findCharacterList(characterFilter);
    Roster roster;
    roster.groups = co_await std::move(groupRead);
    roster.characters = co_await std::move(characterRead);
    co_return roster;
}

bool nameTaken(const QList<BookCharacterGroupEntity>& groups, const QString& name, const QString& exceptId) {
    for (const BookCharacterGroupEntity& g : groups) {
        // An empty exceptId excludes no group. With exceptId "g1", a list where only g1 bears the
        // name gives false.
        if (g.name == name && (exceptId.isEmpty() || *g.id != exceptId)) {
            return true;
        }
    }
    return false;
}

QCoro::Task<std::optional<BookCharacterGroupEntity>> create(QString bookId, QString name,
                                                            QList<BookCharacterGroupEntity> known) {
    std::optional<BookCharacterGroupEntity> out;
    if (nameTaken(known, name)) {
        HUDUtil::showToast(QStringLiteral("分组名称已存在"));
        co_return out;
    }
    BookCharacterGroupEntity group;
    group.id = IDUtil::getId();
    group.bookId = bookId;
    group.name = name;
    TBBookCharacterGroup groups;
    QCoro::Task<qint64> maxSortRead = groups.getMaxSort(bookId);
    const qint64 maxSort = co_await std::move(maxSortRead);
    // With a highest sort of 4 the new group gets 5.
    group.sort = maxSort + 1;
    QCoro::Task<qint64> creating = groups.createGroup(group);
    co_await std::move(creating);
    // Filled only once the write has finished, so the caller receives the id and sort that were
    // passed to the table.
    out = group;
    co_return out;
}

} // namespace CharacterGroups
