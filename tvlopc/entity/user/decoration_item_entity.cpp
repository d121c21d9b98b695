/*
 * Converts decoration slots between JSON and DecorationMap, and picks the picture address and
 * settings of one item. DecorationMap is a list of slot and item pairs searched from the front;
 * insert() keeps slot names unique and in first-insertion order, so the first match is the only
 * one. A missing map and an empty one stay different in both directions: null against {}.
 */
#include "entity/user/decoration_item_entity.h"

QString DecorationItemEntity::displayUrl() const {
    // The first non-blank address wins: a resourceUrl of "  " and a previewUrl of "p.png " give
    // "p.png".
    for (const std::optional<QString>* url : {&resourceUrl, &previewUrl, &iconUrl}) {
        const QString trimmed = url->value_or(QString()).trimmed();
        if (!trimmed.isEmpty()) {
            return trimmed;
        }
    }
    return QString();
}

Json DecorationItemEntity::configMap() const {
    if (!configJson || configJson->isEmpty()) {
        return Json::object();
    }
    std::optional<Json> parsed = JsonUtil::tryParse(*configJson);
    // Broken text or valid JSON of another kind, such as "[1]", becomes {}, so callers can look up
    // keys at once.
    return parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
}

std::optional<DecorationMap> DecorationItemEntity::parseMap(const Json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    DecorationMap slots;
    for (auto entry = value.begin(); entry != value.end(); ++entry) {
        // The item has scalar fields only, so reading it cannot fail.
        if (entry->is_object()) {
            slots.insert(JsonUtil::q(entry.key()), JsonFields::read<DecorationItemEntity>(*entry));
        }
    }
    return slots;
}

std::optional<DecorationMap> DecorationItemEntity::readMap(const Json& record, const char* key) {
    auto it = record.find(key);
    return it == record.end() ? std::nullopt : parseMap(*it);
}

Json DecorationItemEntity::writeMap(const std::optional<DecorationMap>& map) {
    if (!map) {
        return nullptr;
    }
    Json slots = Json::object();
    for (const auto& [name, item] : *map) {
        slots[JsonUtil::s(name)] = item.toJson();
    }
    return slots;
}

std::optional<DecorationItemEntity> DecorationItemEntity::slot(const std::optional<DecorationMap>& map,
                                                               const QString& name) {
    if (!map) {
        return std::nullopt;
    }
    const DecorationItemEntity* item = map->find(name);
    // Copies the item, since the pointer from find() is good only while the map stays unchanged.
    return item ? std::optional<DecorationItemEntity>(*item) : std::nullopt;
}

DecorationMap::DecorationMap(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) {
        insert(e.first, e.second);
    }
}

void DecorationMap::insert(const QString& slot, const DecorationItemEntity& item) {
    for (Entry& e : _entries) {
        if (e.first == slot) {
            // Replaced in place: inserting a, b, then a again keeps the order a, b.
            e.second = item;
            return;
        }
    }
    _entries.append({slot, item});
}

void DecorationMap::remove(const QString& slot) {
    // An unknown slot changes nothing.
    _entries.removeIf([&](const Entry& e) { return e.first == slot; });
}

const DecorationItemEntity* DecorationMap::find(const QString& slot) const {
    for (const Entry& e : _entries) {
        if (e.first == slot) {
            return &e.second;
        }
    }
    return nullptr;
}

QStringList DecorationMap::keys() const {
    QStringList out;
    for (const Entry& e : _entries) {
        out.append(e.first);
    }
    return out;
}
