#include "entity/user/decoration_item_entity.h"

std::optional<QMap<QString, DecorationItemEntity>> DecorationItemEntity::parseMap(const Json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    QMap<QString, DecorationItemEntity> slots;
    for (auto entry = value.begin(); entry != value.end(); ++entry) {
        if (entry->is_object()) {
            slots.insert(JsonUtil::q(entry.key()), DecorationItemEntity::fromJson(*entry));
        }
    }
    return slots;
}

Json DecorationItemEntity::writeMap(const std::optional<QMap<QString, DecorationItemEntity>>& map) {
    if (!map) {
        return nullptr;
    }
    Json slots = Json::object();
    for (auto it = map->begin(); it != map->end(); ++it) {
        slots[JsonUtil::s(it.key())] = it.value().toJson();
    }
    return slots;
}

std::optional<DecorationItemEntity>
DecorationItemEntity::slot(const std::optional<QMap<QString, DecorationItemEntity>>& map, const QString& name) {
    if (!map) {
        return std::nullopt;
    }
    auto it = map->find(name);
    if (it == map->end()) {
        return std::nullopt;
    }
    return it.value();
}
