#pragma once
// The summary of a merge import into the cloud sensitive-word list.
#include "entity/editor/editor_sensitive_word_item_entity.h"

class EditorSensitiveWordImportResultEntity : public JsonRecord<EditorSensitiveWordImportResultEntity> {
public:
    static constexpr const char* typeName = "EditorSensitiveWordImportResultEntity";

    qint64 totalLines = 0;
    qint64 validLines = 0;
    qint64 insertedCount = 0;
    qint64 duplicateCount = 0;
    qint64 invalidLines = 0;
    qint64 overflowCount = 0; // dropped because the list reached its limit
    qint64 limit = 0;
    QList<EditorSensitiveWordItemEntity> items; // the whole list after the merge

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("totalLines", s.totalLines);
        v("validLines", s.validLines);
        v("insertedCount", s.insertedCount);
        v("duplicateCount", s.duplicateCount);
        v("invalidLines", s.invalidLines);
        v("overflowCount", s.overflowCount);
        v("limit", s.limit);
        v("items", s.items, JsonFields::strictList);
    }
};
