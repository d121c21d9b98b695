#pragma once
// The signed-in user as the shell shows it (card, badges, community role).
#include "generated/json/json_fields.h"

class UserEntity : public JsonRecord<UserEntity> {
public:
    static constexpr const char* typeName = "UserEntity";

    std::optional<qint64> userId;
    QString nick;
    QString avatar;
    std::optional<QString> communityRole;
    std::optional<bool> avatarAvailable;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("userId", s.userId);
        v("nick", s.nick);
        v("avatar", s.avatar);
        v("communityRole", s.communityRole);
        v("avatarAvailable", s.avatarAvailable);
    }
};
