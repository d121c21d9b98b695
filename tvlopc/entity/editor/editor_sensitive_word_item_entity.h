#pragma once
// One word of the writer's cloud sensitive-word list.
#include "generated/json/json_fields.h"

class EditorSensitiveWordItemEntity : public JsonRecord<EditorSensitiveWordItemEntity> {
public:
    static constexpr const char* typeName = "EditorSensitiveWordItemEntity";

    qint64 id = 0;
    QString word;
    QString updatedAt; // the server's text

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("word", s.word);
        v("updatedAt", s.updatedAt);
    }
};
