#pragma once
// One image embedded in a memo note: its local copy and its object-storage key.
#include "generated/json/json_fields.h"

class MemoAssetEntity : public JsonRecord<MemoAssetEntity> {
public:
    static constexpr const char* typeName = "MemoAssetEntity";

    Required<QString, "id"> id;
    qint64 userId = 0;
    QString noteId;
    QString qiniuKey;  // empty until the upload is confirmed
    QString localPath; // this device's copy; read from rows, never sent
    QString mimeType;
    qint64 sizeBytes = 0;
    QString sha256; // lowercase hex of the stored file
    qint64 width = 0;
    qint64 height = 0;
    qint64 status = 0; // 0 = not uploaded, 1 = uploaded and confirmed, 2 = deleted
    qint64 usn = 0;
    qint64 dirty = 0;
    qint64 expunged = 0;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    qint64 deletedAt = 0;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("userId", s.userId);
        v("noteId", s.noteId);
        v("qiniuKey", s.qiniuKey);
        v("localPath", s.localPath, JsonFields::readOnly);
        v("mimeType", s.mimeType);
        v("sizeBytes", s.sizeBytes);
        v("sha256", s.sha256);
        v("width", s.width);
        v("height", s.height);
        v("status", s.status);
        v("usn", s.usn);
        v("dirty", s.dirty);
        v("expunged", s.expunged);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
        v("deletedAt", s.deletedAt);
    }

    bool isSynced() const { return usn != 0; }
};
