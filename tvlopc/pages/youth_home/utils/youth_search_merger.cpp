/*
 * Copies the newer result whole and then rebuilds its groups with the previous items in front, so
 * shown items keep their places: ids 1, 2 followed by 2, 3 give 1, 2, 3.
 */
#include "pages/youth_home/utils/youth_search_merger.h"

YouthSearchResultEntity mergeYouthSearchResults(const YouthSearchResultEntity& previous,
                                                const YouthSearchResultEntity& next) {
    YouthSearchResultEntity merged = next;
    // Spelled out as std::function because the template cannot deduce its key type from a bare
    // lambda.
    const std::function<qint64(const YouthVenueSummaryEntity&)> venueId = [](const YouthVenueSummaryEntity& v) { return v.id; };
    const std::function<qint64(const YouthContentSummaryEntity&)> contentId = [](const YouthContentSummaryEntity& c) {
        return c.id;
    };
    merged.venues = youthAppendUnique(previous.venues, next.venues, venueId);
    merged.services = youthAppendUnique(previous.services, next.services, contentId);
    merged.vouchers = youthAppendUnique(previous.vouchers, next.vouchers, contentId);
    merged.activities = youthAppendUnique(previous.activities, next.activities, contentId);
    return merged;
}
