#pragma once
// One edit proposed by the proofreading service; offsets in the result's offset encoding.
#include "generated/json/json_fields.h"

class CorrectionEditEntity : public JsonRecord<CorrectionEditEntity> {
public:
    static constexpr const char* typeName = "CorrectionEditEntity";

    QString id;
    qint64 start = 0;
    qint64 end = 0; // exclusive; equal to start for an insertion
    QString original;
    QString replacement; // empty for a deletion
    QString type;        // the server's kind, carried as is

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("start", s.start);
        v("end", s.end);
        v("original", s.original);
        v("replacement", s.replacement);
        v("type", s.type);
    }
};
