#include "data/local/mapper/writer/writing_statistic_summary.h"

bool WritingStatisticSummary::hasValidTiming(const StatisticEntity& row) {
    return row.timingVersion == 1 && row.sessionSeconds && row.idleSeconds && *row.sessionSeconds >= 0 &&
           *row.idleSeconds >= 0 && *row.sessionSeconds >= *row.idleSeconds;
}

void WritingStatisticSummary::add(StatisticEntity& entry, const StatisticEntity& row) {
    entry.inputWordCount += row.inputWordCount;
    entry.inputSeconds += row.inputSeconds;
    const bool valid = hasValidTiming(row);
    entry.hasLegacyRecords = entry.hasLegacyRecords || row.hasLegacyRecords || !valid;
    if (valid) {
        entry.timingVersion = 1;
        entry.sessionSeconds = entry.sessionSeconds.value_or(0) + *row.sessionSeconds;
        entry.idleSeconds = entry.idleSeconds.value_or(0) + *row.idleSeconds;
    }
}
