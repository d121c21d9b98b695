#pragma once
// A group of the memo notebook.
#include "generated/json/json_fields.h"

class MemoGroupEntity : public JsonRecord<MemoGroupEntity> {
public:
    static constexpr const char* typeName = "MemoGroupEntity";

    Required<QString, "id"> id;
    qint64 userId = 0;
    QString name;
    qint64 sort = 0;
    qint64 usn = 0;
    qint64 dirty = 0;
    qint64 expunged = 0;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    qint64 deletedAt = 0;

    // Local: live, visible notes of the group, counted by the notebook when it loads.
    qint64 noteCount = 0;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("userId", s.userId);
        v("name", s.name);
        v("sort", s.sort);
        v("usn", s.usn);
        v("dirty", s.dirty);
        v("expunged", s.expunged);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
        v("deletedAt", s.deletedAt);
    }
};
