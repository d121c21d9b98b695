#pragma once
// The promotion the server currently runs for a client family ("/app/launch-promotion/current").
// Every field may be absent; the promotion checks apply their own defaults.
#include "generated/json/json_fields.h"

class LaunchPromotionEntity : public JsonRecord<LaunchPromotionEntity> {
public:
    static constexpr const char* typeName = "LaunchPromotionEntity";

    std::optional<qint64> id;
    std::optional<QString> title;
    std::optional<QString> promotionType; // "image" is the only kind shown
    std::optional<QString> imageUrl;
    std::optional<QString> jumpType;
    std::optional<QString> linkUrl;
    std::optional<QString> jumpTarget;
    std::optional<QString> jumpParams; // a JSON object as text
    std::optional<qint64> autoCloseSeconds;
    std::optional<qint64> showFrequency;
    std::optional<qint64> showIntervalHours;
    std::optional<QString> visibleClients;
    std::optional<QString> startAt;
    std::optional<QString> endAt;
    std::optional<QString> status; // "1": enabled
    std::optional<qint64> priority;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("title", s.title);
        v("promotionType", s.promotionType);
        v("imageUrl", s.imageUrl);
        v("jumpType", s.jumpType);
        v("linkUrl", s.linkUrl);
        v("jumpTarget", s.jumpTarget);
        v("jumpParams", s.jumpParams);
        v("autoCloseSeconds", s.autoCloseSeconds);
        v("showFrequency", s.showFrequency);
        v("showIntervalHours", s.showIntervalHours);
        v("visibleClients", s.visibleClients);
        v("startAt", s.startAt);
        v("endAt", s.endAt);
        v("status", s.status);
        v("priority", s.priority);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
    }
};
