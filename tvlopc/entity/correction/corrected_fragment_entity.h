#pragma once
// The older fragment form of a correction; only its own conversions use it.
#include "generated/json/json_fields.h"

class CorrectedFragmentEntity : public JsonRecord<CorrectedFragmentEntity> {
public:
    static constexpr const char* typeName = "CorrectedFragmentEntity";

    qint64 beginPos = 0;
    qint64 endPos = 0;
    QString oriFrag;
    QString correctFrag;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("beginPos", s.beginPos);
        v("endPos", s.endPos);
        v("oriFrag", s.oriFrag);
        v("correctFrag", s.correctFrag);
    }
};
