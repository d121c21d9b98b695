#pragma once
// book_character_group: the groups of a book's roster. Groups have no trash.
#include "data/local/tb_base.h"
#include "entity/character/book_character_group_entity.h"

#include <optional>

struct BookCharacterGroupListFilter {
    std::optional<QString> bookId{};
    std::optional<bool> isDirty{};
    std::optional<bool> isExpunged{};
};

class TBBookCharacterGroup : public TBBase {
public:
    using TBBase::TBBase;

    using ListFilter = BookCharacterGroupListFilter;

    static const std::string& createTableSQL();
    static const std::string& createIndexSQL();

    QCoro::Task<std::optional<BookCharacterGroupEntity>> findGroup(QString id);
    // Ordered by sort, createdAt, id.
    QCoro::Task<QList<BookCharacterGroupEntity>> findGroupList(ListFilter filter = {});
    QCoro::Task<qint64> createGroup(BookCharacterGroupEntity& group, bool isSyncData = false,
                                    bool isMergeData = false);
    // Always writes, createdAt included.
    QCoro::Task<int> updateGroup(BookCharacterGroupEntity& group, bool isSyncData = false);
    static tvlo::db::SqlArgs _values(const BookCharacterGroupEntity& group);
    // Only the name with dirty and updatedAt, on a row not expunged: what a sync wrote to the
    // other columns meanwhile stays. The number of rows changed.
    QCoro::Task<int> updateGroupName(QString id, QString name);
    // Each (id, sort) where the live row holds another sort; the number of rows changed.
    QCoro::Task<int> updateGroupSorts(QList<QPair<QString, qint64>> sorts);
    QCoro::Task<int> hardDeleteGroup(QString id, bool neverSynced);
    QCoro::Task<int> deleteGroupFromDB(QString id);
    QCoro::Task<int> deleteByBookId(QString bookId);
    QCoro::Task<qint64> getMaxSort(QString bookId);
    QCoro::Task<qint64> getTotalRow(std::optional<bool> isDirty = std::nullopt);

    static const std::vector<std::string>& columns();
};
