/*
 * Describes a member for display next to posts, comments and messages, and gives access to the
 * decorations by slot name. Plain values pass through the field list, while the decoration map
 * takes its own path in fromJson and toJson. Code that runs JsonFields directly on this class
 * therefore misses the map.
 */
#pragma once
// A community member as shown beside content, with the decorations worn.
#include "entity/user/decoration_item_entity.h"
#include "generated/json/json_fields.h"

class CircleAuthorEntity : public JsonRecord<CircleAuthorEntity> {
public:
    static constexpr const char* typeName = "CircleAuthorEntity";

    // An empty optional means no value is held, which is different from 0, false or an empty text.
    std::optional<qint64> id;
    std::optional<QString> nick;
    std::optional<QString> avatar; // object-storage key
    std::optional<bool> avatarAvailable;
    std::optional<QString> gender; // "1"/"male", "2"/"female"
    std::optional<QString> provinceCity;
    std::optional<QString> bio;
    std::optional<QString> communityRole; // "1" administrator, "2" moderator
    // Filled by fromJson only, written last.
    std::optional<DecorationMap> decorationMap;
    std::optional<bool> self;
    std::optional<bool> followedByMe;
    std::optional<bool> followsMe;
    // The underscore is needed because friend is a C++ keyword; the JSON key stays "friend".
    std::optional<bool> friend_;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("nick", s.nick);
        v("avatar", s.avatar);
        v("avatarAvailable", s.avatarAvailable);
        v("gender", s.gender);
        v("provinceCity", s.provinceCity);
        v("bio", s.bio);
        v("communityRole", s.communityRole);
        v("self", s.self);
        v("followedByMe", s.followedByMe);
        v("followsMe", s.followsMe);
        v("friend", s.friend_);
    }

    // The generated fields, then "decorationMap" (DecorationItemEntity::parseMap).
    static CircleAuthorEntity fromJson(const Json& map);
    Json toJson() const;

    // Looks up the slot on each call and returns it by value, so editing the result leaves
    // decorationMap unchanged.
    std::optional<DecorationItemEntity> avatarFrame() const {
        return DecorationItemEntity::slot(decorationMap, QStringLiteral("avatar_frame"));
    }
    std::optional<DecorationItemEntity> badge() const {
        return DecorationItemEntity::slot(decorationMap, QStringLiteral("badge"));
    }
};
