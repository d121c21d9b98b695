#pragma once
// The signed-in user's record as the server sends it and the settings store keeps it.
#include "entity/user/decoration_item_entity.h"
#include "generated/json/json_fields.h"

class UserEntity : public JsonRecord<UserEntity> {
public:
    static constexpr const char* typeName = "UserEntity";

    // The server's user id, under the JSON key "id".
    std::optional<qint64> userId;
    std::optional<QString> mobile;
    std::optional<QString> mobileCountryCode;
    std::optional<QString> nick;
    std::optional<QString> avatar;
    std::optional<bool> avatarAvailable;
    std::optional<qint64> birthday; // seconds since the epoch
    std::optional<QString> gender;
    std::optional<QString> provinceCity;
    std::optional<QString> bio;
    std::optional<QString> status;
    std::optional<QString> communityRole;
    std::optional<qint64> gold;
    std::optional<QString> createdAt;
    std::optional<bool> openApple;
    std::optional<bool> openQQ;
    std::optional<bool> openWB;
    std::optional<bool> openWX;
    // The worn decorations by slot ("avatar_frame", "badge", "danmaku_bubble").
    std::optional<DecorationMap> decorationMap;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.userId);
        v("mobile", s.mobile);
        v("mobileCountryCode", s.mobileCountryCode);
        v("nick", s.nick);
        v("avatar", s.avatar);
        v("avatarAvailable", s.avatarAvailable);
        v("birthday", s.birthday);
        v("gender", s.gender);
        v("provinceCity", s.provinceCity);
        v("bio", s.bio);
        v("status", s.status);
        v("communityRole", s.communityRole);
        v("gold", s.gold);
        v("createdAt", s.createdAt);
        v("openApple", s.openApple);
        v("openQQ", s.openQQ);
        v("openWB", s.openWB);
        v("openWX", s.openWX);
    }

    // The generated fields, then "decorationMap" (DecorationItemEntity::parseMap).
    static UserEntity fromJson(const Json& map);
    Json toJson() const;

    std::optional<DecorationItemEntity> avatarFrame() const;
};
