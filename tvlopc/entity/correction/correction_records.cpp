/*
 * Adds the correction record types to the JSON collection that the caller passes in.
 */
#include "entity/correction/corrected_fragment_entity.h"
#include "entity/correction/correction_edit_entity.h"
#include "entity/correction/correction_pending_entity.h"
#include "entity/correction/correction_quote_entity.h"
#include "entity/correction/correction_result_entity.h"
#include "entity/correction/correction_task_entity.h"
#include "entity/correction/correction_tier_entity.h"
#include "entity/writing_records.h"

// Nested types are added in their own right: CorrectionEditEntity has its own line although it is
// held inside CorrectionResultEntity. A new correction record needs a line here as well.
void registerCorrectionRecords(JsonConvertClassCollection& registry) {
    registry.add<CorrectionTierEntity>();
    registry.add<CorrectionQuoteEntity>();
    registry.add<CorrectionTaskEntity>();
    registry.add<CorrectionEditEntity>();
    registry.add<CorrectionResultEntity>();
    registry.add<CorrectionPendingEntity>();
    registry.add<CorrectedFragmentEntity>();
}
