#pragma once
// book_volume: the volumes of a book.
#include "data/local/tb_base.h"
#include "entity/book/volume_entity.h"

struct VolumeListFilter {
    std::optional<QString> bookId;
    std::optional<bool> isDirty;
    std::optional<bool> isDeleted;
    std::optional<bool> isExpunged;
};

class TBVolume : public TBBase {
public:
    using TBBase::TBBase;

    static const SyncTable& table();

    QCoro::Task<QList<VolumeEntity>> findVolumeList(VolumeListFilter filter = {}) const;
    // isDeleted true narrows to trashed volumes (false is never asked for).
    QCoro::Task<std::optional<VolumeEntity>> findVolume(QString id, std::optional<bool> isDeleted = std::nullopt,
                                                        std::optional<bool> isExpunged = std::nullopt) const;
    QCoro::Task<qint64> createVolume(VolumeEntity& volume, bool isSyncData = false, bool isMergeData = false) const;
    // 0 when the stored row already equals the record; bookId and createdAt never change.
    QCoro::Task<int> updateVolume(VolumeEntity& volume, bool isSyncData = false) const;
    QCoro::Task<bool> checkIgnoreUpdate(VolumeEntity volume) const;
    QCoro::Task<int> softDeleteVolume(QString id) const;
    QCoro::Task<int> restoreVolume(QString id) const;
    QCoro::Task<int> hardDeleteVolume(QString id, bool neverSynced) const;
    QCoro::Task<int> deleteVolumeFromDB(QString id) const;
    QCoro::Task<void> deleteBatchVolumeFromDB(QList<QString> ids) const;
    // Every volume of the book counts, trashed and expunged included; 0 when none.
    QCoro::Task<qint64> getVolumeMaxSort(QString bookId) const;
    QCoro::Task<qint64> getTotalRow(std::optional<bool> isDirty = std::nullopt) const;
    // A pulled volume: expunged deletes the local row; a missing one is inserted; a dirty local
    // volume whose usn is not below the pulled one keeps its rename or trashing for the next
    // push; any other is overwritten as sync data.
    // A pulled volume; one deleted here for good and not yet pushed stays deleted.
    QCoro::Task<void> applySyncVolume(VolumeEntity pulled) const;
    // A pushed volume came back with usn: clean when unchanged since it was sent, removed when
    // it was an unchanged permanent deletion, else only its usn rises and it stays dirty.
    QCoro::Task<void> acknowledgeSync(VolumeEntity pushed, qint64 usn) const;

    // Local changes of single columns (plus dirty and updatedAt); changed rows.
    QCoro::Task<int> updateVolumeTitle(QString id, QString title) const;
    // Writes only a live volume whose sort differs (0 otherwise).
    QCoro::Task<int> updateVolumeSort(QString id, qint64 sort) const;
};
