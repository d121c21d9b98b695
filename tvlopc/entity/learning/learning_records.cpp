/*
 * Registers the four record types that learning_records.h declares, one add call for each type.
 */
#include "entity/learning/learning_records.h"

#include "generated/json/json_convert_class_collection.h"

void registerLearningRecords(JsonConvertClassCollection& registry) {
    registry.add<LearningArticleSummaryEntity>();
    registry.add<LearningArticleDetailEntity>();
    registry.add<LearningBookSummaryEntity>();
    registry.add<LearningFavoriteEntity>();
}
