#pragma once
// Whether one book, bookshelf group or memo note is hidden; synchronised with its own cursor.
#include "generated/json/json_fields.h"

class ContentVisibilityEntity : public JsonRecord<ContentVisibilityEntity> {
public:
    static constexpr const char* typeName = "ContentVisibilityEntity";

    QString targetType; // "book", "book_group" or "memo_note"
    QString targetId;
    qint64 hidden = 0; // 1 = hidden
    qint64 usn = 0;    // 0 = never synced
    qint64 updatedAt = 0;
    qint64 expunged = 0; // 1 = the target was removed
    // Read from rows, never sent.
    qint64 dirty = 0;         // 0 = in step, 1 = waiting to be pushed, 2 = blocked
    qint64 localRevision = 0; // counts local changes; a receipt checks it

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("targetType", s.targetType);
        v("targetId", s.targetId);
        v("hidden", s.hidden);
        v("usn", s.usn);
        v("updatedAt", s.updatedAt);
        v("expunged", s.expunged);
        v("dirty", s.dirty, JsonFields::readOnly);
        v("localRevision", s.localRevision, JsonFields::readOnly);
    }
};
