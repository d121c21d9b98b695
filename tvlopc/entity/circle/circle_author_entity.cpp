/*
 * Extends the generated reading and writing with the decoration map, which fields() doesn't list
 * and which both directions must therefore handle here.
 */
#include "entity/circle/circle_author_entity.h"

CircleAuthorEntity CircleAuthorEntity::fromJson(const Json& map) {
    CircleAuthorEntity author = JsonFields::read<CircleAuthorEntity>(map);
    author.decorationMap = DecorationItemEntity::readMap(map, "decorationMap");
    return author;
}

Json CircleAuthorEntity::toJson() const {
    Json out = JsonFields::write(*this);
    out["decorationMap"] = DecorationItemEntity::writeMap(decorationMap);
    return out;
}
