#pragma once
// One row of the writers' word-count ranking, in the server's rank order.
#include "entity/user/decoration_item_entity.h"
#include "generated/json/json_fields.h"

class CodeWordRankEntity : public JsonRecord<CodeWordRankEntity> {
public:
    static constexpr const char* typeName = "CodeWordRankEntity";

    std::optional<qint64> userId;
    std::optional<QString> avatar;
    // Only false hides the avatar.
    std::optional<bool> avatarAvailable;
    std::optional<QString> gender;
    std::optional<QString> nick;
    std::optional<qint64> wordCount;
    // The ranking dialog's VIP mark; after the table's keys.
    std::optional<bool> vipActive;
    std::optional<QString> vipIcon;
    std::optional<DecorationMap> decorationMap;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("userId", s.userId);
        v("avatar", s.avatar);
        v("avatarAvailable", s.avatarAvailable);
        v("gender", s.gender);
        v("nick", s.nick);
        v("wordCount", s.wordCount);
        v("vipActive", s.vipActive);
        v("vipIcon", s.vipIcon);
    }

    // The generated fields, then "decorationMap" (DecorationItemEntity::parseMap).
    static CodeWordRankEntity fromJson(const Json& map);
    Json toJson() const;

    std::optional<DecorationItemEntity> avatarFrame() const {
        return DecorationItemEntity::slot(decorationMap, QStringLiteral("avatar_frame"));
    }
};
