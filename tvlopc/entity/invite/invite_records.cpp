/*
 * Completes the generated JSON handling of InviteUserEntity with decorationMap, which its fields()
 * does not list, so reading and writing both treat that key by hand.
 */
#include "entity/invite/invite_records.h"

InviteUserEntity InviteUserEntity::fromJson(const Json& map) {
    InviteUserEntity user = JsonFields::read<InviteUserEntity>(map);
    user.decorationMap = DecorationItemEntity::readMap(map, "decorationMap");
    return user;
}

Json InviteUserEntity::toJson() const {
    Json out = JsonFields::write(*this);
    out["decorationMap"] = DecorationItemEntity::writeMap(decorationMap);
    return out;
}
