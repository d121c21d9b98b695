#pragma once
// A decoration item the user owns or wears (avatar frame, badge, danmaku bubble).
#include "generated/json/json_fields.h"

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
