#pragma once
// Where a portal notice leads: its route name picks the kind of destination and the parameter
// that holds the target's id; anything unknown, or an id that is missing or not positive,
// leads back to the portal home.
#include "entity/youth/youth_home_records.h"

#include <optional>

enum class YouthNotificationDestination { right, registration, content, venue, home };

struct YouthNotificationRoute {
    YouthNotificationDestination destination = YouthNotificationDestination::home;
    std::optional<qint64> targetId; // none for the home

    static YouthNotificationRoute resolve(const YouthNotificationEntity& notice);
    bool operator==(const YouthNotificationRoute&) const = default;
};
