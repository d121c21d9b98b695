/*
 * Reads and writes a ranking row: JsonFields covers the keys in fields(), then the decoration map
 * is handled apart.
 */
#include "entity/user/code_word_rank_entity.h"

CodeWordRankEntity CodeWordRankEntity::fromJson(const Json& map) {
    CodeWordRankEntity row = JsonFields::read<CodeWordRankEntity>(map);
    row.decorationMap = DecorationItemEntity::readMap(map, "decorationMap");
    return row;
}

Json CodeWordRankEntity::toJson() const {
    Json out = JsonFields::write(*this);
    out["decorationMap"] = DecorationItemEntity::writeMap(decorationMap);
    return out;
}
