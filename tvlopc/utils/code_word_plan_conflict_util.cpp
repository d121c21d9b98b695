/*
 * Compares identity first, then usn, then the plan's fields, stopping at the first answer.
 */
#include "utils/code_word_plan_conflict_util.h"

bool CodeWordPlanConflictUtil::hasConflict(const CodeWordPlanEntity& local, const CodeWordPlanEntity& cloud) {
    if (local.id.value() != cloud.id.value()) {
        return true;
    }
    // An equal or higher local usn settles it: local 7 against cloud 5 gives false even when the
    // targets differ.
    if (local.usn >= cloud.usn) {
        return false;
    }
    return local.seriesId != cloud.seriesId || local.revision != cloud.revision ||
           local.cycleType != cloud.cycleType || local.dailyTarget != cloud.dailyTarget ||
           local.cycleTargetMode != cloud.cycleTargetMode || local.cycleTarget != cloud.cycleTarget ||
           local.effectiveDate != cloud.effectiveDate || local.endDate != cloud.endDate ||
           local.status != cloud.status;
}
