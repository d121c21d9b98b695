/*
 * Registers the three memo record types, asset, group and note, one add call each.
 */
#include "entity/memo/memo_asset_entity.h"
#include "entity/memo/memo_group_entity.h"
#include "entity/memo/memo_note_entity.h"
#include "entity/writing_records.h"

void registerMemoRecords(JsonConvertClassCollection& registry) {
    registry.add<MemoAssetEntity>();
    registry.add<MemoGroupEntity>();
    registry.add<MemoNoteEntity>();
}
