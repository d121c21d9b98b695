#pragma once
// A decoration item the user owns or wears (avatar frame, badge, danmaku bubble), and the
// decoration map every record of a person carries.
#include "generated/json/json_fields.h"

#include <QList>
#include <QStringList>
#include <initializer_list>
#include <optional>
#include <utility>

class DecorationMap;

class DecorationItemEntity : public JsonRecord<DecorationItemEntity> {
public:
    static constexpr const char* typeName = "DecorationItemEntity";

    std::optional<qint64> id;
    std::optional<QString> itemCode;
    std::optional<QString> itemName;
    std::optional<QString> itemType; // the slot: "avatar_frame", "badge" or "danmaku_bubble"
    std::optional<QString> assetFormat;
    std::optional<QString> renderMode;
    std::optional<QString> iconUrl;
    std::optional<QString> previewUrl;
    std::optional<QString> resourceUrl;
    std::optional<QString> configJson; // a JSON object as text, see configMap()
    std::optional<QString> description;
    bool owned = false;
    bool equipped = false;
    bool expired = false;
    std::optional<QString> expireAt;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("itemCode", s.itemCode);
        v("itemName", s.itemName);
        v("itemType", s.itemType);
        v("assetFormat", s.assetFormat);
        v("renderMode", s.renderMode);
        v("iconUrl", s.iconUrl);
        v("previewUrl", s.previewUrl);
        v("resourceUrl", s.resourceUrl);
        v("configJson", s.configJson);
        v("description", s.description);
        v("owned", s.owned);
        v("equipped", s.equipped);
        v("expired", s.expired);
        v("expireAt", s.expireAt);
    }

    // The first non-blank of the resource, preview and icon URLs, trimmed; empty when none.
    QString displayUrl() const;
    // configJson decoded: an object, else a new empty object (never an error).
    Json configMap() const;

    // The map of a reply value: none unless it is an object; entries whose value is not an
    // object are skipped. Never raises.
    static std::optional<DecorationMap> parseMap(const Json& value);
    // The map under `key` of a person record's reply object; a missing key gives none.
    static std::optional<DecorationMap> readMap(const Json& record, const char* key);
    // The map as a JSON object (each item through its toJson), or null for none.
    static Json writeMap(const std::optional<DecorationMap>& map);
    // The item under the slot; none without a map or without that slot.
    static std::optional<DecorationItemEntity> slot(const std::optional<DecorationMap>& map,
                                                    const QString& name);
};

// Slot name to the item worn there, at most one per slot, in the order of the reply's object.
class DecorationMap {
public:
    using Entry = std::pair<QString, DecorationItemEntity>;

    DecorationMap() = default;
    DecorationMap(std::initializer_list<Entry> entries);

    // A slot already present keeps its place and takes the new item.
    void insert(const QString& slot, const DecorationItemEntity& item);
    void remove(const QString& slot);
    // The item under the slot, or nullptr.
    const DecorationItemEntity* find(const QString& slot) const;
    bool contains(const QString& slot) const { return find(slot) != nullptr; }
    QStringList keys() const;
    qsizetype size() const { return _entries.size(); }
    bool isEmpty() const { return _entries.isEmpty(); }

    QList<Entry>::const_iterator begin() const { return _entries.begin(); }
    QList<Entry>::const_iterator end() const { return _entries.end(); }

private:
    QList<Entry> _entries;
};
