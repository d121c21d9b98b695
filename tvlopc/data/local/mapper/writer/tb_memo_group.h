#pragma once
// memo_group: the groups of the memo notebook (no trash of their own).
#include "data/local/tb_base.h"
#include "entity/memo/memo_group_entity.h"

#include <optional>

class TBMemoGroup : public TBBase {
public:
    using TBBase::TBBase;

    static const std::string& createTableSQL();
    static const std::string& createIndexSQL();

    // By sort, then createdAt.
    QCoro::Task<QList<MemoGroupEntity>> findMemoGroupList(std::optional<bool> isDirty = std::nullopt,
                                                          std::optional<bool> isExpunged = std::nullopt);
    QCoro::Task<std::optional<MemoGroupEntity>> findMemoGroup(QString id);
    QCoro::Task<qint64> createMemoGroup(MemoGroupEntity& group, bool isMergeData = false,
                                        bool isSyncData = false);
    // Always writes; server data keeps its times.
    QCoro::Task<int> updateMemoGroup(MemoGroupEntity& group, bool isSyncData = false);
    // A rename by the writer: only the name, dirty and updatedAt, so that the sync columns a
    // pull wrote meanwhile stay. Answers the changed rows (0: the group is gone).
    QCoro::Task<int> updateMemoGroupName(QString id, QString name);
    QCoro::Task<int> deleteMemoGroupFromDB(QString id);
    QCoro::Task<int> hardDeleteMemoGroup(QString id, bool neverSynced);
    QCoro::Task<qint64> getTotalRow(std::optional<bool> isDirty = std::nullopt);
};
