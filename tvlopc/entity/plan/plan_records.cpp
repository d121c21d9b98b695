/*
 * Registers the word-count plan record with the registry passed in.
 */
#include "entity/plan/code_word_plan_entity.h"
#include "entity/writing_records.h"

void registerPlanRecords(JsonConvertClassCollection& registry) {
    registry.add<CodeWordPlanEntity>();
}
