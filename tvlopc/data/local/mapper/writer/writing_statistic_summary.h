#pragma once
// Adds statistic rows into a day's sum.
#include "entity/book/statistic_entity.h"

class WritingStatisticSummary {
public:
    // Words and input seconds always; session and idle seconds only from a row with valid
    // timing (version 1, both present, non-negative, session >= idle). A row without valid
    // timing marks the sum as holding legacy records.
    static void add(StatisticEntity& entry, const StatisticEntity& row);
    static bool hasValidTiming(const StatisticEntity& row);
};
