/*
 * Registers the random-name record with the registry passed in.
 */
#include "entity/name/random_name_entity.h"
#include "entity/writing_records.h"

void registerNameRecords(JsonConvertClassCollection& registry) {
    registry.add<RandomNameEntity>();
}
