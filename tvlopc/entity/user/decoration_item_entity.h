#pragma once
// A decoration item the user owns or wears (avatar frame, badge, danmaku bubble).
#include "generated/json/json_fields.h"

#include <QMap>
#include <optional>

class DecorationItemEntity : public JsonRecord<DecorationItemEntity> {
public:
    static constexpr const char* typeName = "DecorationItemEntity";

    std::optional<qint64> id;
    QString itemCode;
    QString itemName;
    QString itemType;
    QString assetFormat;
    QString renderMode;
    QString iconUrl;
    QString previewUrl;
    QString resourceUrl;
    QString configJson;
    QString description;
    bool owned = false;
    bool equipped = false;
    bool expired = false;
    QString expireAt;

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

    // A decoration map (slot name to the item worn there) from a reply value: none unless it
    // is an object; entries whose value is not an object are skipped.
    static std::optional<QMap<QString, DecorationItemEntity>> parseMap(const Json& value);
    // The map as a reply object, or null for none.
    static Json writeMap(const std::optional<QMap<QString, DecorationItemEntity>>& map);
    // The item under the slot; none without a map or without that slot.
    static std::optional<DecorationItemEntity> slot(const std::optional<QMap<QString, DecorationItemEntity>>& map,
                                                    const QString& name);

    // The first non-blank of the resource, preview and icon URLs, trimmed.
    QString displayUrl() const {
        for (const QString* url : {&resourceUrl, &previewUrl, &iconUrl}) {
            if (!url->trimmed().isEmpty()) {
                return url->trimmed();
            }
        }
        return QString();
    }
};
