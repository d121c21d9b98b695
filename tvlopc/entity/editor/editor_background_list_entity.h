#pragma once
// The writer's cloud background pictures for one kind of client.
#include "entity/editor/editor_background_item_entity.h"

class EditorBackgroundListEntity : public JsonRecord<EditorBackgroundListEntity> {
public:
    static constexpr const char* typeName = "EditorBackgroundListEntity";

    QString clientFamily; // "desktop" here
    bool enabled = false;
    qint64 limit = 0;
    QList<EditorBackgroundItemEntity> items; // a bad element fails the whole reply

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("clientFamily", s.clientFamily);
        v("enabled", s.enabled);
        v("limit", s.limit);
        v("items", s.items, JsonFields::strictList);
    }
};
