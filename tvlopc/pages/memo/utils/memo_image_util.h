#pragma once
// A picked image made ready for a memo note: repaired, re-encoded as JPEG unless it is PNG, GIF
// or WebP, proven decodable and written to "memo/<noteId>/<assetId>.<ext>" in the
// application-support folder. The returned asset row is not stored yet.
#include "entity/memo/memo_asset_entity.h"

#include <QString>
#include <qcoro/qcorotask.h>

class MemoImageUtil {
public:
    // Throws ImageValidationException for a damaged picture; other errors for file failures.
    static QCoro::Task<MemoAssetEntity> savePickedImage(QString path, QString noteId);
    static QString _normalizeExt(const QString& ext);
    static QString mimeTypeForExt(const QString& ext);
};
