#pragma once
// memo_asset: the images embedded in memo notes. Status 0 = not uploaded, 1 = uploaded and
// confirmed, 2 = deleted. The local file path belongs to this device: server writes never
// touch it.
#include "data/local/tb_base.h"
#include "entity/memo/memo_asset_entity.h"

#include <optional>

struct MemoAssetListFilter {
    std::optional<QString> noteId{};
    std::optional<bool> isDirty{};
    std::optional<bool> isExpunged{};
    bool needUpload = false; // live, with a local file and no storage key yet
};

class TBMemoAsset : public TBBase {
public:
    using TBBase::TBBase;

    using ListFilter = MemoAssetListFilter;

    static const std::string& createTableSQL();
    static const std::string& createIndexSQL();

    // Oldest first.
    QCoro::Task<QList<MemoAssetEntity>> findMemoAssetList(ListFilter filter = {});
    QCoro::Task<std::optional<MemoAssetEntity>> findMemoAsset(QString id);
    QCoro::Task<qint64> createMemoAsset(MemoAssetEntity& asset, bool isMergeData = false,
                                        bool isSyncData = false);
    // A row from or confirmed by the server: clean; localPath and createdAt stay.
    QCoro::Task<int> updateMemoAsset(MemoAssetEntity& asset);
    // A finished upload: dirty, so that the next push sends the storage key.
    QCoro::Task<int> updateUploadState(MemoAssetEntity& asset);
    QCoro::Task<int> deleteMemoAssetFromDB(QString id);
    QCoro::Task<void> deleteBatchMemoAssetFromDB(QList<QString> ids);
    QCoro::Task<int> hardDeleteMemoAsset(QString id, bool neverSynced);
    // Every asset of the note, synced or not, is marked deleted and expunged (none removed),
    // except those another note's stored text still shows.
    QCoro::Task<int> hardDeleteMemoAssetsByNoteId(QString noteId);
    // Whether a note other than noteId, not expunged, names the asset in its stored text.
    QCoro::Task<bool> isShownByOtherNote(QString assetId, QString noteId);
    QCoro::Task<qint64> getTotalRow(std::optional<bool> isDirty = std::nullopt);
};
