#pragma once
// The writer's cloud sensitive-word list.
#include "entity/editor/editor_sensitive_word_item_entity.h"

class EditorSensitiveWordListEntity : public JsonRecord<EditorSensitiveWordListEntity> {
public:
    static constexpr const char* typeName = "EditorSensitiveWordListEntity";

    bool enabled = false; // cloud words are marked only when this and the writer's setting are on
    qint64 limit = 0;
    QList<EditorSensitiveWordItemEntity> items; // a bad element fails the whole reply

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("enabled", s.enabled);
        v("limit", s.limit);
        v("items", s.items, JsonFields::strictList);
    }
};
