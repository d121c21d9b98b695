#pragma once
// One cloud background picture of the editor.
#include "generated/json/json_fields.h"

class EditorBackgroundItemEntity : public JsonRecord<EditorBackgroundItemEntity> {
public:
    static constexpr const char* typeName = "EditorBackgroundItemEntity";

    QString id;
    QString qiniuKey;
    bool selected = false; // chosen on the server for this kind of client
    qint64 sizeBytes = 0;
    QString mimeType;
    QString updatedAt; // the server's text, not a number

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("qiniuKey", s.qiniuKey);
        v("selected", s.selected);
        v("sizeBytes", s.sizeBytes);
        v("mimeType", s.mimeType);
        v("updatedAt", s.updatedAt);
    }
};
