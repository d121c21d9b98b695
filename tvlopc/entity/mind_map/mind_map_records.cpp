/*
 * Registers the mind map record with the registry passed in.
 */
#include "entity/mind_map/book_mind_map_entity.h"
#include "entity/writing_records.h"

void registerMindMapRecords(JsonConvertClassCollection& registry) {
    registry.add<BookMindMapEntity>();
}
