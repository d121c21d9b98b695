/*
 * Folds one statistic row into a running day entry, field by field.
 */
#include "pages/statistic/writing_statistic_summary.h"

void WritingStatisticSummary::add(StatisticEntity& day, const StatisticEntity& row) {
    day.inputWordCount += row.inputWordCount;
    day.inputSeconds += row.inputSeconds;
    const bool validTiming = row.focusSeconds().has_value();
    day.hasLegacyRecords = day.hasLegacyRecords || row.hasLegacyRecords || !validTiming;
    if (validTiming) {
        day.timingVersion = 1;
        // value_or(0) lets the first timed row start the sum: empty plus 60 gives 60.
        day.sessionSeconds = day.sessionSeconds.value_or(0) + *row.sessionSeconds;
        day.idleSeconds = day.idleSeconds.value_or(0) + *row.idleSeconds;
    }
}
