#include "entity/user/user_entity.h"

UserEntity UserEntity::fromJson(const Json& map) {
    UserEntity user = JsonFields::read<UserEntity>(map);
    auto it = map.find("decorationMap");
    if (it != map.end() && it->is_object()) {
        QMap<QString, DecorationItemEntity> slots;
        for (auto entry = it->begin(); entry != it->end(); ++entry) {
            if (entry->is_object()) {
                slots.insert(JsonUtil::q(entry.key()), DecorationItemEntity::fromJson(*entry));
            }
        }
        user.decorationMap = slots;
    }
    return user;
}

Json UserEntity::toJson() const {
    Json out = JsonFields::write(*this);
    if (decorationMap) {
        Json slots = Json::object();
        for (auto it = decorationMap->begin(); it != decorationMap->end(); ++it) {
            slots[JsonUtil::s(it.key())] = it.value().toJson();
        }
        out["decorationMap"] = slots;
    } else {
        out["decorationMap"] = nullptr;
    }
    return out;
}

std::optional<DecorationItemEntity> UserEntity::avatarFrame() const {
    if (!decorationMap) {
        return std::nullopt;
    }
    auto it = decorationMap->find(QStringLiteral("avatar_frame"));
    if (it == decorationMap->end()) {
        return std::nullopt;
    }
    return it.value();
}
