#pragma once
// book_foreshadow: a book's foreshadows with their planting and payoff anchors. Every write
// first makes the anchors agree with the status.
#include "data/local/tb_base.h"
#include "entity/foreshadow/book_foreshadow_entity.h"

#include <optional>

struct BookForeshadowListFilter {
    std::optional<QString> bookId{};
    std::optional<qint64> status{};
    std::optional<bool> isDirty{};
    std::optional<bool> isExpunged{};
    std::optional<bool> isDeleted{};
};

class TBBookForeshadow : public TBBase {
public:
    using TBBase::TBBase;

    using ListFilter = BookForeshadowListFilter;

    static const std::string& createTableSQL();
    static const std::string& createIndexSQL();

    QCoro::Task<std::optional<BookForeshadowEntity>> findForeshadow(QString id);
    // By status, then newest change, then newest creation.
    QCoro::Task<QList<BookForeshadowEntity>> findForeshadowList(ListFilter filter = {});
    QCoro::Task<qint64> createForeshadow(BookForeshadowEntity& foreshadow, bool isSyncData = false,
                                         bool isMergeData = false);
    // Always writes, createdAt included.
    QCoro::Task<int> updateForeshadow(BookForeshadowEntity& foreshadow, bool isSyncData = false);
    // What the writer edits (title, note, status, completion time, both anchors) after the
    // status rule, by id on a row not expunged; the sync columns and the trash mark stay as the
    // row has them now. 0 when no such row is left.
    QCoro::Task<int> updateForeshadowForm(BookForeshadowEntity& foreshadow);
    // Not paid off: no payoff anchor and completedAt 0; still to plant with a planting
    // chapter named: no planting anchor either.
    static void _normalizeStatusDependentFields(BookForeshadowEntity& foreshadow);
    static tvlo::db::SqlArgs _values(const BookForeshadowEntity& foreshadow);

    QCoro::Task<int> softDeleteForeshadow(QString id);
    QCoro::Task<int> restoreForeshadow(QString id);
    QCoro::Task<int> hardDeleteForeshadow(QString id, bool neverSynced);
    QCoro::Task<int> deleteForeshadowFromDB(QString id);
    QCoro::Task<int> deleteByBookId(QString bookId);
    // The permanent delete of every row of a book deleted for good: the rows never synced
    // go, the others become tombstones for the next push (those already one stay as they are).
    QCoro::Task<int> hardDeleteByBookId(QString bookId);
    // One statement for a chapter deleted for good: foreshadows planted there return to
    // "to plant" without anchors (the planting text stays); those only paid off there keep
    // status and payoff text but lose the payoff chapter and offset hint. Server data
    // (isSyncData) keeps each row's dirty flag.
    QCoro::Task<int> clearChapterBindings(QString chapterId, bool isSyncData = false);
    QCoro::Task<qint64> getTotalRow(std::optional<bool> isDirty = std::nullopt);

    static const std::vector<std::string>& columns();
};
