/*
 * Makes the book-side record types known to a registry the caller owns, one add per type. A new
 * book record type needs its own line here to be included.
 */
#include "entity/book/book_entity.h"
#include "entity/book/chapter_entity.h"
#include "entity/book/group_entity.h"
#include "entity/book/history_entity.h"
#include "entity/book/statistic_entity.h"
#include "entity/book/trash_entity.h"
#include "entity/book/volume_entity.h"
#include "entity/writing_records.h"

void registerBookRecords(JsonConvertClassCollection& registry) {
    registry.add<BookEntity>();
    registry.add<ChapterEntity>();
    registry.add<GroupEntity>();
    registry.add<HistoryEntity>();
    registry.add<StatisticEntity>();
    registry.add<TrashEntity>();
    registry.add<VolumeEntity>();
}
