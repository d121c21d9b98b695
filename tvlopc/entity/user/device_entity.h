/*
 * One fields list pairs each JSON key with its member. It is templated on Self, so the same list
 * serves a const record and a mutable one.
 */
#pragma once
// One device signed in to the account, as the server lists it.
#include "generated/json/json_fields.h"

class DeviceEntity : public JsonRecord<DeviceEntity> {
public:
    static constexpr const char* typeName = "DeviceEntity";

    // Optional members start without a value, which keeps an absent id distinct from 0.
    std::optional<qint64> id;
    std::optional<qint64> userId;
    std::optional<QString> name;
    std::optional<QString> uuid;
    // The codes are text, so compare with "1", not the number 1.
    std::optional<QString> status;   // "1" active
    std::optional<QString> platform; // "1" Android, "2" Apple, "3" Mac, "4" Windows
    std::optional<QString> lastLoginAt;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("userId", s.userId);
        v("name", s.name);
        v("uuid", s.uuid);
        v("status", s.status);
        v("platform", s.platform);
        v("lastLoginAt", s.lastLoginAt);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
    }
};
