/*
 * Adds ContentVisibilityEntity to the type registry when registerWritingRecords calls it.
 */
#include "entity/visibility/content_visibility_entity.h"
#include "entity/writing_records.h"

void registerVisibilityRecords(JsonConvertClassCollection& registry) {
    registry.add<ContentVisibilityEntity>();
}
