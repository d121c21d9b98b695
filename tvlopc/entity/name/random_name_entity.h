#pragma once
// One row of the random-name table. A row made for insertion leaves id unset: the table
// assigns it.
#include "generated/json/json_fields.h"

class RandomNameEntity : public JsonRecord<RandomNameEntity> {
public:
    static constexpr const char* typeName = "RandomNameEntity";

    Required<qint64, "id"> id;
    Required<QString, "type"> type;
    Required<QString, "location"> location;
    Required<QString, "category"> category;
    Required<QString, "condition"> condition;
    Required<QString, "content"> content; // the name or name part

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("type", s.type);
        v("location", s.location);
        v("category", s.category);
        v("condition", s.condition);
        v("content", s.content);
    }
};
