#pragma once
// A note that shows a picture of another note gets an asset of its own: a new row, with a copy
// of the file when this device has it (uploaded later as its own object), else on the same
// stored key. Deleting the other note for good then leaves this one its picture.
#include "entity/memo/memo_asset_entity.h"

#include <QString>
#include <optional>

namespace memopicture {

// Copies the file of `from` to the picture folder of `noteId` as `toId`'s file and gives the
// copy's relative path, or empty when this device has no file for it. File work: call it off
// the window thread.
QString copyFileFor(const MemoAssetEntity& from, const QString& toId, const QString& noteId);
// As copyFileFor, but nothing when this device has the file and the copy could not be made (a
// full disk, a refused write, a folder that cannot be made).
std::optional<QString> tryCopyFileFor(const MemoAssetEntity& from, const QString& toId, const QString& noteId);

// The row of asset `toId` of `noteId`, a copy of `from` holding `copiedFile` (when given, as a
// new object to upload) or `from`'s stored key; nothing when neither can be had.
std::optional<MemoAssetEntity> ownRow(const MemoAssetEntity& from, const QString& toId, const QString& noteId,
                                      const QString& copiedFile, qint64 now);

} // namespace memopicture
