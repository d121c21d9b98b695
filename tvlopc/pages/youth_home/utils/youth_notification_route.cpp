/*
 * Matches the notice's route name against a small table and reads the id under that row's key.
 * Each failed check returns the default route, which is the home without an id.
 */
#include "pages/youth_home/utils/youth_notification_route.h"

#include "services/youth/youth_values.h"

YouthNotificationRoute YouthNotificationRoute::resolve(const YouthNotificationEntity& notice) {
    struct Entry {
        const char* routeName;
        const char* key;
        YouthNotificationDestination destination;
    };
    // A row ties a route to its own key: "youth_home_venue_detail" with venueId 42 gives venue and
    // 42, while a contentId there would be ignored.
    static const Entry table[] = {
        {"youth_home_right_detail", "rightId", YouthNotificationDestination::right},
        {"youth_home_registration_detail", "registrationId", YouthNotificationDestination::registration},
        {"youth_home_content_detail", "contentId", YouthNotificationDestination::content},
        {"youth_home_venue_detail", "venueId", YouthNotificationDestination::venue},
    };
    for (const Entry& e : table) {
        if (notice.routeName != QLatin1String(e.routeName)) continue;
        const Json& params = notice.routeParams;
        // Checked first because the lookup by key is meant for objects.
        if (!params.is_object()) return {};
        auto it = params.find(e.key);
        if (it == params.end()) return {};
        // Numbers are truncated toward zero, texts parsed; 0 stands for "no id".
        const qint64 id = YouthValues::intValue(*it, 0);
        if (id <= 0) return {};
        return {e.destination, id};
    }
    return {};
}
