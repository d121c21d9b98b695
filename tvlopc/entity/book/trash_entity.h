#pragma once
// One entry of the server's trash feed; read by the sync engine, never stored.
#include "generated/json/json_fields.h"

class TrashEntity : public JsonRecord<TrashEntity> {
public:
    static constexpr const char* typeName = "TrashEntity";

    std::optional<QString> dataId;
    std::optional<QString> dataType; // decimal code of the deleted record's kind
    std::optional<qint64> usn;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("dataId", s.dataId);
        v("dataType", s.dataType);
        v("usn", s.usn);
    }
};
