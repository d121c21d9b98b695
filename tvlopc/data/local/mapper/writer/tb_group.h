#pragma once
// book_group: the bookshelf's groups. Groups never go to the trash: deleting one moves its
// books to the top level of the shelf and removes (or, once synced, expunges) the group.
#include "data/local/mapper/writer/content_visibility_scope.h"
#include "data/local/tb_base.h"
#include "entity/book/group_entity.h"

struct GroupListFilter {
    std::optional<bool> isDirty;
    std::optional<bool> isExpunged;
    std::optional<ContentVisibilityScope> visibility;
};

class TBGroup : public TBBase {
public:
    using TBBase::TBBase;

    static const SyncTable& table();

    QCoro::Task<std::optional<GroupEntity>>
    findGroup(QString id, std::optional<ContentVisibilityScope> visibility = std::nullopt) const;
    QCoro::Task<QList<GroupEntity>> findGroupList(GroupListFilter filter = {}) const;
    QCoro::Task<qint64> getTotalRow(std::optional<bool> isDirty = std::nullopt) const;
    QCoro::Task<qint64> createGroup(GroupEntity& group, bool isSyncData = false, bool isMergeData = false) const;
    QCoro::Task<int> updateGroup(GroupEntity& group, bool isSyncData = false) const;
    QCoro::Task<bool> checkIgnoreUpdate(GroupEntity group) const;
    // Moves the group's live books to the top level, then deletes the group row.
    QCoro::Task<int> deleteGroupFromDB(QString id) const;
    QCoro::Task<void> deleteBatchGroupFromDB(QList<QString> ids) const;
    QCoro::Task<int> hardDeleteGroup(QString id, bool neverSynced) const;
    // Highest sort among all groups and the top-level books; 0 on an empty shelf.
    QCoro::Task<qint64> getZeroGroupBookAndGroupSort() const;
    QCoro::Task<void> applySyncGroup(GroupEntity pulled) const;
    QCoro::Task<void> acknowledgeSync(GroupEntity pushed, qint64 usn) const;

    // Local changes of single columns (plus dirty and updatedAt); changed rows.
    QCoro::Task<int> updateGroupName(QString id, QString name) const;
    QCoro::Task<int> updateGroupSort(QString id, qint64 sort) const;

private:
    QCoro::Task<int> ungroupBooks(QString id) const;
};
