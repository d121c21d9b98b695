#pragma once
// The account's cloud space as the sync storage endpoint reports it, in SP units: used, total
// and the space taken by fragment data. A missing field reads 0.
#include "generated/json/json_fields.h"

class StorageEntity : public JsonRecord<StorageEntity> {
public:
    static constexpr const char* typeName = "StorageEntity";

    qint64 usedSP = 0;
    qint64 totalSP = 0;
    qint64 expungedSP = 0;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("usedSP", s.usedSP);
        v("totalSP", s.totalSP);
        v("expungedSP", s.expungedSP);
    }
};
