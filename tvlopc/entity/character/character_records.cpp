/*
 * Enters the character, character group and relation record types in the caller's registry, one
 * add for each type.
 */
#include "entity/character/book_character_entity.h"
#include "entity/character/book_character_group_entity.h"
#include "entity/character/book_character_relation_entity.h"
#include "entity/writing_records.h"

void registerCharacterRecords(JsonConvertClassCollection& registry) {
    registry.add<BookCharacterEntity>();
    registry.add<BookCharacterGroupEntity>();
    registry.add<BookCharacterRelationEntity>();
}
