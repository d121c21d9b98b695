#pragma once
// The picture of a gallery card: the note's first image that can be shown (a plain address,
// or a memo reference whose asset is live), as a picture source of MemoImagePictureCache.
#include "entity/memo/memo_asset_entity.h"

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

struct MemoThumbnailSource {
    std::optional<MemoAssetEntity> asset;
    QString value; // the plain address when there is no asset
    // The picture to show; none for the placeholder (no file and nothing uploaded).
    std::optional<QString> pictureSource() const;
};

class MemoThumbnail {
public:
    // None when the note has no renderable image or its Delta cannot be read.
    static QCoro::Task<std::optional<MemoThumbnailSource>> loadSource(QString noteId, QString contentDelta);
};
