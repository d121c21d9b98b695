#include "entity/user/code_word_rank_entity.h"

CodeWordRankEntity CodeWordRankEntity::fromJson(const Json& map) {
    CodeWordRankEntity row = JsonFields::read<CodeWordRankEntity>(map);
    auto it = map.find("decorationMap");
    row.decorationMap = it != map.end() ? DecorationItemEntity::parseMap(*it) : std::nullopt;
    return row;
}

Json CodeWordRankEntity::toJson() const {
    Json out = JsonFields::write(*this);
    out["decorationMap"] = DecorationItemEntity::writeMap(decorationMap);
    return out;
}
