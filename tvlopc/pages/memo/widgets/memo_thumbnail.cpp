/*
 * Finds the image that stands for a note and turns it into a picture source. loadSource fills
 * either the asset or the plain address, and pictureSource later resolves whichever is set.
 */
#include "pages/memo/widgets/memo_thumbnail.h"

#include "pages/memo/logics/memo_asset_reference_logic.h"
#include "pages/memo/utils/memo_image_reference_util.h"
#include "pages/memo/widgets/memo_image_embed_builder.h"

std::optional<QString> MemoThumbnailSource::pictureSource() const {
    // With neither an asset nor an address there is no picture, so a default source yields none.
    if (!asset) return value.isEmpty() ? std::nullopt : std::optional<QString>(MemoImagePictureCache::urlSource(value));
    MemoImageEmbedBuilder builder({*asset});
    return builder.resolve(MemoImageReferenceUtil::referenceFor(asset->id.value())).source;
}

// The strings are taken by value: the coroutine keeps its own copies, which stay valid while it is
// suspended.
QCoro::Task<std::optional<MemoThumbnailSource>> MemoThumbnail::loadSource(QString noteId, QString contentDelta) {
    const MemoImageReferenceParseResult parsed = MemoImageReferenceUtil::parse(contentDelta);
    // Notes without images return here, before any asset lookup.
    if (!parsed.isValid || parsed.imageValues.isEmpty()) co_return std::nullopt;
    QCoro::Task<QList<MemoAssetEntity>> listing = MemoAssetReferenceLogic::shownAssets(contentDelta, noteId);
    const QList<MemoAssetEntity> assets = co_await listing;
    QSet<QString> ids;
    for (const MemoAssetEntity& a : assets) ids.insert(a.id.value());
    const std::optional<QString> v = MemoImageReferenceUtil::firstRenderableImageValue(contentDelta, ids);
    if (!v) co_return std::nullopt;
    MemoThumbnailSource source;
    // An id selects the matching asset; any other value is kept as a plain address.
    if (const std::optional<QString> id = MemoImageReferenceUtil::assetIdFromValue(*v)) {
        for (const MemoAssetEntity& a : assets) {
            if (a.id.value() == *id) source.asset = a;
        }
    } else {
        source.value = *v;
    }
    co_return source;
}
