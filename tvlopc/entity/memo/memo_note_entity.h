#pragma once
// One memo note: the body as Quill Delta JSON text and as plain text.
#include "generated/json/json_fields.h"

class MemoNoteEntity : public JsonRecord<MemoNoteEntity> {
public:
    static constexpr const char* typeName = "MemoNoteEntity";

    // Local: set by fromJson from the visibility columns of a query, never written.
    bool visibilityHidden = false;
    QString visibilitySyncError;

    Required<QString, "id"> id;
    qint64 userId = 0;
    QString groupId; // empty = ungrouped
    QString title;
    QString contentDelta;
    QString plainText;
    qint64 pinnedAt = 0; // 0 = not pinned
    qint64 usn = 0;
    qint64 dirty = 0;
    qint64 expunged = 0;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    qint64 deletedAt = 0; // not 0 = in the memo trash

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("userId", s.userId);
        v("groupId", s.groupId);
        v("title", s.title);
        v("contentDelta", s.contentDelta);
        v("plainText", s.plainText);
        v("pinnedAt", s.pinnedAt);
        v("usn", s.usn);
        v("dirty", s.dirty);
        v("expunged", s.expunged);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
        v("deletedAt", s.deletedAt);
    }

    // The generated reader plus the visibility columns (hidden only for the number 1).
    static MemoNoteEntity fromJson(const Json& map);

    // The trimmed title; else the first 24 UTF-16 units of the trimmed plain text; else "无标题".
    QString displayTitle() const;
    bool isPinned() const { return pinnedAt > 0; }
    bool isSynced() const { return usn != 0; }
    bool isDeleted() const { return deletedAt != 0; }
};
