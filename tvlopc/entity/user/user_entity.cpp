/*
 * Converts the user record in two passes: the listed fields first, then decorationMap, which
 * fields leaves out and both directions must therefore handle by hand.
 */
#include "entity/user/user_entity.h"

UserEntity UserEntity::fromJson(const Json& map) {
    UserEntity user = JsonFields::read<UserEntity>(map);
    user.decorationMap = DecorationItemEntity::readMap(map, "decorationMap");
    return user;
}

Json UserEntity::toJson() const {
    Json out = JsonFields::write(*this);
    out["decorationMap"] = DecorationItemEntity::writeMap(decorationMap);
    return out;
}

std::optional<DecorationItemEntity> UserEntity::avatarFrame() const {
    return DecorationItemEntity::slot(decorationMap, QStringLiteral("avatar_frame"));
}
