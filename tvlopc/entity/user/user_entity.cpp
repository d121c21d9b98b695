#include "entity/user/user_entity.h"

UserEntity UserEntity::fromJson(const Json& map) {
    UserEntity user = JsonFields::read<UserEntity>(map);
    auto it = map.find("decorationMap");
    if (it != map.end()) {
        user.decorationMap = DecorationItemEntity::parseMap(*it);
    }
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
