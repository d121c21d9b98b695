/*
 * Reads venue and content records in two steps: the generic field read, then a filter that drops
 * blank list entries. displayTags merges the filtered lists and does no blank check itself, so it
 * depends on fromJson having run.
 */
#include "entity/youth/youth_venue_records.h"

QList<QString> YouthLists::withoutBlanks(const QList<QString>& entries) {
    QList<QString> kept;
    kept.reserve(entries.size());
    for (const QString& entry : entries) {
        // Trimming serves only the test: " a " is kept with its spaces, "  " is dropped.
        if (!entry.trimmed().isEmpty()) {
            kept.append(entry);
        }
    }
    return kept;
}

YouthVenueSummaryEntity YouthVenueSummaryEntity::fromJson(const Json& map) {
    YouthVenueSummaryEntity venue = JsonFields::read<YouthVenueSummaryEntity>(map);
    venue.facilityTags = YouthLists::withoutBlanks(venue.facilityTags);
    return venue;
}

YouthVenueDetailEntity YouthVenueDetailEntity::fromJson(const Json& map) {
    YouthVenueDetailEntity venue = JsonFields::read<YouthVenueDetailEntity>(map);
    venue.facilityTags = YouthLists::withoutBlanks(venue.facilityTags);
    venue.albumResourceKeys = YouthLists::withoutBlanks(venue.albumResourceKeys);
    venue.customTags = YouthLists::withoutBlanks(venue.customTags);
    return venue;
}

QStringList YouthVenueDetailEntity::displayTags() const {
    QStringList tags;
    for (const QList<QString>* list : {&facilityTags, &customTags}) {
        for (const QString& tag : *list) {
            // Exact, case-sensitive match where the first occurrence wins: facility tags A, B and
            // custom tags B, C give A, B, C.
            if (!tags.contains(tag)) {
                tags.append(tag);
            }
        }
    }
    return tags;
}

YouthContentDetailEntity YouthContentDetailEntity::fromJson(const Json& map) {
    YouthContentDetailEntity content = JsonFields::read<YouthContentDetailEntity>(map);
    content.albumResourceKeys = YouthLists::withoutBlanks(content.albumResourceKeys);
    return content;
}
