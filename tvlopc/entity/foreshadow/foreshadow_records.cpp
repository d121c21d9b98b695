/*
 * Adds the foreshadow record type to the caller's JSON collection.
 */
#include "entity/foreshadow/book_foreshadow_entity.h"
#include "entity/writing_records.h"

void registerForeshadowRecords(JsonConvertClassCollection& registry) {
    registry.add<BookForeshadowEntity>();
}
