#pragma once
// book_character_relation: the labelled links between two characters of a book.
#include "data/local/tb_base.h"
#include "entity/character/book_character_relation_entity.h"

#include <optional>

struct BookCharacterRelationListFilter {
    std::optional<QString> bookId{};
    std::optional<QString> characterId{}; // as A or as B
    std::optional<bool> isDirty{};
    std::optional<bool> isExpunged{};
    std::optional<bool> isDeleted{}; // only false filters: live rows
};

class TBBookCharacterRelation : public TBBase {
public:
    using TBBase::TBBase;

    using ListFilter = BookCharacterRelationListFilter;

    static const std::string& createTableSQL();
    static const std::string& createIndexSQL();

    QCoro::Task<std::optional<BookCharacterRelationEntity>> findRelation(QString id);
    // Newest change first.
    QCoro::Task<QList<BookCharacterRelationEntity>> findRelationList(ListFilter filter = {});
    QCoro::Task<qint64> createRelation(BookCharacterRelationEntity& relation, bool isSyncData = false,
                                       bool isMergeData = false);
    QCoro::Task<int> updateRelation(BookCharacterRelationEntity& relation, bool isSyncData = false);
    // What the relation form changes (both characters, both titles, the description) with
    // dirty and updatedAt, on a row that still exists: what a sync wrote to the other columns
    // meanwhile (usn, expunged, deletedAt) stays. The number of rows changed.
    QCoro::Task<int> updateRelationForm(BookCharacterRelationEntity& relation);
    static tvlo::db::SqlArgs _values(const BookCharacterRelationEntity& relation);
    QCoro::Task<int> hardDeleteRelation(QString id, bool neverSynced);
    // Every relation of the character that is not expunged: a synced one is expunged for the
    // next push, a never-synced one deleted. Atomic only on a bound transaction.
    QCoro::Task<void> hardDeleteByCharacter(QString characterId);
    QCoro::Task<int> deleteRelationFromDB(QString id);
    QCoro::Task<int> deleteByCharacter(QString characterId);
    QCoro::Task<int> deleteByBookId(QString bookId);
    QCoro::Task<qint64> getTotalRow(std::optional<bool> isDirty = std::nullopt);

    static const std::vector<std::string>& columns();
};
