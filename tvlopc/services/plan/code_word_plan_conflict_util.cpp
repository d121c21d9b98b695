/*
 * Compares a local plan with the cloud one and, once a side is chosen, rewrites the pair so that a
 * single plan carries on. hasConflict tells whether a choice is needed, and one of the two apply
 * methods then carries it out. Matching ids mean one plan, so nothing is ended; otherwise the
 * losing record is closed with status 2 and an end date.
 */
#include "services/plan/code_word_plan_conflict_util.h"

#include "services/plan/code_word_plan_util.h"

bool CodeWordPlanConflictUtil::hasConflict(const CodeWordPlanEntity& local, const CodeWordPlanEntity& cloud) {
    if (local.id.value() != cloud.id.value()) {
        return true;
    }
    if (local.usn >= cloud.usn) {
        return false;
    }
    return local.seriesId != cloud.seriesId || local.revision != cloud.revision ||
           local.cycleType != cloud.cycleType || local.dailyTarget != cloud.dailyTarget ||
           local.cycleTargetMode != cloud.cycleTargetMode || local.cycleTarget != cloud.cycleTarget ||
           local.effectiveDate != cloud.effectiveDate || local.endDate != cloud.endDate ||
           local.status != cloud.status;
}

// The local revision only ever rises: local 2 against cloud 3 becomes 4, while local 5 stays 5.
void CodeWordPlanConflictUtil::_moveLocalToNextRevision(CodeWordPlanEntity& local, const CodeWordPlanEntity& cloud) {
    if (local.seriesId == cloud.seriesId && cloud.revision >= local.revision) {
        local.revision = cloud.revision + 1;
    }
}

void CodeWordPlanConflictUtil::applyLocalChoice(CodeWordPlanEntity& local, CodeWordPlanEntity& cloud,
                                                const QDateTime& now) {
    if (local.id.value() == cloud.id.value()) {
        local.usn = cloud.usn;
        return;
    }
    const bool sameSeries = local.seriesId == cloud.seriesId;
    _moveLocalToNextRevision(local, cloud);
    QDate endDay = now.toLocalTime().date();
    if (sameSeries) {
        // A local plan effective 2024-03-05 closes the cloud plan on 2024-03-04, so no day belongs
        // to both. If the date cannot be parsed, endDay stays today.
        if (const std::optional<QDate> effective = CodeWordPlanUtil::parseDateKey(local.effectiveDate)) {
            endDay = *effective;
        }
    }
    cloud.status = 2;
    cloud.endDate = CodeWordPlanUtil::dateKey(endDay.addDays(-1));
}

void CodeWordPlanConflictUtil::applyCloudChoice(CodeWordPlanEntity& local, CodeWordPlanEntity& cloud,
                                                const QDateTime& now) {
    if (local.id.value() == cloud.id.value()) {
        return;
    }
    _moveLocalToNextRevision(local, cloud);
    local.status = 2;
    local.endDate = CodeWordPlanUtil::dateKey(now.toLocalTime());
}
